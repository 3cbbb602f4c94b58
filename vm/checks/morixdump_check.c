// SPDX-License-Identifier: GPL-2.0-only
/*
 * morixdump against the real module: JSON lines of a followed command's
 * getuid calls, a capture file written with -w and read back with -r, the
 * ends of a capture (SIGINT, -d), capture settings the module takes or
 * refuses, a write's data as the snapshot length cut it, the exit code of a module serving its maximum of consumers,
 * -y on a file, a pipe and a TCP connection over loopback, and a followed
 * command's start as it would be without morixdump, and calls without
 * events of their own with their arguments and results.
 * Run as "morixdump_check" (the check), "morixdump_check --accounting" (the
 * accounting check alone, after the module's reload with a small ring),
 * "morixdump_check --child" or "--burst N" (followed workloads: getuid calls),
 * "morixdump_check --write" (a followed write of 300 bytes), "--say" (a line
 * on standard output, then getuid calls), "--fork" (getuid calls in a child
 * it waits for, and in itself) and "--open" (an openat that succeeds and
 * one that fails), for the strace-style options, "--fds" (a file, a pipe and
 * a TCP connection) and "--state FILE" (its descriptors, signal state and
 * environment written to FILE), "--raw" (wait4 of no child, getrandom,
 * umask, calls without events of their own).
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CHILD_CALLS 5
#define DUMP "/tests/bin/morixdump --color=never"
#define SELF "/tests/bin/morixdump_check --child"
#define WRITER "/tests/bin/morixdump_check --write"
#define SAY "/tests/bin/morixdump_check --say"
#define FORKER "/tests/bin/morixdump_check --fork"
#define OPENER "/tests/bin/morixdump_check --open"
#define RAW "/tests/bin/morixdump_check --raw"
#define MISSING "/nonexistent-morix"
#define FDS "/tests/bin/morixdump_check --fds"
#define FD_FILE "/tmp/fd-file"
#define FD_PORT 8089
/* 34-byte records: about 1.2 times the ring of 8 MiB the module gives by default. */
#define BURST_CALLS 300000
#define BURST "/tests/bin/morixdump_check --burst 300000"

static int fails;

#define CHECK(cond, ...)                                                  \
	do {                                                              \
		if (!(cond)) {                                            \
			fails++;                                          \
			printf("morixdump_check: FAIL line %d: ", __LINE__); \
			printf(__VA_ARGS__);                              \
			printf("\n");                                     \
		}                                                         \
	} while (0)

/* Runs cmd; counts output lines containing every needle; returns exit status. */
static int run_count(const char *cmd, const char *const *needles, int *matched, int *lines)
{
	char buf[8192];
	FILE *p = popen(cmd, "r");
	int status;

	*matched = *lines = 0;
	if (!p)
		return -1;
	while (fgets(buf, sizeof(buf), p)) {
		int all = 1;

		(*lines)++;
		for (const char *const *n = needles; *n; n++)
			all &= strstr(buf, *n) != NULL;
		*matched += all;
		if (*lines <= 3)
			printf("morixdump_check: | %s", buf);
	}
	status = pclose(p);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

/* Starts morixdump with args (a NULL-ended list), output to out and err. */
static pid_t start_dump(const char *const *args, const char *out, const char *err)
{
	const char *argv[16] = { "/tests/bin/morixdump", "--color=never" };
	pid_t pid;
	int n = 2;

	while (*args && n < 15)
		argv[n++] = *args++;
	argv[n] = NULL;
	pid = fork();
	if (pid == 0) {
		int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);

		if (o < 0 || e < 0)
			_exit(126);
		dup2(o, 1);
		dup2(e, 2);
		execv(argv[0], (char *const *)argv);
		_exit(127);
	}
	return pid;
}

