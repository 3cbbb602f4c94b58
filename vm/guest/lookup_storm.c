// SPDX-License-Identifier: GPL-2.0-only
/*
 * A storm in which the module's path lookups meet the kernel's writers of
 * the same names, for a bounded time (12 s, or the seconds given as the
 * first argument). The snapshots of fork and exec name the task's control
 * groups (the kernfs rename lock) and the program file and descriptors
 * name paths (the dcache rename lock): on PREEMPT_RT a sleeping lock that
 * a probe finds held ends in "BUG: scheduling while atomic", which the
 * lane's kernel-log checks fail on. All at once, on every online CPU:
 *
 *  - two workers per CPU, pinned to it, each in a control group four
 *    levels deep (cgroup2, mounted here when it is not, its controllers
 *    enabled down the tree) and in a group of a named cgroup v1 hierarchy,
 *    forking children that exec a copy of busybox's true and children that
 *    exit at once, and opening files of a directory whose files are being
 *    renamed;
 *  - a reader of /proc/self/cgroup per CPU, pinned, in the same groups;
 *  - renamers per CPU, pinned: cgroup v1 directories renamed back and
 *    forth (only v1 allows it; the kernfs rename lock is one for all
 *    hierarchies) and files of that directory renamed back and forth;
 *  - a real-time thread per CPU that wakes every few hundred microseconds
 *    and spins a little, so that a renamer is preempted inside its
 *    critical section (on PREEMPT_RT spinlock_t holders can be) and the
 *    lock stays held while the others come;
 *  - three consumers, each opening every online CPU's device, attaching
 *    every tracepoint, asking for every system call and draining its rings.
 *
 * Passes when every part did its work; what it proves is in the kernel log.
 * Prints one "lookup_storm:" line of figures.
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
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "uapi/morix_abi.h"

#define MAX_CPUS 16
#define NUM_CONSUMERS 3
#define WORKERS_PER_CPU 2
#define PAGE 4096ul

#define CG2 "/sys/fs/cgroup"
#define STORM_CG2 CG2 "/morix-storm"
#define CG1 "/tmp/morix-storm-v1"
#define FILES "/tmp/morix-storm-files"
#define PROGRAM FILES "/true"

/* What the processes of the storm count, in memory they all share. */
struct figures {
	atomic_bool stop;
	atomic_int failures;
	atomic_ullong forks, execs, opens, cgroup_reads;
	atomic_ullong kernfs_renames, file_renames, preemptions;
	atomic_ullong records;
};

static struct figures *g;
static int g_cpus[MAX_CPUS], g_ncpus;

static void fail(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	printf("lookup_storm: ");
	vprintf(fmt, ap);
	printf("\n");
	fflush(stdout);
	va_end(ap);
	atomic_fetch_add(&g->failures, 1);
}

static int online_cpus(void)
{
	char buf[128];
	int fd = open("/sys/devices/system/cpu/online", O_RDONLY);
	ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);
	char *p = buf;

	if (fd >= 0)
		close(fd);
	if (n <= 0)
		return -1;
	buf[n] = '\0';
	while (*p && *p != '\n') {
		char *end;
		long lo = strtol(p, &end, 10), hi = lo;

		if (end == p)
			return -1;
		if (*end == '-')
			hi = strtol(end + 1, &end, 10);
		for (long c = lo; c <= hi && g_ncpus < MAX_CPUS; c++)
			g_cpus[g_ncpus++] = (int)c;
		p = *end == ',' ? end + 1 : end;
	}
	return g_ncpus;
}

static void pin_to(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	if (sched_setaffinity(0, sizeof(set), &set))
		fail("pin to CPU %d: errno %d", cpu, errno);
}

static int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	int err = 0;

	if (fd < 0)
		return errno;
	if (write(fd, text, strlen(text)) < 0)
		err = errno;
	close(fd);
	return err;
}

static bool mounted(const char *dir, const char *type)
{
	char line[512], want[256];
	FILE *f = fopen("/proc/self/mounts", "r");
	bool found = false;

	if (!f)
		return false;
	snprintf(want, sizeof(want), " %s %s ", dir, type);
	while (!found && fgets(line, sizeof(line), f))
		found = strstr(line, want) != NULL;
	fclose(f);
	return found;
}

static void nap_us(long us)
{
	struct timespec ts = { us / 1000000, (us % 1000000) * 1000 };

	nanosleep(&ts, NULL);
}

static uint64_t now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + ts.tv_nsec;
}

