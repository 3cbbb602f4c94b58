// SPDX-License-Identifier: GPL-2.0-only
/*
 * Stress of the module in a real kernel, for a bounded time (15 s by default,
 * or the seconds given as the first argument), all at once:
 *
 *  - one worker per online CPU, pinned to it, in a storm of system calls:
 *    tmpfs files, pipes, fork and exit, fork and exec of /bin/busybox true,
 *    signals (to the worker itself through a handler, to a child waiting for
 *    one, SIGKILL to a child), nanosleep and sched_yield;
 *  - consumer threads, each in a loop: open every online CPU's device, map
 *    the rings, pick settings at random, drain while checking every record's
 *    frame, then stop the capture and check each ring's accounting from the
 *    ring's own CPU, and close;
 *  - a fuzzer thread: every command code 0x7300..0x73ff with hostile values,
 *    the process list with buffers that cannot hold it, odd mappings, odd
 *    opens, and a consumer whose opener thread has exited;
 *  - with rings of 256 KiB or less, a first round of one consumer that
 *    records everything and reads nothing while it makes bursts of opens,
 *    connects, directory changes, id calls, forks and execs, until each
 *    per-type loss counter of a full ring has moved or time is up (at least
 *    one must move);
 *  - a hotplug thread that takes an online CPU offline and back, and brings
 *    a possible but offline CPU up and down again, while the consumers'
 *    rings are mapped and the storm runs.
 *
 * The time is split into rounds (2 by default, or the second argument);
 * between rounds every thread stops, the module is unloaded and loaded again
 * from /morix.ko with the ring size it had, and the next round starts on the
 * new module.
 *
 * Prints one "stress:" line of figures and exits 0 when every check passed.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "uapi/morix_abi.h"
#include "schema/schema.h"

#define MAX_CPUS 64
#define NUM_CONSUMERS 3
#define PAGE 4096ul

/* ------------------------------------------------------------------------ */
/* Failures and figures */

static atomic_int g_failures;
static pthread_mutex_t g_print_lock = PTHREAD_MUTEX_INITIALIZER;

__attribute__((format(printf, 1, 2))) static void fail(const char *fmt, ...)
{
	va_list ap;
	int n = atomic_fetch_add(&g_failures, 1);

	if (n >= 40)
		return; /* counted, not printed */
	pthread_mutex_lock(&g_print_lock);
	printf("stress: FAIL ");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
	pthread_mutex_unlock(&g_print_lock);
}

static atomic_bool g_stop;

static atomic_ullong g_worker_ops, g_forks, g_execs, g_signals_sent, g_handled;
static atomic_ullong g_fuzz_ioctls, g_fuzz_mmaps, g_fuzz_opens, g_fuzz_rounds;
static atomic_ullong g_open_retries;
static atomic_ullong g_hotplugs, g_reloads;

/*
 * What opens devices or must run on a ring's CPU holds this for reading; the
 * hotplug thread holds it for writing while a CPU is not in its first state,
 * so that opens and accounting always meet the CPUs the program started with
 * while the rings already mapped see CPUs come and go.
 */
static pthread_rwlock_t g_cpu_gate;

/* Totals over all consumers' rounds, taken at each round's end. */
struct totals {
	unsigned long long records;
	unsigned long long counters[RING_INFO_NUM_COUNTERS];
	unsigned long long skipped; /* ev minus records minus losses */
	unsigned long long reconfigs;
};
static struct totals g_totals;
static pthread_mutex_t g_totals_lock = PTHREAD_MUTEX_INITIALIZER;

static const char *const g_counter_names[RING_INFO_NUM_COUNTERS] = {
#define COUNTER_NAME(name, offset, kind, ...) #name,
	MORIX_RING_COUNTERS(COUNTER_NAME, )
#undef COUNTER_NAME
};

/* ------------------------------------------------------------------------ */
/* Machine facts */

static int g_online[MAX_CPUS], g_n_online;
static int g_possible[MAX_CPUS], g_n_possible;

/* A small file's text, NUL-terminated; false when it cannot be read. */
static bool read_text(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t len;

	if (fd < 0)
		return false;
	len = read(fd, buf, size - 1);
	close(fd);
	if (len <= 0)
		return false;
	buf[len] = 0;
	return true;
}

/* CPU numbers of a list like "0-1,3". */
static int cpu_list(const char *path, int *out)
{
	char buf[256];
	int n = 0;
	char *p;

	if (!read_text(path, buf, sizeof(buf)))
		return 0;
	p = buf;
	while (*p && *p != '\n') {
		long a = strtol(p, &p, 10), b = a;

		if (*p == '-')
			b = strtol(p + 1, &p, 10);
		for (long c = a; c <= b && n < MAX_CPUS; c++)
			out[n++] = (int)c;
		if (*p == ',')
			p++;
		else
			break;
	}
	return n;
}

/* The ring size a consumer created now gets. */
static size_t current_dim(void)
{
	char buf[64];

	if (!read_text("/sys/module/morix/parameters/g_buffer_bytes_dim", buf, sizeof(buf)))
		return 0;
	return (size_t)strtoull(buf, NULL, 10);
}

static uint64_t now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static pid_t gettid_(void)
{
	return (pid_t)syscall(SYS_gettid);
}

static int pin_to(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	if (sched_setaffinity(0, sizeof(set), &set))
		return -1;
	/* The kernel moves the caller before the call returns. */
	for (int i = 0; i < 1000 && sched_getcpu() != cpu; i++)
		sched_yield();
	return sched_getcpu() == cpu ? 0 : -1;
}

static void unpin(void)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	for (int i = 0; i < g_n_online; i++)
		CPU_SET(g_online[i], &set);
	sched_setaffinity(0, sizeof(set), &set);
}

static void nap_us(long us)
{
	struct timespec ts = { us / 1000000, (us % 1000000) * 1000 };

	nanosleep(&ts, NULL);
}

static uint32_t rnd(uint64_t *s)
{
	/* xorshift64* */
	*s ^= *s >> 12;
	*s ^= *s << 25;
	*s ^= *s >> 27;
	return (uint32_t)((*s * 0x2545F4914F6CDD1Dull) >> 32);
}

/* ------------------------------------------------------------------------ */
/* Workers: a storm of system calls on one CPU */

static void on_usr1(int sig)
{
	(void)sig;
	atomic_fetch_add(&g_handled, 1);
}

/* What this thread is doing, for the report of a fault of the program. */
static __thread const char *t_doing = "main";

static void on_fault(int sig, siginfo_t *si, void *uc)
{
	char buf[160];
	int n;

	(void)uc;
	n = snprintf(buf, sizeof(buf), "stress: FAIL signal %d at address %p in thread %d (%s)\n",
		     sig, si->si_addr, gettid_(), t_doing);
	if (write(1, buf, (size_t)n) < 0)
		_exit(3);
	_exit(1);
}

static char *const g_true_argv[] = { "true", NULL };
static char *const g_true_envp[] = { "PATH=/bin", NULL };

static void wait_child(pid_t pid, int want_status, int want_signal, const char *what)
{
	int status;

	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR) {
			fail("waitpid for %s: errno %d", what, errno);
			return;
		}
	}
	if (want_signal) {
		if (!WIFSIGNALED(status) || WTERMSIG(status) != want_signal)
			fail("%s: status 0x%x, want signal %d", what, status, want_signal);
	} else if (!WIFEXITED(status) || WEXITSTATUS(status) != want_status) {
		fail("%s: status 0x%x, want exit %d", what, status, want_status);
	}
}

static void op_file(int cpu, unsigned n)
{
	char path[64], buf[4096], back[4096];
	int fd;

	snprintf(path, sizeof(path), "/tmp/stress.%d.%u", cpu, n % 4);
	fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
	if (fd < 0) {
		fail("open %s: errno %d", path, errno);
		return;
	}
	memset(buf, (int)(n & 0xff), sizeof(buf));
	if (write(fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf))
		fail("write %s: errno %d", path, errno);
	if (lseek(fd, 0, SEEK_SET) != 0 || read(fd, back, sizeof(back)) != (ssize_t)sizeof(back) ||
	    memcmp(buf, back, sizeof(buf)))
		fail("read back %s", path);
	/* A failing call as well, for the failed-call filter. */
	if (read(-1, back, 1) != -1)
		fail("read(-1) succeeded");
	close(fd);
	if (n % 8 == 0)
		unlink(path);
}