static int exit_status(pid_t pid)
{
	int status;

	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Lines of the file containing needle. */
static int count_in(const char *path, const char *needle)
{
	char buf[8192];
	FILE *f = fopen(path, "r");
	int n = 0;

	if (!f)
		return -1;
	while (fgets(buf, sizeof(buf), f))
		n += strstr(buf, needle) != NULL;
	fclose(f);
	return n;
}

/*
 * The capture file names the machine it was made on: after the driver
 * version text (its length at offset 36), arm64's ELF machine number, 183.
 */
static void check_file_processor(const char *path)
{
	unsigned char h[4096];
	FILE *f = fopen(path, "rb");
	size_t got = f ? fread(h, 1, sizeof(h), f) : 0;
	size_t text;

	if (f)
		fclose(f);
	CHECK(got >= 40, "capture file header of %zu bytes", got);
	if (got < 40)
		return;
	text = h[36] | (size_t)h[37] << 8;
	CHECK(got >= 40 + text, "capture file header cut at %zu bytes", got);
	if (got < 40 + text)
		return;
	CHECK((h[38 + text] | h[39 + text] << 8) == 183,
	      "capture file made here names processor %d, not arm64's 183",
	      h[38 + text] | h[39 + text] << 8);
}

/* SIGINT ends a capture with exit code 0, the events so far and the loss summary. */
static void check_interrupt(void)
{
	static const char *const args[] = { "-j", "-e", "getuid", NULL };
	char tid[48];
	pid_t dump = start_dump(args, "/tmp/int.out", "/tmp/int.err");
	int rc;

	sleep(1); /* set up by then */
	for (int i = 0; i < CHILD_CALLS; i++)
		syscall(SYS_getuid);
	usleep(300 * 1000);
	kill(dump, SIGINT);
	rc = exit_status(dump);
	CHECK(rc == 0, "morixdump after SIGINT exited with %d", rc);
	snprintf(tid, sizeof(tid), "\"tid\":%d,", (int)getpid());
	rc = count_in("/tmp/int.out", tid);
	CHECK(rc == CHILD_CALLS, "%d getuid lines of the check's thread before SIGINT, not %d", rc,
	      CHILD_CALLS);
	rc = count_in("/tmp/int.err", "events shown");
	CHECK(rc == 1, "%d loss summaries after SIGINT", rc);
}

/*
 * Every call is accounted for: each call of a burst of getuid calls is
 * either shown or counted as lost, to the last one. With the default ring
 * morixdump keeps up; after the reload with a ring of 64 KiB
 * ("--accounting", MORIX_LOADED_DIM set) the burst stops morixdump, its
 * parent, while it runs, so that calls must be lost as well.
 */
static void check_accounting(int small_ring)
{
	char buf[512];
	long shown = -1, lost = -1;
	/* Only system-call exits: process exits have no filler yet and count as lost. */
	FILE *p = popen(small_ring ? DUMP " -c -e getuid --tracepoints sys_exit -- " BURST " --stop-parent 2>&1"
			      : DUMP " -c -e getuid --tracepoints sys_exit -- " BURST " 2>&1",
			"r");
	int status;

	if (!p) {
		CHECK(0, "popen failed");
		return;
	}
	while (fgets(buf, sizeof(buf), p))
		if (strstr(buf, "events shown"))
			sscanf(buf, "morixdump: %ld events shown, %ld lost", &shown, &lost);
	status = pclose(p);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the burst's morixdump ended with %d",
	      status);
	printf("morixdump_check: burst of %d calls: %ld shown, %ld lost\n", BURST_CALLS, shown, lost);
	CHECK(shown >= 0 && lost >= 0 && shown + lost == BURST_CALLS,
	      "%ld shown + %ld lost of a burst of %d calls", shown, lost, BURST_CALLS);
	if (small_ring)
		CHECK(lost > 0 && shown > 0, "a ring of 64 KiB lost %ld of the burst", lost);
}

/* -p shows the process's calls and its exit, and ends when it does. */
static void check_pid(void)
{
	char pid_text[24], tid[48];
	const char *args[] = { "-j", "-e", "getuid", "-p", pid_text, NULL };
	pid_t target = fork();
	pid_t dump;
	int rc;

	if (target == 0) {
		usleep(1500 * 1000); /* morixdump is set up by then */
		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		usleep(200 * 1000);
		_exit(0);
	}
	snprintf(pid_text, sizeof(pid_text), "%d", (int)target);
	dump = start_dump(args, "/tmp/pid.out", "/tmp/pid.err");
	rc = exit_status(dump);
	CHECK(rc == 0, "morixdump -p exited with %d", rc);
	waitpid(target, NULL, 0);
	snprintf(tid, sizeof(tid), "\"tid\":%d,", (int)target);
	/* Its calls, and its exit (-e leaves events other than calls alone). */
	rc = count_in("/tmp/pid.out", tid);
	CHECK(rc == CHILD_CALLS + 1, "%d lines of the -p process, not %d", rc, CHILD_CALLS + 1);
	rc = count_in("/tmp/pid.out", "\"name\":\"procexit\"");
	CHECK(rc == 1, "%d exits of the -p process", rc);
	rc = count_in("/tmp/pid.err", "has ended");
	CHECK(rc == 1, "%d notes of the process's end", rc);
}