/* ------------------------------------------------------------------------ */
/* The groups and files the storm lives in */

static bool g_mounted_cg2;

/* cgroup2 groups four levels deep, one leaf per CPU, controllers on. */
static void leaf_path(char *buf, size_t size, int cpu)
{
	snprintf(buf, size, STORM_CG2 "/n1/n2/n3/cpu%d", cpu);
}

/* Every controller the group has, for its children too (best effort). */
static void enable_controllers(const char *dir)
{
	char path[256], controllers[256] = "", one[64];
	int fd;
	ssize_t n;

	snprintf(path, sizeof(path), "%s/cgroup.controllers", dir);
	fd = open(path, O_RDONLY);
	if (fd < 0)
		return;
	n = read(fd, controllers, sizeof(controllers) - 1);
	close(fd);
	if (n <= 0)
		return;
	controllers[n] = '\0';
	snprintf(path, sizeof(path), "%s/cgroup.subtree_control", dir);
	for (char *save, *c = strtok_r(controllers, " \n", &save); c; c = strtok_r(NULL, " \n", &save)) {
		snprintf(one, sizeof(one), "+%s", c);
		write_text(path, one);
	}
}

/* A group whose last task has just been reaped may be busy a moment more. */
static int remove_dir(const char *path)
{
	for (int tries = 0; tries < 100; tries++) {
		if (!rmdir(path) || errno == ENOENT)
			return 0;
		if (errno != EBUSY)
			break;
		nap_us(10000);
	}
	return errno;
}

static void v1_dir(char *buf, size_t size, int cpu, bool renamed)
{
	snprintf(buf, size, CG1 "/g%d%s", cpu, renamed ? "-renamed" : "");
}

static void file_path(char *buf, size_t size, int cpu, bool renamed)
{
	snprintf(buf, size, FILES "/f%d%s", cpu, renamed ? "-renamed" : "");
}

static int copy_file(const char *from, const char *to)
{
	char buf[65536];
	int in = open(from, O_RDONLY), out;
	ssize_t n;

	if (in < 0)
		return errno;
	out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0755);
	if (out < 0) {
		close(in);
		return errno;
	}
	while ((n = read(in, buf, sizeof(buf))) > 0)
		if (write(out, buf, (size_t)n) != n) {
			n = -1;
			break;
		}
	close(in);
	close(out);
	return n < 0 ? EIO : 0;
}

static bool set_up(void)
{
	char path[256];
	const char *levels[] = { STORM_CG2, STORM_CG2 "/n1", STORM_CG2 "/n1/n2",
				 STORM_CG2 "/n1/n2/n3" };

	if (!mounted(CG2, "cgroup2")) {
		mkdir(CG2, 0755);
		if (mount("cgroup2", CG2, "cgroup2", 0, NULL)) {
			fail("mount cgroup2 on " CG2 ": errno %d", errno);
			return false;
		}
		g_mounted_cg2 = true;
	}
	enable_controllers(CG2);
	for (size_t i = 0; i < sizeof(levels) / sizeof(levels[0]); i++) {
		if (mkdir(levels[i], 0755) && errno != EEXIST) {
			fail("mkdir %s: errno %d", levels[i], errno);
			return false;
		}
		enable_controllers(levels[i]);
	}
	for (int i = 0; i < g_ncpus; i++) {
		leaf_path(path, sizeof(path), g_cpus[i]);
		if (mkdir(path, 0755) && errno != EEXIST) {
			fail("mkdir %s: errno %d", path, errno);
			return false;
		}
	}

	/* A named v1 hierarchy without controllers: its directories rename. */
	mkdir(CG1, 0755);
	if (mount("cgroup", CG1, "cgroup", 0, "none,name=morix-storm")) {
		fail("mount a named cgroup v1 hierarchy on " CG1 ": errno %d", errno);
		return false;
	}
	for (int i = 0; i < g_ncpus; i++) {
		v1_dir(path, sizeof(path), g_cpus[i], false);
		if (mkdir(path, 0755)) {
			fail("mkdir %s: errno %d", path, errno);
			return false;
		}
	}

	if (mkdir(FILES, 0755) && errno != EEXIST) {
		fail("mkdir " FILES ": errno %d", errno);
		return false;
	}
	if (copy_file("/bin/busybox", PROGRAM)) {
		fail("copy /bin/busybox to " PROGRAM);
		return false;
	}
	for (int i = 0; i < g_ncpus; i++) {
		int fd;

		file_path(path, sizeof(path), g_cpus[i], false);
		fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0) {
			fail("create %s: errno %d", path, errno);
			return false;
		}
		close(fd);
	}
	return true;
}

