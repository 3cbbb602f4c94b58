// SPDX-License-Identifier: GPL-2.0-only
/*
 * The module's failure paths under the kernel's fault injection: each
 * operation that allocates or copies user memory is run again and again with
 * the n-th fault-injection point of this thread made to fail (n = 1, 2, ...
 * through /proc/thread-self/fail-nth, which covers failslab, fail_page_alloc
 * and fail_usercopy alike), until it runs without meeting an n-th point:
 *
 *  - the first open of a consumer (the consumer, its ring array, the rings
 *    of every online CPU): ENOMEM (or EFAULT when the kernel's copy of the
 *    path fails), and then a normal open works;
 *  - the mappings of a ring (ring_info page and data): ENOMEM or EAGAIN;
 *  - the commands that copy to the caller or attach a tracepoint: EINVAL
 *    for a failed copy, ENOMEM for a failed attachment;
 *  - the module's load, at the last points of a load (the kernel's loader
 *    meets hundreds before the module's own code runs): a failed load leaves
 *    no module behind and the next normal load works.
 *
 * Every failure must give one of those errors and leave the module working.
 * The kernel's own reports of injected failures (allocation-failure warnings
 * with their stack traces) are expected here: the console is quieted while
 * the faults run, and when the kernel log holds nothing worse (BUG, WARNING,
 * Oops, UBSAN, KASAN, lockdep) it is cleared so that the checks after this
 * program judge what follows. What leaks is found by kmemleak's scan after
 * the last unload (vm/guest-init).
 *
 * On a kernel without fault injection it says so and passes: only the
 * debug-kernel lane has it.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "uapi/morix_abi.h"

#define MODULE_FILE "/morix.ko"
#define MAX_CPUS 64
#define PAGE 4096ul
/* Bounds of one operation's loop: points and seconds. */
#define MAX_POINTS 20000
#define MAX_SECONDS 90

static int g_failures;

__attribute__((format(printf, 1, 2))) static void fail(const char *fmt, ...)
{
	va_list ap;

	if (g_failures++ >= 30)
		return;
	printf("faults: FAIL ");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

static uint64_t now_s(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec;
}

static bool read_text(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n;

	if (fd < 0)
		return false;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return false;
	buf[n] = 0;
	buf[strcspn(buf, "\n")] = 0;
	return true;
}

static bool write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	bool ok;

	if (fd < 0)
		return false;
	ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
	close(fd);
	return ok;
}

/* ------------------------------------------------------------------------ */
/* The fault-injection settings */

/*
 * Quiet (no forced-failure dumps) and not limited to the allocations the
 * facilities skip by default (those that may sleep, high memory, order 0
 * pages): the module's allocations are all of those.
 */
static struct setting {
	const char *path;
	const char *value;
	char old[32];
	bool changed;
} g_settings[] = {
	{ .path = "/sys/kernel/debug/failslab/verbose", .value = "0" },
	{ .path = "/sys/kernel/debug/failslab/ignore-gfp-wait", .value = "N" },
	{ .path = "/sys/kernel/debug/fail_page_alloc/verbose", .value = "0" },
	{ .path = "/sys/kernel/debug/fail_page_alloc/ignore-gfp-wait", .value = "N" },
	{ .path = "/sys/kernel/debug/fail_page_alloc/ignore-gfp-highmem", .value = "N" },
	{ .path = "/sys/kernel/debug/fail_page_alloc/min-order", .value = "0" },
	{ .path = "/sys/kernel/debug/fail_usercopy/verbose", .value = "0" },
};

static bool settings_apply(void)
{
	for (size_t i = 0; i < sizeof(g_settings) / sizeof(g_settings[0]); i++) {
		struct setting *s = &g_settings[i];

		if (!read_text(s->path, s->old, sizeof(s->old)) || !write_text(s->path, s->value)) {
			fail("cannot set %s to %s: errno %d", s->path, s->value, errno);
			return false;
		}
		s->changed = true;
	}
	return true;
}

static void settings_restore(void)
{
	for (size_t i = 0; i < sizeof(g_settings) / sizeof(g_settings[0]); i++)
		if (g_settings[i].changed)
			write_text(g_settings[i].path, g_settings[i].old);
}

static int g_nth_fd = -1;

/* The n-th fault-injection point this thread meets from now on fails; 0 disarms. */
static void arm(unsigned n)
{
	char buf[16];
	int len = snprintf(buf, sizeof(buf), "%u", n);

	if (pwrite(g_nth_fd, buf, (size_t)len, 0) != len) {
		fail("fail-nth write %u: errno %d", n, errno);
		exit(1);
	}
}