/* -d ends a capture on time; settings the module refuses are usage errors. */
static void check_duration_and_settings(void)
{
	struct {
		const char *args[8];
		int rc;
	} cases[] = {
		{ { "-d", "1", "-e", "getuid", NULL }, 0 },
		{ { "-d", "1", "--sampling", "4", NULL }, 0 },
		{ { "-d", "1", "-s", "4096", "--dynamic-snaplen", NULL }, 0 },
		{ { "-d", "1", "-s", "70000", NULL }, 2 },
		{ { "-d", "1", "--sampling", "3", NULL }, 2 },
	};

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		double start = now();
		pid_t dump = start_dump(cases[i].args, "/dev/null", "/tmp/d.err");
		int rc = exit_status(dump);
		double took = now() - start;

		CHECK(rc == cases[i].rc, "%s %s %s: exit %d, not %d", cases[i].args[0],
		      cases[i].args[1], cases[i].args[2], rc, cases[i].rc);
		if (cases[i].rc == 0)
			CHECK(took >= 1.0, "-d 1 ended after %.2f s", took);
	}
}

/*
 * -s: the data of a followed command's write of 300 bytes, escaped, cut to
 * the snapshot length and marked where cut.
 */
static void check_snaplen(void)
{
	static const char *const cut[] = { "write(data=\"GET /x HTTP/1.1\\r\\nzzz",
					   "zz\"..., fd=", ", size=300) = 300", NULL };
	static const char *const whole[] = { "write(data=\"GET /x HTTP/1.1\\r\\nzzz",
					     "zz\", fd=", ", size=300) = 300", NULL };
	static const char *const none[] = { "write(data=<empty>, fd=", ", size=300) = 300", NULL };
	struct {
		const char *cmd;
		const char *const *needles;
	} cases[] = {
		{ DUMP " -e write -- " WRITER, cut },
		{ DUMP " -s 40 -e write -- " WRITER, cut },
		{ DUMP " -s 300 -e write -- " WRITER, whole },
		{ DUMP " -s 0 -e write -- " WRITER, none },
	};
	int matched, lines, rc;

	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		rc = run_count(cases[i].cmd, cases[i].needles, &matched, &lines);
		CHECK(rc == 0, "%s: exit %d", cases[i].cmd, rc);
		CHECK(matched == 1, "%s: %d of %d lines the write as cut", cases[i].cmd, matched,
		      lines);
	}
}

/* The consumers the module serves (5 by default) all held: exit code 8. */
static void check_max_consumers(void)
{
	static const char *const hold[] = { "-d", "4", "-e", "getuid", NULL };
	static const char *const one[] = { "-n", "1", NULL };
	pid_t holders[5];
	int rc;

	for (int i = 0; i < 5; i++)
		holders[i] = start_dump(hold, "/dev/null", "/dev/null");
	sleep(2);
	rc = exit_status(start_dump(one, "/dev/null", "/tmp/max.err"));
	CHECK(rc == 8, "a sixth consumer exited with %d", rc);
	rc = count_in("/tmp/max.err", "maximum consumers reached");
	CHECK(rc == 1, "%d messages of the maximum", rc);
	for (int i = 0; i < 5; i++) {
		rc = exit_status(holders[i]);
		CHECK(rc == 0, "holder %d exited with %d", i, rc);
	}
}

/* Reads the whole of path into buf (NUL-ended); the bytes read, -1 if none. */
static long slurp(const char *path, char *buf, size_t size)
{
	FILE *f = fopen(path, "r");
	size_t n;

	if (!f)
		return -1;
	n = fread(buf, 1, size - 1, f);
	buf[n] = '\0';
	fclose(f);
	return (long)n;
}

/*
 * -o: the lines to the file, the command's own output alone on standard
 * output; -ff -o: a file per thread of the followed tree.
 */