static void op_pipe(void)
{
	int p[2];
	char buf[512] = { 1 }, back[512];

	if (pipe(p)) {
		fail("pipe: errno %d", errno);
		return;
	}
	if (write(p[1], buf, sizeof(buf)) != (ssize_t)sizeof(buf) ||
	    read(p[0], back, sizeof(back)) != (ssize_t)sizeof(back))
		fail("pipe round trip: errno %d", errno);
	close(p[0]);
	close(p[1]);
}

static void op_fork_exit(void)
{
	pid_t pid = fork();

	if (pid == 0)
		_exit(7);
	if (pid < 0) {
		fail("fork: errno %d", errno);
		return;
	}
	atomic_fetch_add(&g_forks, 1);
	wait_child(pid, 7, 0, "fork+exit");
}

static void op_fork_exec(void)
{
	pid_t pid = fork();

	if (pid == 0) {
		execve("/bin/busybox", g_true_argv, g_true_envp);
		_exit(99);
	}
	if (pid < 0) {
		fail("fork for exec: errno %d", errno);
		return;
	}
	atomic_fetch_add(&g_forks, 1);
	atomic_fetch_add(&g_execs, 1);
	wait_child(pid, 0, 0, "fork+exec busybox true");
}

static void op_signals(unsigned n)
{
	sigset_t usr1, old, none;
	pid_t pid;

	/* To this thread, through the handler. */
	syscall(SYS_tgkill, getpid(), gettid_(), SIGUSR1);
	atomic_fetch_add(&g_signals_sent, 1);

	/* To a child that waits for it (blocked until then, so none is lost). */
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	sigemptyset(&none);
	pthread_sigmask(SIG_BLOCK, &usr1, &old);
	pid = fork();
	if (pid == 0) {
		if (n & 1) {
			sigsuspend(&none);
			_exit(3);
		}
		for (;;)
			pause();
	}
	pthread_sigmask(SIG_SETMASK, &old, NULL);
	if (pid < 0) {
		fail("fork for signals: errno %d", errno);
		return;
	}
	atomic_fetch_add(&g_forks, 1);
	if (n & 1) {
		kill(pid, SIGUSR1);
		atomic_fetch_add(&g_signals_sent, 1);
		wait_child(pid, 3, 0, "child woken by SIGUSR1");
	} else {
		kill(pid, SIGKILL);
		atomic_fetch_add(&g_signals_sent, 1);
		wait_child(pid, 0, SIGKILL, "child killed");
	}
}

static void *worker_main(void *arg)
{
	int cpu = (int)(intptr_t)arg;

	t_doing = "worker";
	if (pin_to(cpu))
		fail("worker cannot run on CPU %d", cpu);
	for (unsigned n = 0; !atomic_load(&g_stop); n++) {
		switch (n % 10) {
		case 0:
		case 5:
			op_file(cpu, n);
			break;
		case 1:
		case 6:
			op_pipe();
			break;
		case 2:
			op_fork_exit();
			break;
		case 3:
			op_fork_exec();
			break;
		case 4:
			op_signals(n / 10);
			break;
		case 7:
			nap_us(100 + n % 400);
			break;
		default:
			/* A burst of cheap calls. */
			sched_yield();
			for (int i = 0; i < 50; i++) {
				getppid();
				syscall(SYS_getuid);
			}
			break;
		}
		atomic_fetch_add(&g_worker_ops, 1);
	}
	return NULL;
}

/* ------------------------------------------------------------------------ */
/* Consumers */

struct ring {
	int cpu;
	int fd;
	struct ring_info *info;
	const uint8_t *data;
	uint32_t tail;
	uint64_t records;
	bool broken; /* a bad frame was seen: its accounting is not checked */
};

struct consumer {
	int id;
	uint64_t seed;
	size_t dim;
	struct ring rings[MAX_CPUS];
	int nrings;
	unsigned long long rounds;
	unsigned long long records;
};

static long xioctl(int fd, unsigned long cmd, unsigned long arg)
{
	return ioctl(fd, cmd, arg) < 0 ? -errno : 0;
}

static void close_rings(struct consumer *c)
{
	for (int i = 0; i < c->nrings; i++) {
		struct ring *r = &c->rings[i];

		if (r->data)
			munmap((void *)r->data, 2 * c->dim);
		if (r->info)
			munmap(r->info, PAGE);
		if (r->fd >= 0)
			close(r->fd);
		r->data = NULL;
		r->info = NULL;
		r->fd = -1;
	}
	c->nrings = 0;
}

/*
 * Opens every online CPU's device and maps its ring. A child forked by a
 * worker while the previous round's files were open keeps them open until it
 * exits, and with them the previous consumer: the module refuses the open
 * with EBUSY until then, so that is retried.
 */
static int open_rings(struct consumer *c)
{
	t_doing = "consumer: open";
	char path[32];

	while (!atomic_load(&g_stop)) {
		int err = 0;

		c->dim = current_dim();
		if (c->dim < 2 * PAGE) {
			fail("consumer %d: ring size %zu from sysfs", c->id, c->dim);
			return -1;
		}
		pthread_rwlock_rdlock(&g_cpu_gate);
		for (int i = 0; i < g_n_online && !err; i++) {
			struct ring *r = &c->rings[i];

			memset(r, 0, sizeof(*r));
			r->cpu = g_online[i];
			snprintf(path, sizeof(path), "/dev/morix%d", r->cpu);
			r->fd = open(path, O_RDWR);
			if (r->fd < 0)
				err = errno;
			c->nrings = i + 1;
		}
		pthread_rwlock_unlock(&g_cpu_gate);
		if (err == EBUSY) {
			close_rings(c);
			atomic_fetch_add(&g_open_retries, 1);
			nap_us(2000);
			continue;
		}
		if (err) {
			fail("consumer %d: open: errno %d", c->id, err);
			close_rings(c);
			return -1;
		}
		for (int i = 0; i < c->nrings; i++) {
			struct ring *r = &c->rings[i];
			void *p;

			p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, r->fd, 0);
			if (p == MAP_FAILED) {
				fail("consumer %d: ring_info map of CPU %d: errno %d", c->id, r->cpu, errno);
				close_rings(c);
				return -1;
			}
			r->info = p;
			p = mmap(NULL, 2 * c->dim, PROT_READ, MAP_SHARED, r->fd, 0);
			if (p == MAP_FAILED) {
				fail("consumer %d: data map of CPU %d: errno %d", c->id, r->cpu, errno);
				close_rings(c);
				return -1;
			}
			r->data = p;
			r->tail = r->info->tail;
			if (r->tail != 0 || r->info->head != 0 || r->info->ev != 0)
				fail("consumer %d: CPU %d ring not reset at open: head %u tail %u ev %llu",
				     c->id, r->cpu, r->info->head, r->tail,
				     (unsigned long long)r->info->ev);
		}
		return 0;
	}
	return -1;
}