/*
 * Disarms; true when the armed point was met (and so failed). Reading and
 * writing fail-nth copy to and from this thread's memory, and those copies
 * are fault-injection points themselves: when the read's copy fails, the
 * point was still ahead at the read (not met); when a point was still ahead
 * and the disarming write's copy meets it, that write fails, and either way
 * nothing is armed any more.
 */
static bool disarm(void)
{
	char buf[16] = { 0 };
	unsigned long left;

	if (pread(g_nth_fd, buf, sizeof(buf) - 1, 0) < 0) {
		if (errno == EFAULT)
			return false;
		fail("fail-nth read: errno %d", errno);
		exit(1);
	}
	left = strtoul(buf, NULL, 10);
	if (pwrite(g_nth_fd, "0", 1, 0) != 1 && !(left && errno == EFAULT)) {
		fail("fail-nth write 0: errno %d", errno);
		exit(1);
	}
	return left == 0;
}

/* ------------------------------------------------------------------------ */
/* The module and its devices */

static int g_online[MAX_CPUS], g_n_online;

static int cpu_list(const char *path, int *out)
{
	char buf[256], *p = buf;
	int n = 0;

	if (!read_text(path, buf, sizeof(buf)))
		return 0;
	while (*p && n < MAX_CPUS) {
		char *end;
		long a = strtol(p, &end, 10), b = a;

		if (*end == '-')
			b = strtol(end + 1, &end, 10);
		for (long c = a; c <= b && n < MAX_CPUS; c++)
			out[n++] = (int)c;
		p = *end == ',' ? end + 1 : end;
		if (end == p && *p)
			break;
	}
	return n;
}

static bool module_loaded(void)
{
	return access("/sys/module/morix", F_OK) == 0;
}

static size_t ring_dim(void)
{
	char buf[32];

	if (!read_text("/sys/module/morix/parameters/g_buffer_bytes_dim", buf, sizeof(buf)))
		return 0;
	return strtoul(buf, NULL, 10);
}

static int load_module(void)
{
	int fd = open(MODULE_FILE, O_RDONLY | O_CLOEXEC);
	int err = 0;

	if (fd < 0)
		return errno;
	if (syscall(SYS_finit_module, fd, "", 0) != 0)
		err = errno;
	close(fd);
	return err;
}

static int unload_module(void)
{
	for (int tries = 0; syscall(SYS_delete_module, "morix", O_NONBLOCK) != 0; tries++) {
		if ((errno != EBUSY && errno != EAGAIN) || tries == 300)
			return errno;
		usleep(10000);
	}
	return 0;
}

static int g_fds[MAX_CPUS];

static void close_all(void)
{
	for (int i = 0; i < g_n_online; i++)
		if (g_fds[i] >= 0) {
			close(g_fds[i]);
			g_fds[i] = -1;
		}
}

/* Opens every online CPU's device: one consumer. 0 or the first errno. */
static int open_all(void)
{
	char path[32];

	for (int i = 0; i < g_n_online; i++)
		g_fds[i] = -1;
	for (int i = 0; i < g_n_online; i++) {
		snprintf(path, sizeof(path), "/dev/morix%d", g_online[i]);
		g_fds[i] = open(path, O_RDWR | O_CLOEXEC);
		if (g_fds[i] < 0) {
			int err = errno;

			close_all();
			return err;
		}
	}
	return 0;
}

/* A consumer opens, maps its first ring and finds it reset. */
static bool works(const char *after)
{
	int err = open_all();
	size_t dim = ring_dim();
	struct ring_info *info;
	bool ok = true;

	if (err) {
		fail("after %s: the devices do not open: errno %d", after, err);
		return false;
	}
	info = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, g_fds[0], 0);
	if (info == MAP_FAILED) {
		fail("after %s: ring_info does not map: errno %d", after, errno);
		ok = false;
	} else {
		if (info->head != 0 || info->tail != 0 || info->ev != 0) {
			fail("after %s: a new consumer's ring is not reset", after);
			ok = false;
		}
		munmap(info, PAGE);
	}
	if (dim == 0) {
		fail("after %s: no ring size in sysfs", after);
		ok = false;
	}
	close_all();
	return ok;
}

/* ------------------------------------------------------------------------ */
/* One operation under every failure it can meet */

struct op {
	const char *name;
	int (*setup)(void); /* 0 or errno; not under fault injection */
	int (*run)(void);   /* 0 or the errno it failed with */
	void (*cleanup)(void);
	const int *allowed; /* errors a failure may give, 0-terminated */
	/*
	 * Only the last points of the run (the module's part comes last): the
	 * whole run is measured first. 0 for every point from the first.
	 */
	unsigned last_points;
};

