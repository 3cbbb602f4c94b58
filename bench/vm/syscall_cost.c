// SPDX-License-Identifier: GPL-2.0-only
/*
 * Instructions per getppid call in the guest of bench/vm-syscall-cost, which
 * boots it under qemu with -icount shift=0: the guest clock advances one
 * nanosecond per executed instruction, so clock_gettime differences are
 * instruction counts and repeat from run to run.
 *
 *   syscall_cost                 every setting, one after the other
 *   syscall_cost --loop B N      loop only: B batches of N calls, prints
 *                                "LOOP per_call=<x> tracer=<pid>" (what
 *                                strace runs)
 *
 * The settings, each recording exactly the events it names for the same
 * call, measured in this one boot on the same CPU (the program pins itself
 * to CPU 0 first; children inherit that):
 *
 *   none               no capture
 *   morix_exit         one morix consumer, all 512 system calls, sys_exit
 *   morix_enter_exit   the same with sys_enter attached too (getppid has no
 *                      enter event: this is the enter probe's reject path)
 *   morix_unwanted     morix_exit's consumer with getppid left out of its
 *                      system-call mask: a call the consumer does not want
 *   morix_unselected   morix_exit's consumer selecting one process (init),
 *                      not this one: the same call of a process not selected
 *   morix_raw          morix_exit's consumer with raw calls on: the same call
 *                      recorded as syscall_raw (104 bytes: result and six
 *                      registers) instead of the generic exit (34 bytes)
 *   ftrace_exit        the kernel's raw_syscalls sys_exit event
 *   ftrace_enter_exit  raw_syscalls sys_enter and sys_exit
 *   floor_exit         morix_floor.ko: clock, 34-byte record, release store
 *   strace             strace -f -o /dev/null running this program's loop
 *
 * and, with capture off and then with morix_exit's consumer, a failed
 * execve whose argument array holds 2,000,000 pointers to an unreadable
 * string, and one whose pointers all point to an empty string; then, with
 * sys_enter attached too, an openat whose path is 64 KiB without a NUL,
 * one with the longest path the kernel takes (4095 bytes and the NUL) and
 * a prctl(PR_SET_NAME) with the 64 KiB text (the hostile rows:
 * instructions per call, and on/off).
 *
 * Then each morix variant listed in syscall_cost.conf is put in place of
 * the module (delete_module, finit_module) and measured like morix_exit
 * (a variant may stop short of recording, so its counts are only shown);
 * the original /morix.ko is loaded again at the end, so the lane's own
 * unload checks see the module they loaded.
 *
 * Files it uses beside itself (vm/run --file puts them in /tests/bin):
 * morix_floor.ko, strace with ld-linux-aarch64.so.1 and libc.so.6, and
 * syscall_cost.conf, lines of "batches B", "calls N", "strace_batches B",
 * "strace_calls N", "variant NAME FILE".
 *
 * Each batch is timed alone; a setting's figure is the median batch (a
 * timer interrupt lands in some batches only), the mean is printed too.
 * Rings and trace buffers are emptied between batches, outside the timed
 * part. Every setting checks that it really recorded the calls.
 */
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "uapi/morix_abi.h"

#define MAX_BATCHES 101
#define MAX_CPUS 64
#define MAX_VARIANTS 24
#define ROW_MAX_OPS 200
#define BENCH_CPU 0
#define TRACING "/sys/kernel/tracing"
#define ORIGINAL_MODULE "/morix.ko"

struct config {
	int batches, calls;
	int strace_batches, strace_calls;
	int row_batches, row_ops;
	int n_variants;
	char variant_name[MAX_VARIANTS][64];
	char variant_file[MAX_VARIANTS][PATH_MAX + 256];
};

struct figure {
	double median, mean;
};

static char g_dir[PATH_MAX]; /* where this program and its files are */
static char g_self[PATH_MAX];
static const char *g_argv0;	/* main's, in this process's argument area */

#define fail(...)                                          \
	do {                                               \
		printf("syscall_cost: " __VA_ARGS__);      \
		printf("\n");                              \
		exit(1);                                   \
	} while (0)

static unsigned long long now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000ull + ts.tv_nsec;
}

static int cmp_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