/* Reads every published record of a ring, checking each frame. */
static void drain_ring(struct consumer *c, struct ring *r)
{
	t_doing = "consumer: drain";
	uint32_t dim = (uint32_t)c->dim;
	uint32_t head = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
	uint32_t tail = r->tail, avail;

	if (r->broken)
		return;
	if (head >= dim) {
		fail("consumer %d CPU %d: head %u outside the ring of %u", c->id, r->cpu, head, dim);
		r->broken = true;
		return;
	}
	avail = (head - tail + dim) % dim;
	while (avail) {
		const uint8_t *p = r->data + tail;
		struct event_header h;
		uint64_t sum;

		if (avail < EVENT_HEADER_LEN) {
			fail("consumer %d CPU %d: %u bytes at %u, less than a header", c->id, r->cpu,
			     avail, tail);
			r->broken = true;
			break;
		}
		memcpy(&h, p, sizeof(h));
		if (h.event_type >= PPM_EVENT_MAX || h.param_count > PPM_MAX_EVENT_PARAMS ||
		    h.record_len < EVENT_HEADER_LEN + 2u * h.param_count || h.record_len > avail ||
		    h.param_count != g_event_info[h.event_type].nparams || h.thread_id < 0) {
			fail("consumer %d CPU %d: bad record at %u (of %u published bytes): type %u len %u params %u (table %u) tid %lld",
			     c->id, r->cpu, tail, avail, h.event_type, h.record_len, h.param_count,
			     h.event_type < PPM_EVENT_MAX ? g_event_info[h.event_type].nparams : 0,
			     (long long)h.thread_id);
			r->broken = true;
			break;
		}
		sum = EVENT_HEADER_LEN + 2u * h.param_count;
		for (uint32_t i = 0; i < h.param_count; i++) {
			uint16_t l;

			memcpy(&l, p + EVENT_HEADER_LEN + 2 * i, sizeof(l));
			if (l > PPM_MAX_ARG_SIZE)
				fail("consumer %d CPU %d: type %u parameter %u of %u bytes", c->id, r->cpu,
				     h.event_type, i, l);
			sum += l;
		}
		if (sum != h.record_len) {
			fail("consumer %d CPU %d: type %u: lengths add up to %llu, record_len %u",
			     c->id, r->cpu, h.event_type, (unsigned long long)sum, h.record_len);
			r->broken = true;
			break;
		}
		r->records++;
		tail = (tail + h.record_len) % dim;
		avail -= h.record_len;
	}
	if (r->broken)
		tail = head;
	r->tail = tail;
	__atomic_store_n(&r->info->tail, tail, __ATOMIC_RELEASE);
}

static void expect_ok(struct consumer *c, const char *what, unsigned long cmd, unsigned long arg)
{
	long ret = xioctl(c->rings[0].fd, cmd, arg);

	if (ret)
		fail("consumer %d: %s (%lu) failed: %ld", c->id, what, arg, ret);
}

static void expect_err(struct consumer *c, const char *what, unsigned long cmd, unsigned long arg,
		       long want)
{
	long ret = xioctl(c->rings[0].fd, cmd, arg);

	if (ret != want)
		fail("consumer %d: %s (%lu) gave %ld, want %ld", c->id, what, arg, ret, want);
}

/* One setting, picked at random, to a random valid value. */
static void change_one_setting(struct consumer *c)
{
	uint32_t r = rnd(&c->seed);

	switch (r % 7) {
	case 0:
		expect_ok(c, "set snaplen", PPM_IOCTL_SET_SNAPLEN, rnd(&c->seed) % (PPM_MAX_SNAPLEN + 1));
		break;
	case 1:
		expect_ok(c, "dynamic snaplen",
			  (r >> 8) & 1 ? PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN : PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0);
		break;
	case 2:
		if ((r >> 8) % 3 == 0)
			expect_ok(c, "dropping off", PPM_IOCTL_DISABLE_DROPPING_MODE, 0);
		else
			expect_ok(c, "dropping on", PPM_IOCTL_ENABLE_DROPPING_MODE, 1u << ((r >> 10) % 8));
		break;
	case 3:
		expect_ok(c, "failed-call filter",
			  (r >> 8) & 1 ? PPM_IOCTL_ENABLE_DROP_FAILED : PPM_IOCTL_DISABLE_DROP_FAILED, 0);
		break;
	case 4:
		expect_ok(c, "tracepoint", (r >> 8) & 1 ? PPM_IOCTL_ENABLE_TP : PPM_IOCTL_DISABLE_TP,
			  (r >> 9) % TP_NUM_NAMED);
		break;
	default:
		expect_ok(c, "system call",
			  (r >> 8) % 4 ? PPM_IOCTL_ENABLE_SYSCALL : PPM_IOCTL_DISABLE_SYSCALL,
			  (r >> 10) % SYSCALL_TABLE_SIZE);
		break;
	}
}

static void configure(struct consumer *c)
{
	uint32_t r = rnd(&c->seed);

	if (r % 2) {
		for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			expect_ok(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL, nr);
		for (int i = (int)((r >> 1) % 16); i > 0; i--)
			expect_ok(c, "disable system call", PPM_IOCTL_DISABLE_SYSCALL,
				  rnd(&c->seed) % SYSCALL_TABLE_SIZE);
	} else {
		for (int i = 0; i < 64; i++)
			expect_ok(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL,
				  rnd(&c->seed) % SYSCALL_TABLE_SIZE);
		/* The workload's own calls, most of the time. */
		static const unsigned nrs[] = { SYS_openat, SYS_read, SYS_write, SYS_close,
						SYS_pipe2, SYS_clone, SYS_execve, SYS_kill,
						SYS_tgkill, SYS_nanosleep, SYS_sched_yield,
						SYS_getppid, SYS_wait4, SYS_rt_sigaction };
		for (size_t i = 0; i < sizeof(nrs) / sizeof(nrs[0]); i++)
			if (rnd(&c->seed) % 4)
				expect_ok(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL, nrs[i]);
	}
	expect_err(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL, SYSCALL_TABLE_SIZE, -EINVAL);
	for (unsigned tp = 0; tp < TP_NUM_NAMED; tp++)
		expect_ok(c, "tracepoint", rnd(&c->seed) % 2 ? PPM_IOCTL_ENABLE_TP : PPM_IOCTL_DISABLE_TP,
			  tp);
	expect_err(c, "enable tracepoint", PPM_IOCTL_ENABLE_TP, TP_NUM_NAMED, -EINVAL);
	expect_ok(c, "set snaplen", PPM_IOCTL_SET_SNAPLEN, rnd(&c->seed) % (PPM_MAX_SNAPLEN + 1));
	expect_err(c, "set snaplen", PPM_IOCTL_SET_SNAPLEN, PPM_MAX_SNAPLEN + 1, -EINVAL);
	expect_ok(c, "dynamic snaplen",
		  rnd(&c->seed) % 2 ? PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN : PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0);
	if (rnd(&c->seed) % 3 == 0)
		expect_ok(c, "dropping on", PPM_IOCTL_ENABLE_DROPPING_MODE, 1u << (rnd(&c->seed) % 8));
	else
		expect_ok(c, "dropping off", PPM_IOCTL_DISABLE_DROPPING_MODE, 0);
	expect_ok(c, "failed-call filter",
		  rnd(&c->seed) % 2 ? PPM_IOCTL_ENABLE_DROP_FAILED : PPM_IOCTL_DISABLE_DROP_FAILED, 0);
}

/*
 * The accounting of one ring, read on the ring's own CPU: a recording is
 * never preempted, so while this thread runs there none is half done on
 * this CPU, and this CPU sees the recorder's stores in program order. The
 * recorder counts ev before it writes a record or counts its loss, and
 * dr_buf before a per-type dr_buf_* counter: reading the counters in the
 * reverse order (per-type, then dr_buf and dr_pf, then ev) makes every
 * loss seen one whose ev is seen too.
 */
static void check_accounting(struct consumer *c, struct ring *r, struct totals *t)
{
	t_doing = "consumer: accounting";
	uint64_t v[RING_INFO_NUM_COUNTERS], per_type = 0, losses;

	pthread_rwlock_rdlock(&g_cpu_gate);
	if (pin_to(r->cpu)) {
		pthread_rwlock_unlock(&g_cpu_gate);
		fail("consumer %d: cannot run on CPU %d to check its ring", c->id, r->cpu);
		return;
	}
	drain_ring(c, r);
	for (int i = RING_COUNTER_dr_buf_clone_fork_x; i <= RING_COUNTER_dr_buf_proc_exit; i++) {
		v[i] = __atomic_load_n(&(&r->info->ev)[i], __ATOMIC_ACQUIRE);
		per_type += v[i];
	}
	v[RING_COUNTER_dr_buf] = __atomic_load_n(&r->info->dr_buf, __ATOMIC_ACQUIRE);
	v[RING_COUNTER_dr_pf] = __atomic_load_n(&r->info->dr_pf, __ATOMIC_ACQUIRE);
	v[RING_COUNTER_pr] = __atomic_load_n(&r->info->pr, __ATOMIC_ACQUIRE);
	v[RING_COUNTER_cs] = __atomic_load_n(&r->info->cs, __ATOMIC_ACQUIRE);
	v[RING_COUNTER_ev] = __atomic_load_n(&r->info->ev, __ATOMIC_ACQUIRE);
	unpin();
	pthread_rwlock_unlock(&g_cpu_gate);

	t->records += r->records;
	for (int i = 0; i < RING_INFO_NUM_COUNTERS; i++)
		t->counters[i] += v[i];
	if (r->broken)
		return;
	losses = v[RING_COUNTER_dr_buf] + v[RING_COUNTER_dr_pf];
	if (r->records > v[RING_COUNTER_ev])
		fail("consumer %d CPU %d: %llu records read, ev only %llu", c->id, r->cpu,
		     (unsigned long long)r->records, (unsigned long long)v[RING_COUNTER_ev]);
	else if (r->records + losses > v[RING_COUNTER_ev])
		fail("consumer %d CPU %d: records %llu + dr_buf %llu + dr_pf %llu exceed ev %llu",
		     c->id, r->cpu, (unsigned long long)r->records,
		     (unsigned long long)v[RING_COUNTER_dr_buf], (unsigned long long)v[RING_COUNTER_dr_pf],
		     (unsigned long long)v[RING_COUNTER_ev]);
	else
		t->skipped += v[RING_COUNTER_ev] - r->records - losses;
	if (per_type > v[RING_COUNTER_dr_buf])
		fail("consumer %d CPU %d: per-type dr_buf counters sum to %llu, dr_buf %llu", c->id,
		     r->cpu, (unsigned long long)per_type, (unsigned long long)v[RING_COUNTER_dr_buf]);
}