static void tear_down(void)
{
	char path[256];

	for (int i = 0; i < g_ncpus; i++) {
		v1_dir(path, sizeof(path), g_cpus[i], false);
		if (remove_dir(path))
			fail("rmdir %s: errno %d", path, errno);
		file_path(path, sizeof(path), g_cpus[i], false);
		unlink(path);
		file_path(path, sizeof(path), g_cpus[i], true);
		unlink(path);
		leaf_path(path, sizeof(path), g_cpus[i]);
		if (remove_dir(path))
			fail("rmdir %s: errno %d", path, errno);
	}
	if (umount(CG1))
		fail("umount " CG1 ": errno %d", errno);
	rmdir(CG1);
	unlink(PROGRAM);
	rmdir(FILES);
	rmdir(STORM_CG2 "/n1/n2/n3");
	rmdir(STORM_CG2 "/n1/n2");
	rmdir(STORM_CG2 "/n1");
	if (remove_dir(STORM_CG2))
		fail("rmdir " STORM_CG2 ": errno %d", errno);
	if (g_mounted_cg2 && umount(CG2))
		fail("umount " CG2 ": errno %d", errno);
}

/* ------------------------------------------------------------------------ */
/* Worker processes: fork, exec, open, read /proc/self/cgroup */

/* Moves the calling process into CPU cpu's groups and onto that CPU. */
static void join(int cpu)
{
	char path[256];
	int err;

	pin_to(cpu);
	leaf_path(path, sizeof(path), cpu);
	strcat(path, "/cgroup.procs");
	if ((err = write_text(path, "0")))
		fail("join %s: errno %d", path, err);
	v1_dir(path, sizeof(path), cpu, false);
	strcat(path, "/cgroup.procs");
	if ((err = write_text(path, "0")))
		fail("join %s: errno %d", path, err);
}

static void open_one(int cpu)
{
	char path[256];
	int fd;

	/* One of the two names is there, unless a rename is under way. */
	for (int renamed = 0; renamed < 2; renamed++) {
		file_path(path, sizeof(path), cpu, renamed);
		fd = open(path, O_RDONLY);
		if (fd >= 0) {
			close(fd);
			atomic_fetch_add(&g->opens, 1);
			return;
		}
	}
}

static void fork_once(bool exec)
{
	static char *const argv[] = { "true", NULL };
	static char *const envp[] = { "PATH=/bin", NULL };
	int status;
	pid_t pid = fork();

	if (pid < 0) {
		if (errno != EAGAIN)
			fail("fork: errno %d", errno);
		return;
	}
	if (pid == 0) {
		if (exec)
			execve(PROGRAM, argv, envp);
		_exit(exec ? 127 : 0);
	}
	atomic_fetch_add(&g->forks, 1);
	if (waitpid(pid, &status, 0) != pid) {
		fail("waitpid: errno %d", errno);
		return;
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		fail("child (%s) ended with status 0x%x", exec ? "exec" : "exit", status);
	else if (exec)
		atomic_fetch_add(&g->execs, 1);
}

static void fork_worker(int cpu, unsigned n)
{
	while (!atomic_load(&g->stop)) {
		fork_once(n % 2 == 0);
		open_one(cpu);
		n++;
	}
}

static void cgroup_reader(void)
{
	char buf[4096];

	while (!atomic_load(&g->stop)) {
		int fd = open("/proc/self/cgroup", O_RDONLY);
		ssize_t n;

		if (fd < 0) {
			fail("open /proc/self/cgroup: errno %d", errno);
			return;
		}
		n = read(fd, buf, sizeof(buf));
		close(fd);
		if (n <= 0 || !memchr(buf, '/', (size_t)n)) {
			fail("read /proc/self/cgroup: %zd", n);
			return;
		}
		atomic_fetch_add(&g->cgroup_reads, 1);
	}
}

/* ------------------------------------------------------------------------ */
/* Threads of the storm process: renamers, preempters, consumers */

/*
 * The renamers run below the others: they hold the locks often enough, and
 * the forks and execs that meet them must not starve.
 */
static void renamer_start(int cpu)
{
	pin_to(cpu);
	setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 5);
}