/*
 * Times `batches` batches of `calls` getppid calls, after one untimed batch
 * that warms caches and branch state; between batches, outside the timed
 * part, calls between(). Returns the median and mean per call.
 */
static struct figure measure(int batches, int calls, void (*between)(void))
{
	double per_call[MAX_BATCHES], sum = 0;
	struct figure f;

	for (int b = -1; b < batches; b++) {
		unsigned long long t0 = now_ns(), t1;

		for (int i = 0; i < calls; i++)
			syscall(SYS_getppid);
		t1 = now_ns();
		if (between)
			between();
		if (b < 0)
			continue;
		per_call[b] = (double)(t1 - t0) / calls;
		sum += per_call[b];
	}
	qsort(per_call, batches, sizeof(per_call[0]), cmp_double);
	f.median = batches % 2 ? per_call[batches / 2]
			       : (per_call[batches / 2 - 1] + per_call[batches / 2]) / 2;
	f.mean = sum / batches;
	return f;
}

static void pin(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	if (sched_setaffinity(0, sizeof(set), &set))
		fail("cannot pin to CPU %d (errno %d)", cpu, errno);
}

/* --- files ---------------------------------------------------------------- */

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_TRUNC);
	int ok;

	if (fd < 0)
		return -1;
	ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
	close(fd);
	return ok ? 0 : -1;
}

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -1;
	buf[n] = 0;
	return 0;
}

static long long read_number(const char *path)
{
	char buf[64];

	if (read_file(path, buf, sizeof(buf)))
		return -1;
	return strtoll(buf, NULL, 10);
}

/* "0-1,3" style list of /sys/devices/system/cpu/online into flags. */
static int online_cpus(int online[MAX_CPUS])
{
	char buf[256], *p = buf;
	int n = 0;

	memset(online, 0, MAX_CPUS * sizeof(online[0]));
	if (read_file("/sys/devices/system/cpu/online", buf, sizeof(buf)))
		return -1;
	while (*p && *p != '\n') {
		long lo = strtol(p, &p, 10), hi = lo;

		if (*p == '-')
			hi = strtol(p + 1, &p, 10);
		for (long c = lo; c <= hi && c < MAX_CPUS; c++, n++)
			online[c] = 1;
		if (*p == ',')
			p++;
	}
	return n;
}

static void read_config(struct config *cfg)
{
	char path[PATH_MAX + 32], line[PATH_MAX + 128];
	FILE *f;

	cfg->batches = 21;
	cfg->calls = 1000;
	cfg->strace_batches = 5;
	cfg->strace_calls = 1000;
	cfg->row_batches = 11;
	cfg->row_ops = 50;
	cfg->n_variants = 0;
	snprintf(path, sizeof(path), "%s/syscall_cost.conf", g_dir);
	f = fopen(path, "r");
	if (!f)
		return;
	while (fgets(line, sizeof(line), f)) {
		char key[32], a[64], b[256];
		int n = sscanf(line, "%31s %63s %255s", key, a, b);

		if (n <= 0 || key[0] == '#')
			continue;
		if (n == 2 && !strcmp(key, "batches"))
			cfg->batches = atoi(a);
		else if (n == 2 && !strcmp(key, "calls"))
			cfg->calls = atoi(a);
		else if (n == 2 && !strcmp(key, "strace_batches"))
			cfg->strace_batches = atoi(a);
		else if (n == 2 && !strcmp(key, "strace_calls"))
			cfg->strace_calls = atoi(a);
		else if (n == 2 && !strcmp(key, "row_batches"))
			cfg->row_batches = atoi(a);
		else if (n == 2 && !strcmp(key, "row_ops"))
			cfg->row_ops = atoi(a);
		else if (n == 3 && !strcmp(key, "variant") && cfg->n_variants < MAX_VARIANTS) {
			snprintf(cfg->variant_name[cfg->n_variants], sizeof(cfg->variant_name[0]), "%s", a);
			snprintf(cfg->variant_file[cfg->n_variants], sizeof(cfg->variant_file[0]),
				 "%s/%s", g_dir, b);
			cfg->n_variants++;
		} else
			fail("bad line in %s: %s", path, line);
	}
	fclose(f);
	if (cfg->batches < 1 || cfg->batches > MAX_BATCHES || cfg->calls < 1 ||
	    cfg->strace_batches < 1 || cfg->strace_batches > MAX_BATCHES || cfg->strace_calls < 1 ||
	    cfg->row_batches < 1 || cfg->row_batches > MAX_BATCHES || cfg->row_ops < 1 ||
	    cfg->row_ops > ROW_MAX_OPS)
		fail("bad batch counts in %s", path);
}