/*
 * The end of a consumer's round: the capture stopped (the consumer a child
 * may keep alive records nothing more), each ring's accounting checked, the
 * rings closed and the round's figures added to the totals.
 */
static void end_round(struct consumer *c, struct totals *t)
{
	for (unsigned tp = 0; tp < TP_NUM_NAMED; tp++)
		expect_ok(c, "disable tracepoint", PPM_IOCTL_DISABLE_TP, tp);
	for (int i = 0; i < c->nrings; i++) {
		check_accounting(c, &c->rings[i], t);
		c->records += c->rings[i].records;
	}
	close_rings(c);
	c->rounds++;
	pthread_mutex_lock(&g_totals_lock);
	g_totals.records += t->records;
	g_totals.skipped += t->skipped;
	g_totals.reconfigs += t->reconfigs;
	for (int i = 0; i < RING_INFO_NUM_COUNTERS; i++)
		g_totals.counters[i] += t->counters[i];
	pthread_mutex_unlock(&g_totals_lock);
}

static void consumer_round(struct consumer *c)
{
	struct totals t = { 0 };
	uint64_t end;
	bool lazy;

	if (open_rings(c))
		return;
	configure(c);
	/* A third of the rounds read only at the end: a small ring fills up. */
	lazy = rnd(&c->seed) % 3 == 0;
	end = now_ns() + (150 + rnd(&c->seed) % 500) * 1000000ull;
	while (!atomic_load(&g_stop) && now_ns() < end) {
		uint64_t before = 0, after = 0;

		for (int i = 0; i < c->nrings && !lazy; i++) {
			before += c->rings[i].records;
			drain_ring(c, &c->rings[i]);
			after += c->rings[i].records;
		}
		if (rnd(&c->seed) % 64 == 0) {
			change_one_setting(c);
			t.reconfigs++;
		}
		if (after == before)
			nap_us(1000);
	}
	end_round(c, &t);
}

/*
 * A round that fills a small ring on purpose: every system call and the
 * process tracepoints recorded, nothing read, while this thread makes bursts
 * of each kind of call a per-type loss counter stands for, until every one
 * of those counters has moved or time is up. The accounting is checked as
 * in any round; which counters moved is kept for the end.
 */
static const int k_fill_counters[] = {
	RING_COUNTER_dr_buf_clone_fork_x, RING_COUNTER_dr_buf_execve_x,
	RING_COUNTER_dr_buf_connect_e,    RING_COUNTER_dr_buf_connect_x,
	RING_COUNTER_dr_buf_open_e,       RING_COUNTER_dr_buf_open_x,
	RING_COUNTER_dr_buf_dir_file_x,   RING_COUNTER_dr_buf_other_x,
	RING_COUNTER_dr_buf_close_exit,   RING_COUNTER_dr_buf_proc_exit,
};
#define N_FILL_COUNTERS (sizeof(k_fill_counters) / sizeof(k_fill_counters[0]))
static bool g_fill_moved[N_FILL_COUNTERS];
static bool g_fill_ran;

static uint64_t ring_counter_sum(struct consumer *c, int counter)
{
	uint64_t sum = 0;

	for (int i = 0; i < c->nrings; i++)
		sum += __atomic_load_n(&(&c->rings[i].info->ev)[counter], __ATOMIC_ACQUIRE);
	return sum;
}

static void fill_burst(int round)
{
	struct sockaddr_un addr = { .sun_family = AF_UNIX, .sun_path = "/tmp/stress-nobody" };
	char path[64];
	int fd, sock;
	pid_t pid;

	snprintf(path, sizeof(path), "/tmp/stress-fill.%d", round % 4);
	fd = open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0)
		close(fd);
	unlink(path);
	sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (sock >= 0) {
		connect(sock, (void *)&addr, sizeof(addr));
		close(sock);
	}
	mkdir(path, 0700);
	rmdir(path);
	setpgid(0, 0);
	execl("/no/such/program", "none", (char *)NULL);
	if (round % 8 == 0) {
		pid = fork();
		if (pid == 0) {
			if (round % 16 == 0)
				execl("/bin/busybox", "true", (char *)NULL);
			_exit(0);
		}
		if (pid > 0)
			waitpid(pid, NULL, 0);
	}
}

/* ---- a filler running out of room, on purpose ---- */

static uint32_t ring_free(const struct ring *r, size_t dim)
{
	uint32_t h = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
	uint32_t t = r->tail;

	return h < t ? t - h - 1 : (uint32_t)dim + t - h - 1;
}

/* Reads the oldest record of the ring, unchecked, and moves the tail past it. */
static bool free_oldest(struct consumer *c, struct ring *r)
{
	uint32_t t = r->tail, h = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
	struct event_header hdr;

	if (t == h || r->broken)
		return false;
	memcpy(&hdr, r->data + t, sizeof(hdr));
	if (hdr.record_len < EVENT_HEADER_LEN || hdr.record_len > (h - t + c->dim) % c->dim)
		return false;
	r->tail = (uint32_t)((t + hdr.record_len) % c->dim);
	r->records++;
	__atomic_store_n(&r->info->tail, r->tail, __ATOMIC_RELEASE);
	return true;
}

/*
 * Brings the free room of the ring down to less than a header-only record
 * (26 bytes) above the room the event type's header needs, with records of
 * getsockname's exit (its header alone) and by freeing old records, then
 * makes the call: its filler starts and runs out of room. True when the
 * event type's counter moved by one and dr_buf with it.
 */
static bool overflow_filler(struct consumer *c, struct ring *r, uint16_t type, int counter,
			    void (*call)(void))
{
	const uint32_t step = EVENT_HEADER_LEN + 2 * g_event_info[PPME_GETSOCKNAME_X].nparams;
	const uint32_t need = EVENT_HEADER_LEN + 2 * g_event_info[type].nparams;

	for (int attempt = 0; attempt < 10000; attempt++) {
		uint32_t f = ring_free(r, c->dim);
		uint64_t before, buf_before;

		if (f < need) {
			if (!free_oldest(c, r))
				return false;
			continue;
		}
		if (f >= need + step) {
			syscall(SYS_getsockname, -1, NULL, NULL);
			continue;
		}
		before = (&r->info->ev)[counter];
		buf_before = r->info->dr_buf;
		call();
		if ((&r->info->ev)[counter] == before + 1 && r->info->dr_buf == buf_before + 1)
			return true;
		/* Another record slipped in, or the event fitted: try again. */
	}
	return false;
}

#define LONG_NAME "/tmp/stress-no-such-directory/a-name-long-enough-that-no-record-of-it-fits"

static void call_mkdirat(void)
{
	mkdirat(AT_FDCWD, LONG_NAME, 0700);
}

static void call_connect(void)
{
	struct sockaddr_un addr = { .sun_family = AF_UNIX, .sun_path = LONG_NAME };
	int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

	if (sock >= 0) {
		connect(sock, (void *)&addr, sizeof(addr));
		close(sock);
	}
}