/* How many fault-injection points one undisturbed run of the operation meets. */
static unsigned count_points(const struct op *op)
{
	const unsigned many = 1000000;
	char buf[16] = { 0 };
	int err;

	if (op->setup && (err = op->setup()) != 0) {
		fail("%s: setup failed: errno %d", op->name, err);
		return 0;
	}
	arm(many);
	err = op->run();
	if (pread(g_nth_fd, buf, sizeof(buf) - 1, 0) < 0)
		fail("fail-nth read: errno %d", errno);
	arm(0);
	if (op->cleanup)
		op->cleanup();
	if (err)
		fail("%s: fails without an injected failure: errno %d", op->name, err);
	return many - (unsigned)strtoul(buf, NULL, 10);
}

static bool allowed(const struct op *op, int err)
{
	for (const int *e = op->allowed; *e; e++)
		if (*e == err)
			return true;
	return false;
}

static void run_op(const struct op *op)
{
	unsigned n = 1, met = 0, errors = 0, tolerated = 0;
	uint64_t start = now_s();

	if (op->last_points) {
		unsigned total = count_points(op);

		if (total > op->last_points)
			n = total - op->last_points;
		printf("faults: %s: %u points in all, failing the last ones from %u on\n", op->name,
		       total, n);
	}
	for (; n <= MAX_POINTS; n++) {
		int err, setup_err = op->setup ? op->setup() : 0;
		bool hit;

		if (setup_err) {
			fail("%s: setup failed: errno %d", op->name, setup_err);
			return;
		}
		arm(n);
		err = op->run();
		hit = disarm();
		if (op->cleanup)
			op->cleanup();
		if (!hit) {
			if (err)
				fail("%s: failed with errno %d without an injected failure", op->name, err);
			break;
		}
		met++;
		if (err == 0) {
			tolerated++;
		} else if (!allowed(op, err)) {
			fail("%s: failure at point %u gave errno %d (%s)", op->name, n, err, strerror(err));
		} else {
			errors++;
		}
		if (!module_loaded()) {
			if (load_module() != 0) {
				fail("%s: no module after point %u, and it does not load again", op->name,
				     n);
				return;
			}
		}
		if (!works(op->name))
			return;
		if (now_s() - start > MAX_SECONDS) {
			printf("faults: %s: stopped after %u points (%d s)\n", op->name, n, MAX_SECONDS);
			break;
		}
	}
	printf("faults: %s: %u points failed in turn, %u gave their error, %u were absorbed\n",
	       op->name, met, errors, tolerated);
	if (met == 0)
		fail("%s: met no fault-injection point", op->name);
}

/* The first open of a consumer. */
static int op_open(void)
{
	return open_all();
}

/* The two mappings of a ring. */
static void *g_info, *g_data;
static size_t g_dim;

static int setup_open(void)
{
	g_info = g_data = NULL;
	g_dim = ring_dim();
	return open_all();
}

static int op_mmap(void)
{
	void *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, g_fds[0], 0);

	if (p == MAP_FAILED)
		return errno;
	g_info = p;
	p = mmap(NULL, 2 * g_dim, PROT_READ, MAP_SHARED, g_fds[0], 0);
	if (p == MAP_FAILED)
		return errno;
	g_data = p;
	return 0;
}

static void cleanup_mmap(void)
{
	if (g_info)
		munmap(g_info, PAGE);
	if (g_data)
		munmap(g_data, 2 * g_dim);
	close_all();
}

/* Commands that copy to the caller, and a tracepoint's attachment. */
static int op_commands(void)
{
	static struct {
		struct proclist_header h;
		struct proclist_entry e[4096];
	} list;
	uint64_t hits[MAX_CPUS * 4], val;
	char version[64];
	const struct {
		unsigned long cmd;
		void *arg;
	} calls[] = {
		{ PPM_IOCTL_GET_API_VERSION, &val },
		{ PPM_IOCTL_GET_DRIVER_VERSION, version },
		{ PPM_IOCTL_GET_N_TRACEPOINT_HIT, hits },
		{ PPM_IOCTL_GET_PROCLIST, &list },
		{ PPM_IOCTL_ENABLE_TP, (void *)(uintptr_t)TP_SYS_EXIT },
		{ PPM_IOCTL_ENABLE_TP, (void *)(uintptr_t)TP_SCHED_SWITCH },
		{ PPM_IOCTL_DISABLE_TP, (void *)(uintptr_t)TP_SYS_EXIT },
		{ PPM_IOCTL_DISABLE_TP, (void *)(uintptr_t)TP_SCHED_SWITCH },
	};

	list.h.n_entries = 0;
	list.h.max_entries = 4096;
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++)
		if (ioctl(g_fds[0], calls[i].cmd, calls[i].arg) < 0)
			return errno;
	return 0;
}

static int setup_unloaded(void)
{
	return module_loaded() ? unload_module() : 0;
}

static int op_load(void)
{
	return load_module();
}