/* --- modules -------------------------------------------------------------- */

static int load_module(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC), rc;

	if (fd < 0)
		return -1;
	rc = syscall(SYS_finit_module, fd, "", 0);
	close(fd);
	return rc;
}

/* The last user may let go of the module a moment after its close. */
static int unload_module(const char *name)
{
	for (int tries = 0; tries < 100; tries++) {
		if (!syscall(SYS_delete_module, name, O_NONBLOCK))
			return 0;
		if (errno != EAGAIN && errno != EBUSY)
			return -1;
		usleep(10000);
	}
	return -1;
}

/* --- morix ---------------------------------------------------------------- */

static struct ring_info *g_info[MAX_CPUS];
static void *g_data[MAX_CPUS];
static size_t g_data_bytes;
static int g_fds[MAX_CPUS], g_nfds;

static void morix_drain(void)
{
	for (int c = 0; c < g_nfds; c++)
		__atomic_store_n(&g_info[c]->tail,
				 __atomic_load_n(&g_info[c]->head, __ATOMIC_ACQUIRE),
				 __ATOMIC_RELEASE);
}

/* One consumer: every online CPU's ring mapped, every system call enabled. */
static void morix_open(void)
{
	int online[MAX_CPUS];
	long long dim = read_number("/sys/module/morix/parameters/g_buffer_bytes_dim");
	char path[32];

	if (dim <= 0)
		fail("cannot read morix's g_buffer_bytes_dim");
	if (online_cpus(online) <= 0)
		fail("cannot read the online CPUs");
	g_nfds = 0;
	g_data_bytes = 2 * (size_t)dim;
	for (int cpu = 0; cpu < MAX_CPUS; cpu++) {
		if (!online[cpu])
			continue;
		snprintf(path, sizeof(path), "/dev/morix%d", cpu);
		g_fds[g_nfds] = open(path, O_RDWR | O_CLOEXEC);
		if (g_fds[g_nfds] < 0)
			fail("cannot open %s (errno %d)", path, errno);
		g_info[g_nfds] = mmap(NULL, RING_INFO_PAGE_SIZE, PROT_READ | PROT_WRITE,
				      MAP_SHARED, g_fds[g_nfds], 0);
		g_data[g_nfds] = mmap(NULL, g_data_bytes, PROT_READ, MAP_SHARED, g_fds[g_nfds], 0);
		if (g_info[g_nfds] == MAP_FAILED || g_data[g_nfds] == MAP_FAILED)
			fail("cannot map the ring of %s (errno %d)", path, errno);
		g_nfds++;
	}
	for (unsigned int nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		if (ioctl(g_fds[0], PPM_IOCTL_ENABLE_SYSCALL, nr))
			fail("cannot enable system call %u (errno %d)", nr, errno);
}

static void morix_tracepoint(unsigned long cmd, int tp)
{
	if (ioctl(g_fds[0], cmd, tp))
		fail("tracepoint command %#lx %d failed (errno %d)", cmd, tp, errno);
}

static void morix_command(unsigned long cmd, unsigned long arg)
{
	if (ioctl(g_fds[0], cmd, arg))
		fail("command %#lx %lu failed (errno %d)", cmd, arg, errno);
}

static void morix_counts(unsigned long long *ev, unsigned long long *lost)
{
	*ev = *lost = 0;
	for (int c = 0; c < g_nfds; c++) {
		*ev += __atomic_load_n(&g_info[c]->ev, __ATOMIC_ACQUIRE);
		*lost += __atomic_load_n(&g_info[c]->dr_buf, __ATOMIC_ACQUIRE) +
			 __atomic_load_n(&g_info[c]->pr, __ATOMIC_ACQUIRE);
	}
}

/*
 * A measurement with the consumer open. The module itself must have seen
 * every call; a variant may be an ablation built to end the capture path
 * early (bench_stop.h), so its counts are only reported.
 */
static struct figure morix_measure(const char *what, int must_record, const struct config *cfg)
{
	unsigned long long ev0, lost0, ev1, lost1, want = (cfg->batches + 1ull) * cfg->calls;
	struct figure f;

	morix_drain();
	morix_counts(&ev0, &lost0);
	f = measure(cfg->batches, cfg->calls, morix_drain);
	morix_counts(&ev1, &lost1);
	printf("syscall_cost: %s: morix offered %llu events for %llu calls, lost %llu\n", what,
	       ev1 - ev0, want, lost1 - lost0);
	if (must_record && (ev1 - ev0 < want || lost1 != lost0))
		fail("%s: morix did not record every call", what);
	return f;
}

/* The mappings hold the files too: the consumer goes with the last of them. */
static void morix_close(void)
{
	for (int c = 0; c < g_nfds; c++) {
		munmap(g_info[c], RING_INFO_PAGE_SIZE);
		munmap(g_data[c], g_data_bytes);
		close(g_fds[c]);
	}
	g_nfds = 0;
}

/* --- ftrace ---------------------------------------------------------------- */

static unsigned long long g_ftrace_entries;

static void ftrace_clear(void)
{
	char path[64], buf[1024], *p;

	/* The calls run on BENCH_CPU, so their events are in its buffer. */
	snprintf(path, sizeof(path), TRACING "/per_cpu/cpu%d/stats", BENCH_CPU);
	if (read_file(path, buf, sizeof(buf)) ||
	    !(p = strstr(buf, "entries:")))
		fail("cannot read the trace buffer's statistics");
	g_ftrace_entries += strtoull(p + strlen("entries:"), NULL, 10);
	if (write_file(TRACING "/trace", ""))
		fail("cannot clear the trace buffer (errno %d)", errno);
}

static struct figure ftrace_measure(const char *what, int per_call, const struct config *cfg)
{
	unsigned long long want = (cfg->batches + 1ull) * cfg->calls * per_call;
	struct figure f;

	ftrace_clear();
	g_ftrace_entries = 0;
	f = measure(cfg->batches, cfg->calls, ftrace_clear);
	printf("syscall_cost: %s: %llu trace entries for %llu calls\n", what, g_ftrace_entries,
	       (cfg->batches + 1ull) * cfg->calls);
	if (g_ftrace_entries < want)
		fail("%s: the trace buffer holds fewer events than calls were made", what);
	return f;
}

static void ftrace_event(const char *event, int on)
{
	char path[128];

	snprintf(path, sizeof(path), TRACING "/events/raw_syscalls/%s/enable", event);
	if (write_file(path, on ? "1" : "0"))
		fail("cannot %s raw_syscalls %s (errno %d)", on ? "enable" : "disable", event, errno);
}

/* --- strace ---------------------------------------------------------------- */

/* Runs this program's loop-only mode, under strace when traced; its line. */
static struct figure run_loop(int traced, int batches, int calls, int *tracer)
{
	char loader[PATH_MAX + 32], libs[PATH_MAX], strace[PATH_MAX + 16], b[16], n[16];
	char out[256] = "";
	int pipefd[2], status;
	size_t len = 0;
	ssize_t got;
	struct figure f;
	pid_t pid;

	snprintf(loader, sizeof(loader), "%s/ld-linux-aarch64.so.1", g_dir);
	snprintf(libs, sizeof(libs), "%s", g_dir);
	snprintf(strace, sizeof(strace), "%s/strace", g_dir);
	snprintf(b, sizeof(b), "%d", batches);
	snprintf(n, sizeof(n), "%d", calls);
	if (pipe(pipefd))
		fail("pipe failed");
	fflush(stdout);
	pid = fork();
	if (pid < 0)
		fail("fork failed");
	if (pid == 0) {
		dup2(pipefd[1], 1);
		close(pipefd[0]);
		close(pipefd[1]);
		if (traced)
			/* Debian's dynamic strace, through its own loader and libc. */
			execl(loader, loader, "--library-path", libs, strace, "-f", "-o",
			      "/dev/null", g_self, "--loop", b, n, (char *)NULL);
		else
			execl(g_self, g_self, "--loop", b, n, (char *)NULL);
		_exit(127);
	}
	close(pipefd[1]);
	while (len + 1 < sizeof(out) && (got = read(pipefd[0], out + len, sizeof(out) - 1 - len)) > 0)
		len += got;
	out[len] = 0;
	close(pipefd[0]);
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
		fail("the loop%s did not run (status %#x, output '%s')", traced ? " under strace" : "",
		     status, out);
	if (sscanf(out, "LOOP per_call=%lf mean=%lf tracer=%d", &f.median, &f.mean, tracer) != 3)
		fail("unexpected output of the loop: '%s'", out);
	return f;
}

/* The loop-only mode: what strace runs. */
static int loop_main(int batches, int calls)
{
	char status[4096], *p;
	int tracer = -1;
	struct figure f;

	if (batches < 1 || batches > MAX_BATCHES || calls < 1)
		return 2;
	f = measure(batches, calls, NULL);
	if (!read_file("/proc/self/status", status, sizeof(status)) &&
	    (p = strstr(status, "TracerPid:")))
		tracer = atoi(p + strlen("TracerPid:"));
	printf("LOOP per_call=%.1f mean=%.1f tracer=%d\n", f.median, f.mean, tracer);
	return 0;
}

/* --- hostile calls ---------------------------------------------------------- */

/*
 * Calls whose work the caller chooses, each timed alone after one untimed
 * call, capture off and then on, in the same boot:
 *
 * - a failed execve whose argument array holds HOSTILE_SLOTS pointers, each
 *   to a string that cannot be read or to an empty one: the kernel counts
 *   them all before it gives up (E2BIG), the exit filler reads the array
 *   for the event's arguments (sys_exit only, like morix_exit);
 * - calls with a user text the caller makes as long as it likes (a buffer
 *   of TEXT_BYTES without a NUL, a guard page after it): the kernel reads
 *   a bounded prefix of it, morix's enter and exit fillers read the text
 *   for the event (sys_enter and sys_exit attached), and for comparison
 *   the longest path the kernel takes, PATH_MAX - 1 bytes and the NUL.
 */
#define HOSTILE_SLOTS 2000000
#define HOSTILE_CALLS 5
#define TEXT_BYTES 65536
#define KERNEL_PATH_MAX 4096

static char g_empty[1];
static char **g_hostile_argv;
static char *g_long_text;	/* TEXT_BYTES of 'a', no NUL, then a guard page */
static char *g_longest_path;	/* KERNEL_PATH_MAX - 1 bytes and the NUL */

struct hostile {
	const char *name;
	long (*call)(void);
	char *target;		/* execve: what every slot points to */
	int want_errno;		/* the call fails with this; 0: it succeeds */
	int with_enter;		/* sys_enter attached too */
	int events;		/* events each call records */
	const char *detail;	/* printed with the figures */
};

static long call_execve(void)
{
	char *envp[] = { NULL };

	return syscall(SYS_execve, "/nonexistent", g_hostile_argv, envp);
}

static long call_openat_long(void)
{
	return syscall(SYS_openat, AT_FDCWD, g_long_text, O_RDONLY);
}

static long call_openat_longest(void)
{
	return syscall(SYS_openat, AT_FDCWD, g_longest_path, O_RDONLY);
}

static long call_prctl_long(void)
{
	return syscall(SYS_prctl, PR_SET_NAME, g_long_text, 0, 0, 0);
}

/* The kernel reads the type first, at most PATH_MAX bytes: EINVAL. */
static long call_mount_long(void)
{
	return syscall(SYS_mount, g_long_text, g_long_text, g_long_text, 0UL, NULL);
}

/* The target is read first, at most PATH_MAX bytes: ENAMETOOLONG. */
static long call_symlinkat_long(void)
{
	return syscall(SYS_symlinkat, g_long_text, AT_FDCWD, "/syscall_cost_link");
}

static long call_symlinkat_both_long(void)
{
	return syscall(SYS_symlinkat, g_long_text, AT_FDCWD, g_long_text);
}

static const struct hostile g_hostiles[] = {
	{ "execve_unreadable_argv", call_execve, (char *)0x10, E2BIG, 0, 1, "slots=2000000" },
	{ "execve_empty_argv", call_execve, g_empty, E2BIG, 0, 1, "slots=2000000" },
	{ "openat_unterminated_64k", call_openat_long, NULL, ENAMETOOLONG, 1, 2, "text=65536" },
	{ "openat_path_4095", call_openat_longest, NULL, ENOENT, 1, 2, "text=4096" },
	{ "prctl_set_name_unterminated_64k", call_prctl_long, NULL, 0, 1, 1, "text=65536" },
	{ "mount_texts_unterminated_64k", call_mount_long, NULL, EINVAL, 1, 1, "text=65536" },
	{ "symlinkat_target_unterminated_64k", call_symlinkat_long, NULL, ENAMETOOLONG, 1, 1,
	  "text=65536" },
	{ "symlinkat_both_unterminated_64k", call_symlinkat_both_long, NULL, ENAMETOOLONG, 1, 1,
	  "text=65536" },
};
#define N_HOSTILES (sizeof(g_hostiles) / sizeof(g_hostiles[0]))

static double time_hostile(const struct hostile *h)
{
	double per[HOSTILE_CALLS];

	if (h->call == call_execve) {
		for (long i = 0; i < HOSTILE_SLOTS; i++)
			g_hostile_argv[i] = h->target;
		g_hostile_argv[HOSTILE_SLOTS] = NULL;
	}
	for (int c = -1; c < HOSTILE_CALLS; c++) {
		unsigned long long t0 = now_ns(), t1;
		long rc;

		errno = 0;
		rc = h->call();
		t1 = now_ns();
		if (h->want_errno ? rc != -1 || errno != h->want_errno : rc != 0)
			fail("hostile %s: returned %ld (errno %d), not the expected %d", h->name, rc,
			     errno, -h->want_errno);
		if (c >= 0)
			per[c] = (double)(t1 - t0);
		morix_drain();
	}
	/* A name set from the long text is put back. */
	prctl(PR_SET_NAME, "syscall_cost", 0, 0, 0);
	qsort(per, HOSTILE_CALLS, sizeof(per[0]), cmp_double);
	return per[HOSTILE_CALLS / 2];
}

/* Capture off (no consumer), then each call recorded by one consumer. */
static void hostile_off(double off[N_HOSTILES])
{
	char *text;
	size_t at;

	g_hostile_argv = mmap(NULL, (HOSTILE_SLOTS + 1) * sizeof(char *), PROT_READ | PROT_WRITE,
			      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
	text = mmap(NULL, TEXT_BYTES + 4096 + KERNEL_PATH_MAX, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
	if (g_hostile_argv == MAP_FAILED || text == MAP_FAILED)
		fail("cannot map the hostile calls' memory (errno %d)", errno);
	g_long_text = text;
	memset(g_long_text, 'a', TEXT_BYTES);
	if (mprotect(text + TEXT_BYTES, 4096, PROT_NONE))
		fail("cannot make the guard page (errno %d)", errno);
	/* "/nonexistent/a/a/...": the lookup fails at its first name. */
	g_longest_path = text + TEXT_BYTES + 4096;
	at = (size_t)sprintf(g_longest_path, "/nonexistent");
	while (at < KERNEL_PATH_MAX - 1) {
		g_longest_path[at] = at % 2 ? '/' : 'a';
		at++;
	}
	g_longest_path[KERNEL_PATH_MAX - 1] = '\0';
	for (size_t h = 0; h < N_HOSTILES; h++)
		off[h] = time_hostile(&g_hostiles[h]);
}

static void hostile_on(const double off[N_HOSTILES])
{
	for (size_t h = 0; h < N_HOSTILES; h++) {
		const struct hostile *x = &g_hostiles[h];
		unsigned long long ev0, lost0, ev1, lost1, want = (HOSTILE_CALLS + 1ull) * x->events;
		double on;

		if (x->with_enter)
			morix_tracepoint(PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER);
		morix_drain();
		morix_counts(&ev0, &lost0);
		on = time_hostile(x);
		morix_counts(&ev1, &lost1);
		if (x->with_enter)
			morix_tracepoint(PPM_IOCTL_DISABLE_TP, TP_SYS_ENTER);
		printf("syscall_cost: %s: morix offered %llu events for %d calls (%llu wanted), lost %llu\n",
		       x->name, ev1 - ev0, HOSTILE_CALLS + 1, want, lost1 - lost0);
		if (ev1 - ev0 < want || lost1 != lost0)
			fail("%s: morix did not record every call", x->name);
		printf("BENCH hostile=%s %s capture=off per_call=%.0f\n", x->name, x->detail, off[h]);
		printf("BENCH hostile=%s %s capture=on per_call=%.0f\n", x->name, x->detail, on);
		printf("BENCH ratio %s_on/off=%.2f\n", x->name, on / off[h]);
		fflush(stdout);
	}
	munmap(g_hostile_argv, (HOSTILE_SLOTS + 1) * sizeof(char *));
	munmap(g_long_text, TEXT_BYTES + 4096 + KERNEL_PATH_MAX);
}

#include "bench/vm/filler_rows.h"
#include "bench/vm/storm.h"

/* --- the settings ---------------------------------------------------------- */

static double g_none;

static void report(const char *key, const char *name, struct figure f)
{
	printf("BENCH %s=%s per_call=%.1f added=%.1f mean=%.1f\n", key, name, f.median,
	       f.median - g_none, f.mean);
	fflush(stdout);
}

static void ratio(const char *a, double added_a, const char *b, double added_b)
{
	printf("BENCH ratio %s/%s=%.2f\n", a, b, added_a / added_b);
}

static void find_dir(void)
{
	ssize_t n = readlink("/proc/self/exe", g_self, sizeof(g_self) - 1);
	char *slash;

	if (n <= 0)
		fail("cannot read /proc/self/exe");
	g_self[n] = 0;
	snprintf(g_dir, sizeof(g_dir), "%s", g_self);
	slash = strrchr(g_dir, '/');
	if (slash)
		*slash = 0;
}

int main(int argc, char **argv)
{
	struct figure none, morix_exit, morix_both, morix_unwanted, morix_unselected, morix_raw,
		ftrace_exit, ftrace_both, floor_exit, strace, child;
	double hostile[N_HOSTILES];
	unsigned long long floor0, floor1;
	char path[PATH_MAX + 32];
	struct config cfg;
	int tracer;

	if (argc == 4 && !strcmp(argv[1], "--loop"))
		return loop_main(atoi(argv[2]), atoi(argv[3]));
	if (argc != 1) {
		fprintf(stderr, "usage: syscall_cost [--loop BATCHES CALLS]\n");
		return 2;
	}
	g_argv0 = argv[0];
	find_dir();
	read_config(&cfg);
	pin(BENCH_CPU);
	printf("syscall_cost: pinned to CPU %d; %d batches of %d calls (strace: %d of %d)\n",
	       BENCH_CPU, cfg.batches, cfg.calls, cfg.strace_batches, cfg.strace_calls);

	none = measure(cfg.batches, cfg.calls, NULL);
	g_none = none.median;
	report("setting", "none", none);
	hostile_off(hostile);

	morix_open();
	morix_tracepoint(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
	morix_exit = morix_measure("morix_exit", 1, &cfg);
	report("setting", "morix_exit", morix_exit);
	morix_tracepoint(PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER);
	morix_both = morix_measure("morix_enter_exit", 1, &cfg);
	report("setting", "morix_enter_exit", morix_both);
	morix_tracepoint(PPM_IOCTL_DISABLE_TP, TP_SYS_ENTER);
	/* Both turned away in the recorder's first stage: nothing recorded. */
	morix_command(PPM_IOCTL_DISABLE_SYSCALL, SYS_getppid);
	morix_unwanted = morix_measure("morix_unwanted", 0, &cfg);
	report("setting", "morix_unwanted", morix_unwanted);
	morix_command(PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid);
	morix_command(PPM_IOCTL_SELECT_TGID_ADD, 1);
	morix_unselected = morix_measure("morix_unselected", 0, &cfg);
	report("setting", "morix_unselected", morix_unselected);
	morix_command(PPM_IOCTL_SELECT_TGID_CLEAR, 0);
	morix_command(PPM_IOCTL_SET_RAW_CALLS, 1);
	morix_raw = morix_measure("morix_raw", 1, &cfg);
	report("setting", "morix_raw", morix_raw);
	morix_command(PPM_IOCTL_SET_RAW_CALLS, 0);
	hostile_on(hostile);
	morix_tracepoint(PPM_IOCTL_DISABLE_TP, TP_SYS_EXIT);
	morix_close();

	mkdir(TRACING, 0755);
	if (mount("tracefs", TRACING, "tracefs", 0, NULL) && errno != EBUSY)
		fail("cannot mount tracefs (errno %d)", errno);
	ftrace_event("sys_exit", 1);
	ftrace_exit = ftrace_measure("ftrace_exit", 1, &cfg);
	report("setting", "ftrace_exit", ftrace_exit);
	ftrace_event("sys_enter", 1);
	ftrace_both = ftrace_measure("ftrace_enter_exit", 2, &cfg);
	report("setting", "ftrace_enter_exit", ftrace_both);
	ftrace_event("sys_enter", 0);
	ftrace_event("sys_exit", 0);
	write_file(TRACING "/trace", "");

	snprintf(path, sizeof(path), "%s/morix_floor.ko", g_dir);
	if (load_module(path))
		fail("cannot load %s (errno %d)", path, errno);
	floor0 = read_number("/sys/module/morix_floor/parameters/records");
	floor_exit = measure(cfg.batches, cfg.calls, NULL);
	floor1 = read_number("/sys/module/morix_floor/parameters/records");
	printf("syscall_cost: floor_exit: %llu records for %llu calls\n", floor1 - floor0,
	       (cfg.batches + 1ull) * cfg.calls);
	if (floor1 - floor0 < (cfg.batches + 1ull) * cfg.calls)
		fail("floor_exit: the floor probe did not record every call");
	if (unload_module("morix_floor"))
		fail("cannot unload morix_floor (errno %d)", errno);
	report("setting", "floor_exit", floor_exit);

	child = run_loop(0, cfg.strace_batches, cfg.strace_calls, &tracer);
	printf("syscall_cost: the loop-only mode alone: %.1f per call (tracer %d)\n", child.median,
	       tracer);
	strace = run_loop(1, cfg.strace_batches, cfg.strace_calls, &tracer);
	if (tracer <= 0)
		fail("strace: the loop ran untraced");
	report("setting", "strace", strace);

	ratio("morix_exit", morix_exit.median - g_none, "ftrace_exit", ftrace_exit.median - g_none);
	ratio("morix_raw", morix_raw.median - g_none, "morix_exit", morix_exit.median - g_none);
	ratio("morix_raw", morix_raw.median - g_none, "ftrace_enter_exit",
	      ftrace_both.median - g_none);
	ratio("morix_exit", morix_exit.median - g_none, "floor_exit", floor_exit.median - g_none);
	ratio("morix_enter_exit", morix_both.median - g_none, "ftrace_enter_exit",
	      ftrace_both.median - g_none);
	ratio("strace", strace.median - g_none, "morix_exit", morix_exit.median - g_none);
	ratio("strace", strace.median - g_none, "morix_enter_exit", morix_both.median - g_none);

	g_rs.ops = cfg.row_ops;
	rows_morix(cfg.row_batches);
	rows_ftrace(cfg.row_batches);

	for (int v = 0; v < cfg.n_variants; v++) {
		struct figure f;

		if (unload_module("morix"))
			fail("cannot unload morix before variant %s (errno %d)", cfg.variant_name[v],
			     errno);
		if (load_module(cfg.variant_file[v]))
			fail("cannot load variant %s from %s (errno %d)", cfg.variant_name[v],
			     cfg.variant_file[v], errno);
		morix_open();
		morix_tracepoint(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
		f = morix_measure(cfg.variant_name[v], 0, &cfg);
		morix_tracepoint(PPM_IOCTL_DISABLE_TP, TP_SYS_EXIT);
		morix_close();
		report("variant", cfg.variant_name[v], f);
		rows_variant(cfg.variant_name[v], cfg.row_batches);
	}
	if (cfg.n_variants) {
		if (unload_module("morix") || load_module(ORIGINAL_MODULE))
			fail("cannot put %s back in place (errno %d)", ORIGINAL_MODULE, errno);
	}

	none = measure(cfg.batches, cfg.calls, NULL);
	printf("syscall_cost: no capture again at the end: %.1f per call\n", none.median);

	storm();

	/* LTTng last: its modules and daemons stay until the guest powers off. */
	if (lttng_start())
		rows_lttng(cfg.row_batches);
	else
		printf("syscall_cost: no lttng-root.cpio: the rows have no LTTng column\n");
	rows_ratios();
	return 0;
}