/*
 * Per-type loss counters that must move, each made to by one call whose
 * filler runs out of room: calls the storm never makes, recorded alone.
 */
static const struct {
	const char *name;
	unsigned nr;
	uint16_t type;
	int counter;
	void (*call)(void);
} k_overflows[] = {
	{ "mkdirat", SYS_mkdirat, PPME_MKDIRAT_X, RING_COUNTER_dr_buf_dir_file_x, call_mkdirat },
	{ "connect", SYS_connect, PPME_CONNECT_X, RING_COUNTER_dr_buf_connect_x, call_connect },
};

static void overflow_fillers(struct consumer *c, struct ring *r)
{
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		expect_ok(c, "disable system call", PPM_IOCTL_DISABLE_SYSCALL, nr);
	for (unsigned tp = 0; tp < TP_NUM_NAMED; tp++)
		expect_ok(c, "disable tracepoint", PPM_IOCTL_DISABLE_TP, tp);
	expect_ok(c, "tracepoint", PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
	expect_ok(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL, SYS_getsockname);
	for (size_t i = 0; i < sizeof(k_overflows) / sizeof(k_overflows[0]); i++) {
		expect_ok(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL, k_overflows[i].nr);
		if (!overflow_filler(c, r, k_overflows[i].type, k_overflows[i].counter,
				     k_overflows[i].call))
			fail("fill: %s's filler never ran out of room alone, or %s did not count it",
			     k_overflows[i].name, g_counter_names[k_overflows[i].counter]);
		else
			for (size_t j = 0; j < N_FILL_COUNTERS; j++)
				if (k_fill_counters[j] == k_overflows[i].counter)
					g_fill_moved[j] = true;
		expect_ok(c, "disable system call", PPM_IOCTL_DISABLE_SYSCALL, k_overflows[i].nr);
	}
}

static void fill_round(struct consumer *c)
{
	static const unsigned tps[] = { TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT,
					TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC };
	struct totals t = { 0 };
	uint64_t before[N_FILL_COUNTERS], end;
	bool all = false;

	if (open_rings(c))
		return;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		expect_ok(c, "enable system call", PPM_IOCTL_ENABLE_SYSCALL, nr);
	for (size_t i = 0; i < sizeof(tps) / sizeof(tps[0]); i++)
		expect_ok(c, "tracepoint", PPM_IOCTL_ENABLE_TP, tps[i]);
	/* One CPU, one ring to fill: the children run where their parent does. */
	pthread_rwlock_rdlock(&g_cpu_gate);
	if (pin_to(c->rings[0].cpu))
		fail("fill: cannot run on CPU %d", c->rings[0].cpu);
	for (size_t i = 0; i < N_FILL_COUNTERS; i++)
		before[i] = ring_counter_sum(c, k_fill_counters[i]);
	end = now_ns() + 4000000000ull;
	for (int round = 0; !all && !atomic_load(&g_stop) && now_ns() < end; round++) {
		fill_burst(round);
		all = true;
		for (size_t i = 0; i < N_FILL_COUNTERS; i++) {
			if (ring_counter_sum(c, k_fill_counters[i]) > before[i])
				g_fill_moved[i] = true;
			all &= g_fill_moved[i];
		}
	}
	g_fill_ran = true;
	overflow_fillers(c, &c->rings[0]);
	unpin();
	pthread_rwlock_unlock(&g_cpu_gate);
	end_round(c, &t);
}

/* Rings this small fill in a burst; larger ones take too long under qemu. */
#define FILL_MAX_DIM (256u << 10)

static void *consumer_main(void *arg)
{
	struct consumer *c = arg;

	if (c->id == 0 && current_dim() <= FILL_MAX_DIM)
		fill_round(c);
	while (!atomic_load(&g_stop))
		consumer_round(c);
	return NULL;
}

/* ------------------------------------------------------------------------ */
/* The fuzzer */

struct fuzz {
	uint64_t seed;
	size_t dim;
	uint8_t *area;    /* pages mapped, then one inaccessible page */
	uint8_t *end;     /* the inaccessible page */
	uint8_t *hole;    /* one page followed by an unmapped one, far below the others */
	unsigned long values[32];
	int nvalues;
};

#define FUZZ_AREA_PAGES 8

static long fuzz_ioctl(int fd, unsigned long cmd, unsigned long arg)
{
	atomic_fetch_add(&g_fuzz_ioctls, 1);
	return ioctl(fd, cmd, arg) < 0 ? -errno : 0;
}

/* Fills the scratch area so that a process list header read from it is sane. */
static void fuzz_fill(struct fuzz *f)
{
	memset(f->area, 0, FUZZ_AREA_PAGES * PAGE);
	for (size_t off = 0; off + sizeof(struct proclist_header) <= FUZZ_AREA_PAGES * PAGE;
	     off += 64) {
		struct proclist_header h = { 0, 4 };

		memcpy(f->area + off, &h, sizeof(h));
	}
}

static void fuzz_setup(struct fuzz *f)
{
	static const unsigned long fixed[] = {
		0, ~0ul, 1, 8, 9, 128, 129, 511, 512, PPM_MAX_SNAPLEN, PPM_MAX_SNAPLEN + 1,
		0x7ffffffful, 0x80000000ul, 0xfffffffful, 0x100000000ul, 0x7ffffffffffffffful,
		0xffff000000000000ul, 0xffff800008000000ul, 0x0000fffffffff000ul, 0x1000,
	};
	void *p;

	if (f->area)
		return; /* set up in an earlier round */
	p = mmap(NULL, (FUZZ_AREA_PAGES + 1) * PAGE, PROT_READ | PROT_WRITE,
		 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		fail("fuzzer: scratch mmap: errno %d", errno);
		exit(1);
	}
	f->area = p;
	f->end = f->area + FUZZ_AREA_PAGES * PAGE;
	/*
	 * The page after the area stays reserved but inaccessible: unmapped,
	 * its address would soon hold another mapping of this process (a
	 * ring_info page fits exactly), and the kernel's stores past the end of
	 * a buffer would land there.
	 */
	if (mprotect(f->end, PAGE, PROT_NONE)) {
		fail("fuzzer: guard page: errno %d", errno);
		exit(1);
	}
	/*
	 * A page whose next page is unmapped, at a low address the kernel does
	 * not hand out to mappings without a hint while higher room is free.
	 */
	p = mmap((void *)0x20000000ul, 2 * PAGE, PROT_READ | PROT_WRITE,
		 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (p == MAP_FAILED) {
		fail("fuzzer: low mmap: errno %d", errno);
		exit(1);
	}
	munmap((uint8_t *)p + PAGE, PAGE);
	f->hole = (uint8_t *)p + PAGE;
	fuzz_fill(f);
	f->nvalues = 0;
	for (size_t i = 0; i < sizeof(fixed) / sizeof(fixed[0]); i++) {
		unsigned long v = fixed[i], page = v & ~(PAGE - 1);

		/*
		 * A number that is a user address names pages reserved here,
		 * inaccessible, so the kernel's stores through it fault rather
		 * than land in this program's memory; a number whose pages are
		 * taken already is left out.
		 */
		if (page >= 0x10000ul && page < (1ul << 48)) {
			size_t len = page + 4 * PAGE <= (1ul << 48) ? 4 * PAGE : (1ul << 48) - page;

			p = mmap((void *)page, len, PROT_NONE,
				 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
			if (p == MAP_FAILED)
				continue;
		}
		f->values[f->nvalues++] = v;
	}
	/* Pointers into the scratch area, some ending at its inaccessible page. */
	f->values[f->nvalues++] = (unsigned long)f->area;
	f->values[f->nvalues++] = (unsigned long)(f->end - 1);
	f->values[f->nvalues++] = (unsigned long)(f->end - 8);
	f->values[f->nvalues++] = (unsigned long)(f->end - 16);
	f->values[f->nvalues++] = (unsigned long)(f->end - 24);
	f->values[f->nvalues++] = (unsigned long)(f->end - 40);
	f->values[f->nvalues++] = (unsigned long)f->end;
	f->values[f->nvalues++] = (unsigned long)(f->hole - 8);
	f->values[f->nvalues++] = (unsigned long)(f->hole - 16);
	f->values[f->nvalues++] = (unsigned long)f->hole;
}

/* The process list with buffers too small for what they claim or need. */
static void fuzz_proclist(int fd, struct fuzz *f, unsigned round)
{
	t_doing = "fuzzer: process list";
	struct proclist_header h;
	uint8_t *at;
	long ret;

	/* A header whose slots run into an unmapped page. */
	at = f->hole - sizeof(h) - 2 * sizeof(struct proclist_entry);
	h = (struct proclist_header){ 0, 1000 };
	memcpy(at, &h, sizeof(h));
	if (fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)at) == 0)
		fail("fuzzer: process list of up to 1000 threads fit into 2 slots before an unmapped page");
	at = f->hole - 8;
	fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)at);
	fuzz_ioctl(fd, PPM_IOCTL_GET_N_TRACEPOINT_HIT, (unsigned long)at);
	fuzz_ioctl(fd, PPM_IOCTL_GET_DRIVER_VERSION, (unsigned long)at);
	/* The same before the inaccessible page. */
	at = f->end - sizeof(h) - 2 * sizeof(struct proclist_entry);
	h = (struct proclist_header){ 0, 1000 };
	memcpy(at, &h, sizeof(h));
	ret = fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)at);
	if (ret == 0)
		fail("fuzzer: process list of up to 1000 threads fit into 2 slots before an inaccessible page");
	/* Just the header before the inaccessible page. */
	at = f->end - sizeof(h);
	h = (struct proclist_header){ 0, 1000 };
	memcpy(at, &h, sizeof(h));
	fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)at);
	/* A header cut by the inaccessible page. */
	fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)(f->end - 8));
	/* Too many slots, the most allowed (rarely: it costs a large buffer), no slots. */
	h = (struct proclist_header){ 0, PROCLIST_MAX_ENTRIES + 1ull };
	memcpy(f->area, &h, sizeof(h));
	if (fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)f->area) != -EINVAL)
		fail("fuzzer: process list with %u slots not refused", PROCLIST_MAX_ENTRIES + 1);
	h = (struct proclist_header){ 0, ~0ull };
	memcpy(f->area, &h, sizeof(h));
	fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)f->area);
	if (round % 8 == 0) {
		h = (struct proclist_header){ 0, PROCLIST_MAX_ENTRIES };
		memcpy(f->end - sizeof(h), &h, sizeof(h));
		fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)(f->end - sizeof(h)));
	}
	h = (struct proclist_header){ 0, 0 };
	memcpy(f->area, &h, sizeof(h));
	ret = fuzz_ioctl(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)f->area);
	memcpy(&h, f->area, sizeof(h));
	if (ret != -ENOSPC || h.n_entries == 0)
		fail("fuzzer: process list with no slots gave %ld and %llu threads", ret,
		     (unsigned long long)h.n_entries);
	fuzz_fill(f);
}