static void *kernfs_renamer(void *arg)
{
	int cpu = (int)(intptr_t)arg;
	char a[256], b[256];
	bool renamed = false;

	renamer_start(cpu);
	v1_dir(a, sizeof(a), cpu, false);
	v1_dir(b, sizeof(b), cpu, true);
	while (!atomic_load(&g->stop)) {
		if (rename(renamed ? b : a, renamed ? a : b)) {
			fail("rename %s: errno %d", renamed ? b : a, errno);
			break;
		}
		renamed = !renamed;
		atomic_fetch_add(&g->kernfs_renames, 1);
	}
	if (renamed && rename(b, a))
		fail("rename %s back: errno %d", b, errno);
	return NULL;
}

static void *file_renamer(void *arg)
{
	int cpu = (int)(intptr_t)arg;
	char a[256], b[256];
	bool renamed = false;

	renamer_start(cpu);
	file_path(a, sizeof(a), cpu, false);
	file_path(b, sizeof(b), cpu, true);
	while (!atomic_load(&g->stop)) {
		if (rename(renamed ? b : a, renamed ? a : b)) {
			fail("rename %s: errno %d", renamed ? b : a, errno);
			break;
		}
		renamed = !renamed;
		atomic_fetch_add(&g->file_renames, 1);
	}
	return NULL;
}

/* Wakes every 400 us at real-time priority and spins for 100 us. */
static void *preempter(void *arg)
{
	int cpu = (int)(intptr_t)arg;
	struct sched_param sp = { .sched_priority = 10 };

	pin_to(cpu);
	if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp)) {
		fail("SCHED_FIFO on CPU %d refused", cpu);
		return NULL;
	}
	while (!atomic_load(&g->stop)) {
		uint64_t until;

		nap_us(400);
		until = now_ns() + 100000;
		while (now_ns() < until)
			;
		atomic_fetch_add(&g->preemptions, 1);
	}
	return NULL;
}

struct consumer {
	int id;
	int fds[MAX_CPUS];
	struct ring_info *info[MAX_CPUS];
	void *data[MAX_CPUS];
	size_t dim;
	atomic_bool ready;
};

static size_t current_dim(void)
{
	char buf[32] = "";
	int fd = open("/sys/module/morix/parameters/g_buffer_bytes_dim", O_RDONLY);
	ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);

	if (fd >= 0)
		close(fd);
	return n > 0 ? strtoul(buf, NULL, 10) : 0;
}

static bool consumer_open(struct consumer *c)
{
	char path[32];

	c->dim = current_dim();
	if (c->dim < 2 * PAGE) {
		fail("consumer %d: ring size %zu", c->id, c->dim);
		return false;
	}
	for (int i = 0; i < g_ncpus; i++) {
		snprintf(path, sizeof(path), "/dev/morix%d", g_cpus[i]);
		c->fds[i] = open(path, O_RDWR | O_CLOEXEC);
		if (c->fds[i] < 0) {
			fail("consumer %d: open %s: errno %d", c->id, path, errno);
			return false;
		}
		c->info[i] = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, c->fds[i], 0);
		c->data[i] = mmap(NULL, 2 * c->dim, PROT_READ, MAP_SHARED, c->fds[i], 0);
		if (c->info[i] == MAP_FAILED || c->data[i] == MAP_FAILED) {
			fail("consumer %d: map CPU %d: errno %d", c->id, g_cpus[i], errno);
			return false;
		}
	}
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		if (ioctl(c->fds[0], PPM_IOCTL_ENABLE_SYSCALL, nr)) {
			fail("consumer %d: enable system call %u: errno %d", c->id, nr, errno);
			return false;
		}
	for (unsigned tp = 0; tp < TP_NUM_NAMED; tp++)
		if (ioctl(c->fds[0], PPM_IOCTL_ENABLE_TP, tp)) {
			fail("consumer %d: enable tracepoint %u: errno %d", c->id, tp, errno);
			return false;
		}
	return true;
}

static void consumer_close(struct consumer *c)
{
	for (int i = 0; i < g_ncpus; i++) {
		if (c->data[i] && c->data[i] != MAP_FAILED)
			munmap(c->data[i], 2 * c->dim);
		if (c->info[i] && c->info[i] != MAP_FAILED)
			munmap(c->info[i], PAGE);
		if (c->fds[i] > 0)
			close(c->fds[i]);
	}
}

