/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The consumer side of bench/vm-syscall-cost: a storm of getppid calls on
 * every online CPU against one morixdump writing a capture file (tmpfs),
 * at growing rates. Part of syscall_cost.c (included after its helpers).
 *
 * Each level runs one storm process pinned to each online CPU for
 * STORM_NS of guest time; each calls getppid, then spins `spin` rounds of
 * an empty loop, until its time is up, and reports its calls. morixdump
 * (`-w FILE`, every call, sys_enter and sys_exit: its defaults) runs
 * unpinned, from before the storm until a SIGINT after it, and prints what
 * it wrote and lost. Its own CPU time is the first field of its
 * /proc/PID/schedstat, read while it is a zombie: under -icount shift=0,
 * nanoseconds of guest time are instructions, so that figure divided by
 * the records it wrote is its instructions per event. Printed per level:
 *   BENCH storm spin=S calls=N written=W lost=L drained_per_s=D
 *         morixdump_instructions_per_event=I
 * with D the records written per second of the storm's guest time.
 */
#include <signal.h>

#define STORM_NS 1000000000ull
static const int g_storm_spins[] = { 20000, 5000, 2000, 1000, 500, 250, 100, 0 };
#define N_STORM_LEVELS (sizeof(g_storm_spins) / sizeof(g_storm_spins[0]))

static pid_t storm_child(int cpu, int spin, int fd)
{
	pid_t pid = fork();

	if (pid < 0)
		fail("fork failed (errno %d)", errno);
	if (pid == 0) {
		unsigned long long end, calls = 0;

		pin(cpu);
		end = now_ns() + STORM_NS;
		while (now_ns() < end) {
			syscall(SYS_getppid);
			calls++;
			for (volatile int i = 0; i < spin; i++)
				;
		}
		if (write(fd, &calls, sizeof(calls)) != sizeof(calls))
			_exit(1);
		_exit(0);
	}
	return pid;
}

static void storm_level(const char *morixdump, int spin)
{
	int online[MAX_CPUS], errpipe[2], callpipe[2], status;
	unsigned long long calls = 0, written = 0, lost = 0, ns = 0;
	char out[1024] = "", path[64], stat[128];
	pid_t dump, kids[MAX_CPUS];
	size_t len = 0;
	ssize_t got;
	int n = 0;
	siginfo_t si;

	if (online_cpus(online) <= 0)
		fail("cannot read the online CPUs");
	if (pipe(errpipe) || pipe(callpipe))
		fail("pipe failed (errno %d)", errno);
	unlink("/tmp/storm.cap");
	fflush(stdout);
	dump = fork();
	if (dump < 0)
		fail("fork failed (errno %d)", errno);
	if (dump == 0) {
		cpu_set_t all;

		CPU_ZERO(&all);
		for (int c = 0; c < MAX_CPUS; c++)
			if (online[c])
				CPU_SET(c, &all);
		sched_setaffinity(0, sizeof(all), &all);
		dup2(errpipe[1], 2);
		dup2(errpipe[1], 1);
		close(errpipe[0]);
		close(errpipe[1]);
		execl(morixdump, morixdump, "-w", "/tmp/storm.cap", (char *)NULL);
		_exit(127);
	}
	close(errpipe[1]);
	/* Its devices open and rings mapped before the storm starts. */
	usleep(300000);
	for (int c = 0; c < MAX_CPUS; c++)
		if (online[c])
			kids[n++] = storm_child(c, spin, callpipe[1]);
	close(callpipe[1]);
	for (int i = 0; i < n; i++) {
		unsigned long long x;

		if (waitpid(kids[i], &status, 0) != kids[i] || status)
			fail("a storm process failed (status %#x)", status);
		if (read(callpipe[0], &x, sizeof(x)) != sizeof(x))
			fail("a storm process did not report its calls");
		calls += x;
	}
	close(callpipe[0]);
	/* What is left in the rings, then the end of the capture. */
	usleep(300000);
	kill(dump, SIGINT);
	while (len + 1 < sizeof(out) && (got = read(errpipe[0], out + len, sizeof(out) - 1 - len)) > 0)
		len += got;
	out[len] = 0;
	close(errpipe[0]);
	if (waitid(P_PID, dump, &si, WEXITED | WNOWAIT))
		fail("waitid failed (errno %d)", errno);
	snprintf(path, sizeof(path), "/proc/%d/schedstat", (int)dump);
	if (!read_file(path, stat, sizeof(stat)))
		ns = strtoull(stat, NULL, 10);
	if (waitpid(dump, &status, 0) != dump || !WIFEXITED(status) || WEXITSTATUS(status))
		fail("morixdump failed (status %#x): %s", status, out);
	{
		const char *p = strstr(out, "morixdump: ");

		if (!p || sscanf(p, "morixdump: %llu events written, %llu lost", &written, &lost) < 1)
			fail("unexpected end of morixdump: '%s'", out);
	}
	printf("syscall_cost: storm spin=%d: %s", spin, out);
	printf("BENCH storm spin=%d calls=%llu written=%llu lost=%llu drained_per_s=%.0f morixdump_instructions_per_event=%.0f\n",
	       spin, calls, written, lost, written * 1e9 / STORM_NS,
	       written ? (double)ns / written : 0);
	fflush(stdout);
}

static void storm(void)
{
	char morixdump[PATH_MAX + 16];
	struct stat st;

	snprintf(morixdump, sizeof(morixdump), "%s/morixdump", g_dir);
	if (stat(morixdump, &st)) {
		printf("syscall_cost: no morixdump: no storm\n");
		return;
	}
	for (size_t i = 0; i < N_STORM_LEVELS; i++)
		storm_level(morixdump, g_storm_spins[i]);
}