static void check_output_files(void)
{
	char buf[8192], path[300];
	FILE *p = popen(DUMP " -o /tmp/o.txt -e getuid -- " SAY " 2>/dev/null", "r");
	int lines = 0, files = 0, status;
	DIR *d;
	struct dirent *e;

	if (!p) {
		CHECK(0, "popen failed");
		return;
	}
	while (fgets(buf, sizeof(buf), p)) {
		lines++;
		CHECK(!strcmp(buf, "hello from the command\n"), "-o: standard output has \"%s\"", buf);
	}
	status = pclose(p);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "-o: exit %d", status);
	CHECK(lines == 1, "-o: %d lines on standard output, not the command's one", lines);
	CHECK(count_in("/tmp/o.txt", "getuid()") == CHILD_CALLS, "-o: %d getuid lines in the file",
	      count_in("/tmp/o.txt", "getuid()"));

	system("rm -rf /tmp/ff && mkdir /tmp/ff");
	status = system(DUMP " -ff -o /tmp/ff/t -e getuid -- " FORKER " 2>/dev/null");
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "-ff: exit %d", status);
	d = opendir("/tmp/ff");
	while (d && (e = readdir(d))) {
		if (strncmp(e->d_name, "t.", 2))
			continue;
		files++;
		snprintf(path, sizeof(path), "/tmp/ff/%s", e->d_name);
		CHECK(count_in(path, "getuid()") == CHILD_CALLS, "-ff: %s has %d getuid lines", path,
		      count_in(path, "getuid()"));
	}
	if (d)
		closedir(d);
	CHECK(files == 2, "-ff: %d files, not one per process of the tree", files);
}

/*
 * Selecting calls: a class by call name (wait4, a call without events of
 * its own, in %process), -Z, -z, -P, and the same from a capture file.
 */
static void check_selection(void)
{
	/* A raw call's line or, with a module without them, the generic event's. */
	static const char *const wait4[] = { "wait4", NULL };
	static const char *const openat[] = { "openat(", NULL };
	static const char *const enoent[] = { "openat(", "ENOENT", NULL };
	static const char *const missing[] = { "openat(", MISSING, NULL };
	int matched, lines, rc;

	rc = run_count(DUMP " -e trace=%process -- " FORKER, wait4, &matched, &lines);
	CHECK(rc == 0 && matched >= 1, "-e trace=%%process: %d wait4 lines of %d, exit %d", matched,
	      lines, rc);
	/* Without the process exit, which -Z and -z show as strace shows its "+++ exited". */
	rc = run_count(DUMP " -Z -e openat --tracepoints sys_enter,sys_exit -- " OPENER, enoent, &matched, &lines);
	CHECK(rc == 0 && matched == 1 && lines == 1, "-Z: %d failed openat of %d lines, exit %d",
	      matched, lines, rc);
	rc = run_count(DUMP " -z -e openat --tracepoints sys_enter,sys_exit -- " OPENER, enoent, &matched, &lines);
	CHECK(rc == 0 && matched == 0 && lines == 1, "-z: %d failed of %d lines, exit %d", matched,
	      lines, rc);
	rc = run_count(DUMP " -P " MISSING " -- " OPENER, openat, &matched, &lines);
	CHECK(rc == 0 && matched == lines && lines >= 1, "-P: %d openat of %d lines, exit %d",
	      matched, lines, rc);
	rc = run_count(DUMP " -P " MISSING " -- " OPENER, missing, &matched, &lines);
	CHECK(matched >= 1, "-P: %d lines name the path", matched);

	rc = run_count(DUMP " -w /tmp/fork.morix --tracepoints sys_enter,sys_exit -- " FORKER, wait4, &matched, &lines);
	CHECK(rc == 0, "-w of the forker: exit %d", rc);
	rc = run_count(DUMP " -r /tmp/fork.morix -e wait4", wait4, &matched, &lines);
	CHECK(rc == 0 && matched >= 1 && matched == lines, "-r -e wait4: %d wait4 of %d lines",
	      matched, lines);
}