static void *consumer_main(void *arg)
{
	struct consumer *c = arg;
	bool ok = consumer_open(c);

	atomic_store(&c->ready, true);
	while (ok && !atomic_load(&g->stop)) {
		for (int i = 0; i < g_ncpus; i++) {
			uint32_t head = __atomic_load_n(&c->info[i]->head, __ATOMIC_ACQUIRE);
			uint32_t tail = c->info[i]->tail;

			if (head != tail)
				atomic_fetch_add(&g->records, 1);
			__atomic_store_n(&c->info[i]->tail, head, __ATOMIC_RELEASE);
		}
		nap_us(1000);
	}
	consumer_close(c);
	return NULL;
}

/* ------------------------------------------------------------------------ */

int main(int argc, char **argv)
{
	int seconds = argc > 1 ? atoi(argv[1]) : 12;
	pid_t pids[MAX_CPUS * (WORKERS_PER_CPU + 1)];
	int npids = 0, start[2];
	pthread_t threads[MAX_CPUS * 3 + NUM_CONSUMERS];
	int nthreads = 0;
	struct consumer consumers[NUM_CONSUMERS];
	char go;

	setvbuf(stdout, NULL, _IOLBF, 0);
	g = mmap(NULL, sizeof(*g), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (g == MAP_FAILED) {
		printf("lookup_storm: shared figures: errno %d\n", errno);
		return 1;
	}
	if (seconds <= 0 || online_cpus() <= 0) {
		printf("lookup_storm: usage: lookup_storm [seconds], with CPUs online\n");
		return 1;
	}
	if (!set_up()) {
		tear_down();
		return 1;
	}

	/* Worker processes first: no thread and no device file to inherit. */
	if (pipe(start)) {
		fail("pipe: errno %d", errno);
		return 1;
	}
	for (int i = 0; i < g_ncpus; i++) {
		for (int w = 0; w <= WORKERS_PER_CPU; w++) {
			pid_t pid = fork();

			if (pid < 0) {
				fail("fork worker: errno %d", errno);
				break;
			}
			if (pid == 0) {
				close(start[1]);
				/* Before the renamers start. */
				join(g_cpus[i]);
				if (read(start[0], &go, 1) != 0)
					_exit(1);
				if (w < WORKERS_PER_CPU)
					fork_worker(g_cpus[i], (unsigned)w);
				else
					cgroup_reader();
				_exit(0);
			}
			pids[npids++] = pid;
		}
	}
	close(start[0]);

	memset(consumers, 0, sizeof(consumers));
	for (int i = 0; i < NUM_CONSUMERS; i++) {
		consumers[i].id = i;
		pthread_create(&threads[nthreads++], NULL, consumer_main, &consumers[i]);
	}
	for (int i = 0; i < NUM_CONSUMERS; i++)
		while (!atomic_load(&consumers[i].ready))
			nap_us(1000);

	/* Every part at once, from here for the given time. */
	close(start[1]);
	for (int i = 0; i < g_ncpus; i++) {
		void *cpu = (void *)(intptr_t)g_cpus[i];

		pthread_create(&threads[nthreads++], NULL, kernfs_renamer, cpu);
		pthread_create(&threads[nthreads++], NULL, file_renamer, cpu);
		pthread_create(&threads[nthreads++], NULL, preempter, cpu);
	}
	for (int s = 0; s < seconds && !atomic_load(&g->failures); s++)
		sleep(1);
	atomic_store(&g->stop, true);

	for (int i = 0; i < npids; i++) {
		int status;

		if (waitpid(pids[i], &status, 0) != pids[i])
			fail("waitpid worker: errno %d", errno);
		else if (!WIFEXITED(status) || WEXITSTATUS(status))
			fail("worker ended with status 0x%x", status);
	}
	for (int i = 0; i < nthreads; i++)
		pthread_join(threads[i], NULL);
	tear_down();

	printf("lookup_storm: %d s on %d CPUs: %llu forks, %llu execs, %llu opens, %llu cgroup reads, %llu cgroup renames, %llu file renames, %llu preemptions, %llu drains with records, %d failures\n",
	       seconds, g_ncpus, (unsigned long long)g->forks, (unsigned long long)g->execs,
	       (unsigned long long)g->opens, (unsigned long long)g->cgroup_reads,
	       (unsigned long long)g->kernfs_renames, (unsigned long long)g->file_renames,
	       (unsigned long long)g->preemptions, (unsigned long long)g->records,
	       atomic_load(&g->failures));
	if (!g->forks || !g->execs || !g->opens || !g->cgroup_reads || !g->kernfs_renames ||
	    !g->file_renames || !g->preemptions || !g->records)
		fail("a part of the storm did no work");
	return atomic_load(&g->failures) ? 1 : 0;
}