/*
 * Command codes with every hostile value: a slice of the codes 0x7300..0x73ff
 * per round, the next slice the next round.
 */
#define FUZZ_CODES_PER_ROUND 32

static void fuzz_codes(int fd, struct fuzz *f, unsigned round)
{
	t_doing = "fuzzer: codes";
	unsigned long first = 0x7300 + (round * FUZZ_CODES_PER_ROUND) % 0x100;

	for (unsigned long code = first; code < first + FUZZ_CODES_PER_ROUND && !atomic_load(&g_stop);
	     code++) {
		for (int i = 0; i < f->nvalues; i++)
			fuzz_ioctl(fd, code, f->values[i]);
		fuzz_fill(f);
	}
}

static void *fuzz_map(int fd, size_t len, int prot, int flags, off_t off)
{
	atomic_fetch_add(&g_fuzz_mmaps, 1);
	return mmap(NULL, len, prot, flags, fd, off);
}

/* A mapping that must be refused; unmapped again if it was not. */
static void fuzz_map_refused(int fd, size_t len, int prot, int flags, off_t off, const char *what)
{
	void *p = fuzz_map(fd, len, prot, flags, off);

	if (p != MAP_FAILED) {
		fail("fuzzer: %s was mapped", what);
		munmap(p, len);
	}
}

static void fuzz_mmaps(int fd, struct fuzz *f)
{
	t_doing = "fuzzer: mmaps";
	size_t dim = f->dim;
	volatile const uint8_t *d;
	uint8_t *p;

	fuzz_map_refused(fd, 2 * dim, PROT_READ | PROT_WRITE, MAP_SHARED, 0, "writable data");
	fuzz_map_refused(fd, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0, "private ring_info");
	fuzz_map_refused(fd, 2 * dim, PROT_READ, MAP_PRIVATE, 0, "private data");
	fuzz_map_refused(fd, PAGE, PROT_READ, MAP_SHARED, PAGE, "ring_info at offset 4096");
	fuzz_map_refused(fd, 2 * dim, PROT_READ, MAP_SHARED, (off_t)(2 * dim), "data at an offset");
	fuzz_map_refused(fd, 2 * PAGE, PROT_READ, MAP_SHARED, 0, "8192 bytes");
	fuzz_map_refused(fd, dim, PROT_READ, MAP_SHARED, 0, "one copy of the data");
	fuzz_map_refused(fd, 2 * dim + PAGE, PROT_READ, MAP_SHARED, 0, "data and a page more");
	fuzz_map_refused(fd, 4 * dim, PROT_READ, MAP_SHARED, 0, "data twice over");
	fuzz_map(fd, 0, PROT_READ, MAP_SHARED, 0); /* refused by the kernel itself */
	fuzz_map_refused(fd, 1ul << 40, PROT_READ, MAP_SHARED, 0, "a terabyte");

	/* Less than a page maps ring_info. */
	p = fuzz_map(fd, 1, PROT_READ, MAP_SHARED, 0);
	if (p == MAP_FAILED)
		fail("fuzzer: 1-byte map of ring_info: errno %d", errno);
	else
		munmap(p, 1);

	/* Read-only ring_info made writable: allowed, it is read-write. */
	p = fuzz_map(fd, PAGE, PROT_READ, MAP_SHARED, 0);
	if (p == MAP_FAILED) {
		fail("fuzzer: read-only ring_info map: errno %d", errno);
	} else {
		mprotect(p, PAGE, PROT_READ | PROT_WRITE);
		munmap(p, PAGE);
	}

	/* Read-only data: never writable, not growable; partly unmapped. */
	p = fuzz_map(fd, 2 * dim, PROT_READ, MAP_SHARED, 0);
	if (p == MAP_FAILED) {
		fail("fuzzer: data map: errno %d", errno);
		return;
	}
	d = p;
	(void)d[0];
	(void)d[dim];
	(void)d[2 * dim - 1];
	if (mprotect(p, 2 * dim, PROT_READ | PROT_WRITE) == 0)
		fail("fuzzer: read-only data made writable with mprotect");
	if (mprotect(p + PAGE, PAGE, PROT_READ | PROT_WRITE | PROT_EXEC) == 0)
		fail("fuzzer: one page of the data made writable with mprotect");
	mprotect(p, PAGE, PROT_NONE);
	mprotect(p, PAGE, PROT_READ);
	{
		void *q = mremap(p, 2 * dim, 4 * dim, MREMAP_MAYMOVE);

		if (q != MAP_FAILED) {
			/* The module's pages must not have grown: keep it, unmap it whole. */
			p = q;
			munmap(p + 2 * dim, 2 * dim);
		}
	}
	munmap(p + dim, PAGE);
	(void)d[0];
	/*
	 * Only what is left of it: another thread's new mapping (a consumer's
	 * ring_info page, say) may have taken the hole already.
	 */
	munmap(p, dim);
	munmap(p + dim + PAGE, dim - PAGE);
}

/*
 * Hostile tails in the fuzzer's own ring_info while its consumer captures:
 * the kernel must treat tail as untrusted.
 */