/* -T on each exit line with an enter; -c with the error by name. */
static void check_times_and_summary(void)
{
	static const char *const timed[] = { "openat(", " <0.", NULL };
	static const char *const row[] = { "openat", "ENOENT:1", NULL };
	int matched, lines, rc;

	rc = run_count(DUMP " -T -e openat -- " OPENER, timed, &matched, &lines);
	CHECK(rc == 0 && matched == 2, "-T: %d timed openat exits of %d lines, exit %d", matched,
	      lines, rc);
	rc = run_count(DUMP " -c -S calls -e openat -- " OPENER, row, &matched, &lines);
	CHECK(rc == 0 && matched == 1, "-c: %d openat rows with ENOENT:1 of %d lines, exit %d",
	      matched, lines, rc);
}

/* Calls without events of their own of known arguments and results. */
static int raw_workload(void)
{
	char buf[16];
	int status;

	umask(022);
	return syscall(SYS_wait4, -1, &status, WNOHANG, NULL) == -1 &&
	       syscall(SYS_getrandom, buf, sizeof(buf), 1 /* GRND_NONBLOCK */) == sizeof(buf) &&
	       umask(022) == 022 ? 0 : 1;
}

/*
 * Several -p in one list, ended when both are; --comm, --uid and --cgroup
 * of the check itself.
 */
static void check_processes(void)
{
	char pids[64], tid[48], cg[512] = "", buf[1024];
	const char *args[] = { "-j", "-e", "getuid", "-p", pids, NULL };
	pid_t a, b, dump;
	int rc;

	a = fork();
	if (a == 0) {
		usleep(1500 * 1000);
		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		_exit(0);
	}
	b = fork();
	if (b == 0) {
		usleep(1700 * 1000);
		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		_exit(0);
	}
	snprintf(pids, sizeof(pids), "%d,%d", (int)a, (int)b);
	dump = start_dump(args, "/tmp/pids.out", "/tmp/pids.err");
	rc = exit_status(dump);
	waitpid(a, NULL, 0);
	waitpid(b, NULL, 0);
	CHECK(rc == 0, "-p %s: exit %d", pids, rc);
	rc = count_in("/tmp/pids.out", "\"name\":\"getuid\"");
	CHECK(rc == 2 * CHILD_CALLS, "-p %s: %d getuid lines, not %d", pids, rc, 2 * CHILD_CALLS);

	/* The check's own cgroup, as /proc names it, where cgroup v2 is there. */
	if (slurp("/proc/self/cgroup", buf, sizeof(buf)) > 0) {
		char *l = strstr(buf, "0::");

		if (l && (l == buf || l[-1] == '\n'))
			sscanf(l + 3, "%511[^\n]", cg);
	}
	{
		const char *sel[] = { "-j", "-e", "getuid", "-n", "5", "--comm", "morixdump_check",
				      "--uid", "0", cg[0] ? "--cgroup" : NULL, cg, NULL };

		dump = start_dump(sel, "/tmp/sel.out", "/tmp/sel.err");
		sleep(1);
		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		rc = exit_status(dump);
	}
	CHECK(rc == 0, "--comm --uid --cgroup '%s': exit %d", cg, rc);
	snprintf(tid, sizeof(tid), "\"tid\":%d,", (int)getpid());
	rc = count_in("/tmp/sel.out", tid);
	CHECK(rc == CHILD_CALLS, "--comm --uid --cgroup '%s': %d lines of the check", cg, rc);
}

/* Values the module would refuse are refused while parsing, in words. */
static void check_usage_errors(void)
{
	char buf[1024];
	int status;

	status = system(DUMP " -p 0 2>/tmp/u.err");
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 2, "-p 0: exit %d", status);
	CHECK(slurp("/tmp/u.err", buf, sizeof(buf)) > 0 && strstr(buf, "from 1 to 4194304") &&
		      strlen(buf) < 200,
	      "-p 0 says \"%s\"", buf);
	status = system(DUMP " -s 70000 2>/tmp/u.err");
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 2, "-s 70000: exit %d", status);
	CHECK(slurp("/tmp/u.err", buf, sizeof(buf)) > 0 && strstr(buf, "from 0 to 65000"),
	      "-s 70000 says \"%s\"", buf);
}