/* A failed load leaves nothing; a load that absorbed its failure is live. */
static void cleanup_load(void)
{
	char state[32];

	if (module_loaded() && (!read_text("/sys/module/morix/initstate", state, sizeof(state)) ||
				strcmp(state, "live") != 0))
		fail("load: a module is left that is not live");
}

/* The open's path is copied from this thread by the kernel: EFAULT is its. */
static const int k_open[] = { ENOMEM, EFAULT, 0 };
static const int k_map[] = { ENOMEM, EAGAIN, 0 };
static const int k_commands[] = { EINVAL, ENOMEM, 0 };
static const int k_load[] = { ENOMEM, EFAULT, ENOENT, 0 };

static const struct op k_ops[] = {
	{ "open", NULL, op_open, close_all, k_open, 0 },
	{ "mmap", setup_open, op_mmap, cleanup_mmap, k_map, 0 },
	{ "commands", setup_open, op_commands, close_all, k_commands, 0 },
	{ "load", setup_unloaded, op_load, cleanup_load, k_load, 120 },
};

/* ------------------------------------------------------------------------ */
/* The kernel log */

/* Reads the records logged since the descriptor was opened at the end. */
static unsigned g_log_lines;

static bool log_trouble(int kmsg)
{
	static const char *const bad[] = {
		"BUG:", "Oops", "WARNING:", "UBSAN:", "KASAN", "Unable to handle kernel",
		"Kernel panic", "blocked for more than", "detected stall", "suspected memory leak",
	};
	char rec[8192];
	bool trouble = false;
	ssize_t n;

	while ((n = read(kmsg, rec, sizeof(rec) - 1)) > 0 || (n < 0 && errno == EPIPE)) {
		if (n < 0)
			continue; /* records were overwritten; go on */
		rec[n] = 0;
		g_log_lines++;
		for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++)
			if (strstr(rec, bad[i])) {
				char *msg = strchr(rec, ';');

				printf("faults: kernel log: %s", msg ? msg + 1 : rec);
				trouble = true;
			}
	}
	return trouble;
}

int main(void)
{
	char buf[64];
	int kmsg, earlier;
	bool trouble;

	setvbuf(stdout, NULL, _IOLBF, 0);
	mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL);
	g_nth_fd = open("/proc/thread-self/fail-nth", O_RDWR | O_CLOEXEC);
	if (g_nth_fd < 0 || access("/sys/kernel/debug/failslab", F_OK) != 0 ||
	    access("/sys/kernel/debug/fail_page_alloc", F_OK) != 0 ||
	    access("/sys/kernel/debug/fail_usercopy", F_OK) != 0) {
		printf("faults: this kernel has no fault injection (failslab, fail_page_alloc, fail_usercopy, fail-nth): nothing run\n");
		return 0;
	}
	if (!module_loaded() || access(MODULE_FILE, R_OK) != 0) {
		printf("faults: FAIL the module is not loaded or %s is missing\n", MODULE_FILE);
		return 1;
	}
	g_n_online = cpu_list("/sys/devices/system/cpu/online", g_online);
	if (g_n_online == 0) {
		printf("faults: FAIL cannot read the online CPUs\n");
		return 1;
	}
	/* What the kernel logged before: trouble there is not ours to clear. */
	earlier = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	trouble = earlier >= 0 && log_trouble(earlier);
	if (earlier >= 0)
		close(earlier);
	kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (kmsg < 0 || lseek(kmsg, 0, SEEK_END) < 0) {
		printf("faults: FAIL /dev/kmsg: errno %d\n", errno);
		return 1;
	}

	if (settings_apply()) {
		klogctl(8, NULL, 1); /* the console gets nothing below emergencies */
		for (size_t i = 0; i < sizeof(k_ops) / sizeof(k_ops[0]); i++)
			run_op(&k_ops[i]);
		klogctl(8, NULL, 7);
	}
	settings_restore();
	arm(0);

	if (!module_loaded() && load_module() != 0)
		fail("the module does not load at the end");
	if (!works("the fault runs"))
		fail("the module does not work at the end");
	snprintf(buf, sizeof(buf), "%zu", ring_dim());
	if (ring_dim() != 8u << 20)
		fail("the module's ring size is %s after the load, not the default", buf);

	g_log_lines = 0;
	if (log_trouble(kmsg)) {
		fail("the kernel reported trouble while the faults ran");
	} else if (!trouble) {
		/* Only injected-failure reports: clear them for the later checks. */
		klogctl(5, NULL, 0);
		printf("faults: kernel log of the fault runs (%u records) had no trouble; cleared\n",
		       g_log_lines);
	}
	close(kmsg);
	if (g_failures) {
		printf("faults: %d failure(s)\n", g_failures);
		return 1;
	}
	printf("faults: ok\n");
	return 0;
}