static void fuzz_tails(int fd, struct fuzz *f)
{
	t_doing = "fuzzer: tails";
	const uint32_t dim = (uint32_t)f->dim;
	const uint32_t tails[] = { dim, dim - 1, dim + 1, 0xffffffffu, 0x80000000u, 1, 25, 0 };
	struct ring_info *info;

	info = fuzz_map(fd, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	if (info == MAP_FAILED) {
		fail("fuzzer: ring_info map: errno %d", errno);
		return;
	}
	fuzz_ioctl(fd, PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid);
	fuzz_ioctl(fd, PPM_IOCTL_ENABLE_SYSCALL, SYS_openat);
	fuzz_ioctl(fd, PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER);
	fuzz_ioctl(fd, PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
	for (size_t i = 0; i < sizeof(tails) / sizeof(tails[0]); i++) {
		uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);

		__atomic_store_n(&info->tail, tails[i], __ATOMIC_RELEASE);
		for (int k = 0; k < 20; k++)
			getppid();
		close(open("/tmp", O_RDONLY | O_DIRECTORY));
		/* Just past head, and head itself: a full ring and an empty one. */
		__atomic_store_n(&info->tail, (head + 1 + i) % dim, __ATOMIC_RELEASE);
		getppid();
		__atomic_store_n(&info->tail, __atomic_load_n(&info->head, __ATOMIC_ACQUIRE),
				 __ATOMIC_RELEASE);
	}
	if (__atomic_load_n(&info->head, __ATOMIC_ACQUIRE) >= dim)
		fail("fuzzer: head %u outside the ring of %u after hostile tails", info->head, dim);
	fuzz_ioctl(fd, PPM_IOCTL_DISABLE_TP, TP_SYS_ENTER);
	fuzz_ioctl(fd, PPM_IOCTL_DISABLE_TP, TP_SYS_EXIT);
	munmap(info, PAGE);
}

struct orphan {
	int fd;
	int err;
};

/* Opens a device and exits with it open: its consumer outlives its opener. */
static void *orphan_main(void *arg)
{
	struct orphan *o = arg;

	o->fd = open("/dev/morix0", O_RDWR);
	o->err = o->fd < 0 ? errno : 0;
	return NULL;
}

static void fuzz_orphan(struct fuzz *f)
{
	t_doing = "fuzzer: orphan";
	struct orphan o = { -1, 0 };
	pthread_t t;
	void *p;

	if (pthread_create(&t, NULL, orphan_main, &o))
		return;
	pthread_join(t, NULL);
	atomic_fetch_add(&g_fuzz_opens, 1);
	if (o.fd < 0)
		return; /* EBUSY when the consumers are all taken */
	fuzz_ioctl(o.fd, PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid);
	fuzz_ioctl(o.fd, PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
	fuzz_ioctl(o.fd, PPM_IOCTL_GET_CURRENT_TID, 0);
	p = fuzz_map(o.fd, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	if (p != MAP_FAILED)
		munmap(p, PAGE);
	p = fuzz_map(o.fd, 2 * f->dim, PROT_READ, MAP_SHARED, 0);
	/* Closed while still mapped: the mapping keeps the file. */
	close(o.fd);
	if (p != MAP_FAILED) {
		(void)((volatile uint8_t *)p)[0];
		munmap(p, 2 * f->dim);
	}
}

static void fuzz_opens(void)
{
	char path[32];

	/* Possible but offline CPUs have no ring. */
	for (int i = 0; i < g_n_possible; i++) {
		bool online = false;
		int fd;

		for (int j = 0; j < g_n_online; j++)
			online |= g_online[j] == g_possible[i];
		if (online)
			continue;
		snprintf(path, sizeof(path), "/dev/morix%d", g_possible[i]);
		fd = open(path, O_RDWR);
		atomic_fetch_add(&g_fuzz_opens, 1);
		if (fd >= 0) {
			fail("fuzzer: offline CPU %d's device opened", g_possible[i]);
			close(fd);
		}
	}
}

static void *fuzzer_main(void *arg)
{
	struct fuzz *f = arg;
	char path[32];
	int fds[MAX_CPUS];

	fuzz_setup(f);
	for (unsigned round = 0; !atomic_load(&g_stop); round++) {
		int n = 0, err = 0, again;

		f->dim = current_dim();
		pthread_rwlock_rdlock(&g_cpu_gate);
		for (; n < g_n_online; n++) {
			snprintf(path, sizeof(path), "/dev/morix%d", g_online[n]);
			fds[n] = open(path, O_RDWR);
			atomic_fetch_add(&g_fuzz_opens, 1);
			if (fds[n] < 0) {
				err = errno;
				break;
			}
		}
		if (err) {
			pthread_rwlock_unlock(&g_cpu_gate);
			for (int i = 0; i < n; i++)
				close(fds[i]);
			if (err != EBUSY)
				fail("fuzzer: open: errno %d", err);
			nap_us(5000);
			continue;
		}
		/* The same device twice for one consumer. */
		snprintf(path, sizeof(path), "/dev/morix%d", g_online[0]);
		again = open(path, O_RDWR);
		atomic_fetch_add(&g_fuzz_opens, 1);
		if (again >= 0) {
			fail("fuzzer: a consumer opened CPU %d's device twice", g_online[0]);
			close(again);
		}

		fuzz_codes(fds[round % (unsigned)n], f, round);
		fuzz_proclist(fds[0], f, round);
		fuzz_mmaps(fds[round % (unsigned)n], f);
		/* The ring of the CPU this thread runs on, most likely. */
		for (int i = 0; i < n; i++)
			if (g_online[i] == sched_getcpu())
				fuzz_tails(fds[i], f);
		fuzz_opens();
		pthread_rwlock_unlock(&g_cpu_gate);
		for (int i = 0; i < n; i++)
			close(fds[i]);
		if (round % 2 == 0)
			fuzz_orphan(f);
		atomic_fetch_add(&g_fuzz_rounds, 1);
		nap_us(20000);
	}
	return NULL;
}

/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* CPU hotplug */

static bool cpu_is(int cpu, const int *list, int n)
{
	for (int i = 0; i < n; i++)
		if (list[i] == cpu)
			return true;
	return false;
}

/* Writes 0 or 1 to a CPU's online file; 0 or the errno. */
static int set_online(int cpu, int on)
{
	char path[64];
	int fd, err = 0;

	snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/online", cpu);
	fd = open(path, O_WRONLY);
	if (fd < 0)
		return errno;
	if (write(fd, on ? "1" : "0", 1) != 1)
		err = errno;
	close(fd);
	return err;
}

/*
 * The CPUs it moves: the highest online one other than CPU 0 goes offline
 * and back, and the lowest possible one that is offline comes up and goes
 * down again. Each change lasts a little while the gate is held, then the
 * CPUs are as they were.
 */
static int g_hot_online = -1, g_hot_offline = -1;

static void hotplug_pick(void)
{
	for (int i = 0; i < g_n_online; i++)
		if (g_online[i] != 0)
			g_hot_online = g_online[i];
	for (int i = g_n_possible - 1; i >= 0; i--)
		if (!cpu_is(g_possible[i], g_online, g_n_online))
			g_hot_offline = g_possible[i];
}

static void *hotplug_main(void *arg)
{
	uint64_t seed = (uint64_t)(uintptr_t)arg | 1;

	t_doing = "hotplug";
	for (unsigned n = 0; !atomic_load(&g_stop); n++) {
		int cpu = n % 2 ? g_hot_offline : g_hot_online;
		int first = n % 2 ? 0 : 1; /* the state the program started with */
		int err;

		nap_us(200000 + rnd(&seed) % 300000);
		if (cpu < 0 || atomic_load(&g_stop))
			continue;
		pthread_rwlock_wrlock(&g_cpu_gate);
		err = set_online(cpu, !first);
		if (err == 0) {
			atomic_fetch_add(&g_hotplugs, 1);
			nap_us(50000 + rnd(&seed) % 150000);
			err = set_online(cpu, first);
			if (err)
				fail("hotplug: CPU %d does not go back %s: errno %d", cpu,
				     first ? "online" : "offline", err);
		} else {
			fail("hotplug: CPU %d does not go %s: errno %d", cpu, first ? "offline" : "online",
			     err);
		}
		pthread_rwlock_unlock(&g_cpu_gate);
		if (err)
			break;
	}
	return NULL;
}

/* ------------------------------------------------------------------------ */
/* Rounds */

#define MODULE_FILE "/morix.ko"

/*
 * Unloads the module and loads it again with the ring size it had. The last
 * close of a consumer frees it; a child that inherited a device keeps it
 * until it exits, so a busy module is retried for a while.
 */
static int reload_module(void)
{
	char params[64];
	int fd, tries;

	snprintf(params, sizeof(params), "g_buffer_bytes_dim=%zu", current_dim());
	for (tries = 0; syscall(SYS_delete_module, "morix", O_NONBLOCK) != 0; tries++) {
		if ((errno != EBUSY && errno != EAGAIN) || tries == 500) {
			fail("reload: the module does not unload: errno %d", errno);
			return -1;
		}
		nap_us(10000);
	}
	fd = open(MODULE_FILE, O_RDONLY | O_CLOEXEC);
	if (fd < 0 || syscall(SYS_finit_module, fd, params, 0) != 0) {
		fail("reload: %s does not load again (%s): errno %d", MODULE_FILE, params, errno);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	close(fd);
	atomic_fetch_add(&g_reloads, 1);
	return 0;
}

int main(int argc, char **argv)
{
	unsigned long seconds = 15, rounds = 2;
	pthread_t workers[MAX_CPUS], consumers[NUM_CONSUMERS], fuzzer, hotplugger;
	pthread_rwlockattr_t gate_attr;
	bool reload;
	static struct consumer cons[NUM_CONSUMERS];
	static struct fuzz fz;
	struct sigaction sa;
	uint64_t start;

	if (argc > 1) {
		char *end;

		seconds = strtoul(argv[1], &end, 10);
		if (*end || seconds == 0) {
			fprintf(stderr, "usage: %s [seconds [rounds]]\n", argv[0]);
			return 2;
		}
	}
	if (argc > 2) {
		char *end;

		rounds = strtoul(argv[2], &end, 10);
		if (*end || rounds == 0 || rounds > seconds) {
			fprintf(stderr, "usage: %s [seconds [rounds]]\n", argv[0]);
			return 2;
		}
	}
	/* Writers first: the hotplug thread must get its turn between opens. */
	pthread_rwlockattr_init(&gate_attr);
	pthread_rwlockattr_setkind_np(&gate_attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
	pthread_rwlock_init(&g_cpu_gate, &gate_attr);
	setvbuf(stdout, NULL, _IOLBF, 0);
	g_n_online = cpu_list("/sys/devices/system/cpu/online", g_online);
	g_n_possible = cpu_list("/sys/devices/system/cpu/possible", g_possible);
	if (g_n_online == 0 || g_n_possible < g_n_online) {
		printf("stress: FAIL cannot read the CPU lists\n");
		return 1;
	}
	if (current_dim() == 0) {
		printf("stress: FAIL the module's ring size is not in sysfs\n");
		return 1;
	}
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_usr1;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	sigaction(SIGUSR1, &sa, NULL);
	sa.sa_handler = NULL;
	sa.sa_sigaction = on_fault;
	sa.sa_flags = SA_SIGINFO;
	sigaction(SIGSEGV, &sa, NULL);
	sigaction(SIGBUS, &sa, NULL);

	hotplug_pick();
	reload = access(MODULE_FILE, R_OK) == 0;
	printf("stress: %lu s in %lu round(s) on %d online of %d possible CPUs, %d consumers, ring %zu bytes, hotplug of CPU %d and %d, %s\n",
	       seconds, rounds, g_n_online, g_n_possible, NUM_CONSUMERS, current_dim(), g_hot_online,
	       g_hot_offline, reload ? "reload between rounds" : "no " MODULE_FILE " to reload");
	start = now_ns();
	for (unsigned long round = 0; round < rounds; round++) {
		uint64_t round_start = now_ns();

		atomic_store(&g_stop, false);
		for (int i = 0; i < g_n_online; i++)
			if (pthread_create(&workers[i], NULL, worker_main, (void *)(intptr_t)g_online[i])) {
				printf("stress: FAIL cannot start the workers\n");
				return 1;
			}
		for (int i = 0; i < NUM_CONSUMERS; i++) {
			cons[i].id = i;
			if (round == 0)
				cons[i].seed = 0x9e3779b97f4a7c15ull * (uint64_t)(i + 1) ^ (uint64_t)start;
			if (pthread_create(&consumers[i], NULL, consumer_main, &cons[i])) {
				printf("stress: FAIL cannot start the consumers\n");
				return 1;
			}
		}
		if (round == 0)
			fz.seed = start | 1;
		if (pthread_create(&fuzzer, NULL, fuzzer_main, &fz) ||
		    pthread_create(&hotplugger, NULL, hotplug_main, (void *)(uintptr_t)(start + round))) {
			printf("stress: FAIL cannot start the fuzzer or the hotplug thread\n");
			return 1;
		}

		while (now_ns() - round_start < seconds * 1000000000ull / rounds)
			nap_us(100000);
		atomic_store(&g_stop, true);

		for (int i = 0; i < g_n_online; i++)
			pthread_join(workers[i], NULL);
		for (int i = 0; i < NUM_CONSUMERS; i++)
			pthread_join(consumers[i], NULL);
		pthread_join(fuzzer, NULL);
		pthread_join(hotplugger, NULL);
		if (reload && round + 1 < rounds && reload_module())
			break;
	}
	for (int c = 0; c < g_n_online; c++)
		for (int n = 0; n < 4; n++) {
			char path[64];

			snprintf(path, sizeof(path), "/tmp/stress.%d.%d", g_online[c], n);
			unlink(path);
		}

	{
		char line[1024];
		int len = 0;

		len += snprintf(line + len, sizeof(line) - (size_t)len, "stress: %.1f s rounds",
				(double)(now_ns() - start) / 1e9);
		for (int i = 0; i < NUM_CONSUMERS; i++)
			len += snprintf(line + len, sizeof(line) - (size_t)len, "%c%llu", i ? '/' : '=',
					cons[i].rounds);
		len += snprintf(line + len, sizeof(line) - (size_t)len, " records=%llu",
				g_totals.records);
		for (int i = 0; i < RING_INFO_NUM_COUNTERS; i++)
			len += snprintf(line + len, sizeof(line) - (size_t)len, " %s=%llu",
					g_counter_names[i], g_totals.counters[i]);
		len += snprintf(line + len, sizeof(line) - (size_t)len,
				" unaccounted_ev=%llu reconfigs=%llu open_retries=%llu hotplugs=%llu reloads=%llu worker_ops=%llu forks=%llu execs=%llu signals=%llu handled=%llu fuzz_rounds=%llu fuzz_ioctls=%llu fuzz_mmaps=%llu fuzz_opens=%llu failures=%d",
				g_totals.skipped, g_totals.reconfigs,
				(unsigned long long)atomic_load(&g_open_retries),
				(unsigned long long)atomic_load(&g_hotplugs),
				(unsigned long long)atomic_load(&g_reloads),
				(unsigned long long)atomic_load(&g_worker_ops),
				(unsigned long long)atomic_load(&g_forks),
				(unsigned long long)atomic_load(&g_execs),
				(unsigned long long)atomic_load(&g_signals_sent),
				(unsigned long long)atomic_load(&g_handled),
				(unsigned long long)atomic_load(&g_fuzz_rounds),
				(unsigned long long)atomic_load(&g_fuzz_ioctls),
				(unsigned long long)atomic_load(&g_fuzz_mmaps),
				(unsigned long long)atomic_load(&g_fuzz_opens), atomic_load(&g_failures));
		printf("%s\n", line);
	}
	/*
	 * A per-type counter moves when an event's filler runs out of room,
	 * not when the ring has less room than any record header: the large
	 * process snapshots meet that first, the small events seldom (the
	 * stand-in tests each counter). At least one must have moved.
	 */
	if (g_fill_ran) {
		char moved[512];
		int len = 0, any = 0;

		for (size_t i = 0; i < N_FILL_COUNTERS; i++) {
			len += snprintf(moved + len, sizeof(moved) - (size_t)len, " %s=%s",
					g_counter_names[k_fill_counters[i]], g_fill_moved[i] ? "moved" : "no");
			any |= g_fill_moved[i];
		}
		printf("stress: ring filled on purpose:%s\n", moved);
		if (!any)
			fail("a full ring moved no per-type loss counter");
	}
	if (atomic_load(&g_failures)) {
		printf("stress: failed\n");
		return 1;
	}
	printf("stress: ok\n");
	return 0;
}