/* A file read, a pipe written, a TCP connection over loopback written on. */
static int fds_workload(void)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(FD_PORT) };
	struct ifreq ifr;
	int p[2], f, l, c, s, one = 1;
	char b;

	/* The guest boots with loopback down. */
	s = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
		return 2;
	ifr.ifr_flags |= IFF_UP;
	if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
		return 3;
	close(s);
	f = open(FD_FILE, O_RDONLY);
	if (f < 0 || read(f, &b, 1) != 1)
		return 4;
	if (pipe(p) != 0 || write(p[1], "x", 1) != 1)
		return 5;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	l = socket(AF_INET, SOCK_STREAM, 0);
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(l, 1) != 0)
		return 6;
	c = socket(AF_INET, SOCK_STREAM, 0);
	if (c < 0 || connect(c, (struct sockaddr *)&a, sizeof(a)) != 0)
		return 7;
	s = accept(l, NULL, NULL);
	if (s < 0 || write(c, "y", 1) != 1 || read(s, &b, 1) != 1)
		return 8;
	close(s);
	close(c);
	close(l);
	close(p[0]);
	close(p[1]);
	close(f);
	return 0;
}

/* Lines of the file containing every needle. */
static int count_all(const char *path, const char *const *needles)
{
	char buf[8192];
	FILE *f = fopen(path, "r");
	int n = 0;

	if (!f)
		return -1;
	while (fgets(buf, sizeof(buf), f)) {
		int all = 1;

		for (const char *const *k = needles; *k; k++)
			all &= strstr(buf, *k) != NULL;
		n += all;
	}
	fclose(f);
	return n;
}

/*
 * -y names each descriptor of the workload's calls: the file by its path,
 * the pipe by its inode, the connection by both ends, local first. Without
 * -y they print plain.
 */
static void check_fds(void)
{
	static const char *const file[] = { "read(", "</tmp/fd-file>", NULL };
	static const char *const pipe_end[] = { "write(", "<pipe:[", NULL };
	static const char *const client[] = { "write(", "<TCP:[127.0.0.1:", "->127.0.0.1:8089]>", NULL };
	static const char *const server[] = { "close(", "<TCP:[127.0.0.1:8089->127.0.0.1:", NULL };
	static const char *const named[] = { "<", ">)", NULL };
	static const char *const closes[] = { " morixdump_check ", "< close(fd=", ") = 0", NULL };
	struct {
		const char *path;
		const char *const *needles;
		int lines;
	} cases[] = {
		{ "/tmp/fds.y", file, 1 },       { "/tmp/fds.y", pipe_end, 1 },
		{ "/tmp/fds.y", client, 1 },     { "/tmp/fds.y", server, 1 },
		{ "/tmp/fds.plain", closes, 7 }, { "/tmp/fds.plain", named, 0 },
	};
	FILE *f = fopen(FD_FILE, "w");
	int rc;

	if (f) {
		fputs("fd\n", f);
		fclose(f);
	}
	rc = system(DUMP " -y -e read,write,close -- " FDS " >/tmp/fds.y");
	CHECK(rc == 0, "morixdump -y of the descriptor workload: status %d", rc);
	rc = system(DUMP " -e close -- " FDS " >/tmp/fds.plain");
	CHECK(rc == 0, "morixdump of the descriptor workload: status %d", rc);
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		rc = count_all(cases[i].path, cases[i].needles);
		CHECK(rc == cases[i].lines, "%s: %d lines with %s%s, not %d", cases[i].path, rc,
		      cases[i].needles[0], cases[i].needles[1], cases[i].lines);
	}
	if (fails)
		system("cat /tmp/fds.y");
}

/* Its descriptors, blocked and ignored signals and environment, into path. */
/*
 * The raw calls as strace shows them, by default; as the generic event with
 * --no-raw-calls; -c counts their errors.
 */
static void check_raw_calls(void)
{
	static const char *const wait4[] = { "wait4(-1, 0x", ", WNOHANG, NULL) = -1 ECHILD (No child processes)",
					     NULL };
	static const char *const getrandom[] = { "getrandom(0x", ", 16, GRND_NONBLOCK) = 16", NULL };
	static const char *const umask[] = { "umask(022) = 022", NULL };
	static const char *const generic[] = { "syscall(ID=", "/* wait4 */)", NULL };
	static const char *const row[] = { " wait4 ", "ECHILD:1", NULL };
	int matched, lines, rc;

	rc = system(DUMP " -e wait4,getrandom,umask -o /tmp/raw.txt -- " RAW);
	CHECK(WIFEXITED(rc) && WEXITSTATUS(rc) == 0, "the raw calls' workload: %d", rc);
	matched = count_all("/tmp/raw.txt", wait4);
	CHECK(matched == 1, "%d wait4 lines with its arguments and ECHILD", matched);
	matched = count_all("/tmp/raw.txt", getrandom);
	CHECK(matched == 1, "%d getrandom lines with its arguments and result", matched);
	/* The first umask gives back the mask the check was started with. */
	matched = count_all("/tmp/raw.txt", umask);
	CHECK(matched >= 1, "%d umask lines with the mask in octal", matched);
	/* The line and the process exit. */
	rc = run_count(DUMP " --no-raw-calls -e wait4 -- " RAW, generic, &matched, &lines);
	CHECK(rc == 0 && matched == 1 && lines == 2, "--no-raw-calls: %d generic wait4 of %d lines, exit %d",
	      matched, lines, rc);
	rc = run_count(DUMP " -c -e wait4,getrandom -- " RAW, row, &matched, &lines);
	CHECK(rc == 0 && matched == 1, "-c: %d wait4 rows with ECHILD:1 of %d lines, exit %d", matched,
	      lines, rc);
}

static int write_state(const char *path)
{
	extern char **environ;
	char buf[4096];
	FILE *out = fopen(path, "we");
	FILE *st = fopen("/proc/self/status", "re");
	DIR *d = opendir("/proc/self/fd");
	struct dirent *e;

	if (!out || !st || !d)
		return 1;
	while ((e = readdir(d)))
		if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d))
			fprintf(out, "fd %s\n", e->d_name);
	closedir(d);
	while (fgets(buf, sizeof(buf), st))
		if (!strncmp(buf, "SigBlk:", 7) || !strncmp(buf, "SigIgn:", 7))
			fputs(buf, out);
	fclose(st);
	for (char **v = environ; *v; v++)
		fprintf(out, "env %s\n", *v);
	return fclose(out) != 0;
}

static int run_argv(const char *const *argv)
{
	pid_t pid = fork();

	if (pid == 0) {
		execv(argv[0], (char *const *)argv);
		_exit(127);
	}
	return exit_status(pid);
}

static int same_file(const char *a, const char *b)
{
	char x[8192], y[8192];
	FILE *fa = fopen(a, "r"), *fb = fopen(b, "r");
	size_t na = fa ? fread(x, 1, sizeof(x), fa) : 0, nb = fb ? fread(y, 1, sizeof(y), fb) : 0;

	if (fa)
		fclose(fa);
	if (fb)
		fclose(fb);
	return na > 0 && na == nb && !memcmp(x, y, na);
}

/*
 * -- CMD starts the command as it would start without morixdump: the same
 * descriptors (the gate that releases it closed), signal dispositions,
 * mask and environment. Given SIGPIPE and SIGHUP ignored, SIGUSR2 blocked
 * and a descriptor of its own open.
 */
static void check_command_start(void)
{
	static const char *const plain[] = { "/tests/bin/morixdump_check", "--state", "/tmp/state.plain", NULL };
	static const char *const traced[] = { "/tests/bin/morixdump", "--color=never", "-e", "getuid", "--",
					      "/tests/bin/morixdump_check", "--state", "/tmp/state.traced", NULL };
	struct sigaction old_pipe, old_hup, ign = { .sa_handler = SIG_IGN };
	sigset_t block, old_mask;
	int extra = open("/dev/null", O_RDONLY);
	int rc;

	sigaction(SIGPIPE, &ign, &old_pipe);
	sigaction(SIGHUP, &ign, &old_hup);
	sigemptyset(&block);
	sigaddset(&block, SIGUSR2);
	sigprocmask(SIG_BLOCK, &block, &old_mask);
	setenv("MORIX_CHECK_MARK", "given", 1);
	rc = run_argv(plain);
	CHECK(rc == 0, "the state without morixdump: exit %d", rc);
	rc = run_argv(traced);
	CHECK(rc == 0, "the state under morixdump: exit %d", rc);
	CHECK(same_file("/tmp/state.plain", "/tmp/state.traced"),
	      "the command under morixdump starts otherwise than without it");
	if (!same_file("/tmp/state.plain", "/tmp/state.traced")) {
		printf("morixdump_check: without:\n");
		fflush(stdout);
		system("cat /tmp/state.plain; echo 'morixdump_check: with:'; cat /tmp/state.traced");
	}
	unsetenv("MORIX_CHECK_MARK");
	sigprocmask(SIG_SETMASK, &old_mask, NULL);
	sigaction(SIGPIPE, &old_pipe, NULL);
	sigaction(SIGHUP, &old_hup, NULL);
	close(extra);
}

int main(int argc, char **argv)
{
	static const char *const json[] = { "{\"ts\":", "\"name\":\"getuid\"", "\"dir\":\"X\"",
					    "\"tid\":", "\"params\":", NULL };
	static const char *const text[] = { "getuid", NULL };
	int matched, lines, rc;

	if ((argc == 3 || argc == 4) && !strcmp(argv[1], "--burst")) {
		int stop = argc == 4 && !strcmp(argv[3], "--stop-parent");

		if (stop)
			kill(getppid(), SIGSTOP);
		for (long i = 0, n = atol(argv[2]); i < n; i++)
			syscall(SYS_getuid);
		if (stop)
			kill(getppid(), SIGCONT);
		return 0;
	}
	if (argc == 2 && !strcmp(argv[1], "--accounting")) {
		check_accounting(getenv("MORIX_LOADED_DIM") != NULL);
		printf("morixdump_check: %s\n", fails ? "failed" : "ok");
		return fails != 0;
	}
	if (argc == 2 && !strcmp(argv[1], "--write")) {
		char data[300];
		int fd = open("/dev/null", O_WRONLY);

		memset(data, 'z', sizeof(data));
		memcpy(data, "GET /x HTTP/1.1\r\n", 17);
		return write(fd, data, sizeof(data)) == (ssize_t)sizeof(data) ? 0 : 1;
	}
	if (argc == 2 && !strcmp(argv[1], "--say")) {
		printf("hello from the command\n");
		fflush(stdout);
		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		return 0;
	}
	if (argc == 2 && !strcmp(argv[1], "--fork")) {
		pid_t c = fork();

		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		if (c == 0)
			_exit(0);
		return c > 0 && waitpid(c, NULL, 0) == c ? 0 : 1;
	}
	if (argc == 2 && !strcmp(argv[1], "--open")) {
		int fd = open("/", O_RDONLY);

		if (fd >= 0)
			close(fd);
		return open(MISSING, O_RDONLY) < 0 && fd >= 0 ? 0 : 1;
	}
	if (argc == 2 && !strcmp(argv[1], "--fds"))
		return fds_workload();
	if (argc == 2 && !strcmp(argv[1], "--raw"))
		return raw_workload();
	if (argc == 3 && !strcmp(argv[1], "--state"))
		return write_state(argv[2]);
	if (argc == 2 && !strcmp(argv[1], "--child")) {
		for (int i = 0; i < CHILD_CALLS; i++)
			syscall(SYS_getuid);
		return 0;
	}

	rc = run_count(DUMP " -j -e getuid -- " SELF, json, &matched, &lines);
	CHECK(rc == 0, "morixdump -j exited with %d", rc);
	CHECK(matched == CHILD_CALLS, "%d of %d JSON lines are the child's getuid exits", matched,
	      lines);

	rc = run_count(DUMP " -w /tmp/cap.morix -e getuid -- " SELF, text, &matched, &lines);
	CHECK(rc == 0, "morixdump -w exited with %d", rc);
	rc = run_count(DUMP " -r /tmp/cap.morix -j", json, &matched, &lines);
	CHECK(rc == 0, "morixdump -r exited with %d", rc);
	CHECK(matched == CHILD_CALLS, "read back %d getuid exits of %d lines", matched, lines);
	check_file_processor("/tmp/cap.morix");

	rc = run_count(DUMP " -r /tmp/does-not-exist", text, &matched, &lines);
	CHECK(rc == 6, "a missing capture file exits with %d", rc);
	rc = run_count(DUMP " -e no_such_call -n 1", text, &matched, &lines);
	CHECK(rc == 2, "an unknown system call name exits with %d", rc);

	check_interrupt();
	check_pid();
	check_accounting(0);
	check_duration_and_settings();
	check_snaplen();
	check_max_consumers();
	check_output_files();
	check_selection();
	check_times_and_summary();
	check_raw_calls();
	check_processes();
	check_usage_errors();
	check_fds();
	check_command_start();

	printf("morixdump_check: %s\n", fails ? "failed" : "ok");
	return fails != 0;
}
