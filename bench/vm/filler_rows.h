/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The rows of bench/vm-syscall-cost that time each kind of filler: one
 * operation (a call or a few, or a context switch) repeated, with no
 * tracer, with morix, with ftrace's per-call events for the same calls and
 * with LTTng's kernel tracer for the same calls, all in the one boot. Part
 * of syscall_cost.c (included there after its helpers).
 *
 * Each row's operation is timed in batches of `row_ops` operations, after
 * one untimed batch, by a child process that holds no mapping of morix's
 * rings; its figure is the median batch per operation. Between batches,
 * outside the timed part, the row puts its inputs back (the file offset,
 * the socket's data) and the parent empties the tracer's buffers (morix,
 * ftrace) or leaves them to LTTng's consumer daemon.
 *
 * What each tracer records for a row:
 *   morix   its events for the calls (enter and exit events where the event
 *           table has an enter event, the exit event with the decoded
 *           arguments: paths, descriptors' files, socket tuples, data up to
 *           the snapshot length, process snapshots), each with the thread
 *           id; tracepoint set as the row says, all 512 calls enabled
 *   ftrace  syscalls:sys_enter_X and sys_exit_X of each call (the raw
 *           argument words and the return value; the common header has
 *           the pid), and the sched events the row names
 *   lttng   enable-event -k --syscall X,... (entry and exit, the arguments
 *           LTTng decodes, paths among them) and the sched events the row
 *           names, with add-context -t tid, in a discard-mode channel of
 *           4 sub-buffers of 1 MiB per CPU
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#define ROW_FILE "/tmp/syscall_cost_data"
#define ROW_OUT "/tmp/syscall_cost_out"
#define ROW_BYTES 4096

#define LONG_TEXT_BYTES 4000	/* the long path, argument area and argument list */
#define MMSG_COUNT 8
#define MMSG_BYTES 64
#define ROW_SETTLE_US 20000

struct row_state {
	int fd;			/* the file read or written */
	int pair[2];		/* the socket pair read from */
	int listen_fd;		/* the TCP listener */
	struct sockaddr_in tcp, udp;
	int udp_rx, udp_tx;
	int ping[2], pong[2];	/* the ping-pong's pipes */
	pid_t peer;		/* the ping-pong's other process */
	int ops;		/* operations per batch */
	char buf[ROW_BYTES];
	char exe[PATH_MAX + 32];	/* the small program execve runs */
	char long_path[LONG_TEXT_BYTES + 1];	/* ROW_FILE, LONG_TEXT_BYTES long */
	char long_args[LONG_TEXT_BYTES];	/* an argument area of NUL-ended strings */
	char *long_argv[LONG_TEXT_BYTES / 32];	/* execve's long argument list */
};

static struct row_state g_rs;

#define row_fail(...) fail(__VA_ARGS__)

static void make_file(const char *path, size_t bytes)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);

	if (fd < 0)
		row_fail("cannot create %s (errno %d)", path, errno);
	memset(g_rs.buf, 'r', sizeof(g_rs.buf));
	for (size_t at = 0; at < bytes; at += sizeof(g_rs.buf))
		if (write(fd, g_rs.buf, sizeof(g_rs.buf)) != (ssize_t)sizeof(g_rs.buf))
			row_fail("cannot fill %s (errno %d)", path, errno);
	close(fd);
}

/* --- openat and close ---------------------------------------------------------- */

static void open_setup(void)
{
	make_file(ROW_FILE, ROW_BYTES * (size_t)g_rs.ops);
}

static void open_op(void)
{
	long fd = syscall(SYS_openat, AT_FDCWD, ROW_FILE, O_RDONLY);

	if (fd < 0)
		row_fail("openat %s failed (errno %d)", ROW_FILE, errno);
	syscall(SYS_close, fd);
}

/*
 * The same file through a path of LONG_TEXT_BYTES bytes ("/tmp/./././...", the
 * kernel walks each "."): the text copy of openat's enter and exit events,
 * per byte, against openat_close's 22 bytes.
 */
static void long_open_setup(void)
{
	const char *name = strrchr(ROW_FILE, '/') + 1;
	size_t n = strlen("/tmp/");

	open_setup();
	memcpy(g_rs.long_path, "/tmp/", n);
	while (n + 2 + strlen(name) <= LONG_TEXT_BYTES) {
		memcpy(g_rs.long_path + n, "./", 2);
		n += 2;
	}
	strcpy(g_rs.long_path + n, name);
	if (strlen(g_rs.long_path) + 1 < LONG_TEXT_BYTES)
		row_fail("the long path is %zu bytes", strlen(g_rs.long_path));
}

static void long_open_op(void)
{
	long fd = syscall(SYS_openat, AT_FDCWD, g_rs.long_path, O_RDONLY);

	if (fd < 0)
		row_fail("openat of the long path failed (errno %d)", errno);
	syscall(SYS_close, fd);
}

/* --- read of a file --------------------------------------------------------------- */

static void file_setup(void)
{
	open_setup();
	g_rs.fd = open(ROW_FILE, O_RDONLY);
	if (g_rs.fd < 0)
		row_fail("cannot open %s (errno %d)", ROW_FILE, errno);
}

static void file_rewind(void)
{
	lseek(g_rs.fd, 0, SEEK_SET);
}

static void file_teardown(void)
{
	close(g_rs.fd);
}

static void read_op(void)
{
	if (syscall(SYS_read, g_rs.fd, g_rs.buf, ROW_BYTES) != ROW_BYTES)
		row_fail("read did not read %d bytes (errno %d)", ROW_BYTES, errno);
}

/* --- write of a file -------------------------------------------------------------- */

static void out_setup(void)
{
	make_file(ROW_OUT, ROW_BYTES * (size_t)g_rs.ops);
	g_rs.fd = open(ROW_OUT, O_WRONLY);
	if (g_rs.fd < 0)
		row_fail("cannot open %s (errno %d)", ROW_OUT, errno);
}

static void write_op(void)
{
	if (syscall(SYS_write, g_rs.fd, g_rs.buf, ROW_BYTES) != ROW_BYTES)
		row_fail("write did not write %d bytes (errno %d)", ROW_BYTES, errno);
}

/* --- read of a socket: a stream socket pair, filled between batches --------------- */

static void pair_fill(void)
{
	memset(g_rs.buf, 's', sizeof(g_rs.buf));
	for (int i = 0; i < g_rs.ops; i++)
		if (write(g_rs.pair[1], g_rs.buf, ROW_BYTES) != ROW_BYTES)
			row_fail("cannot fill the socket pair (errno %d)", errno);
}

static void pair_setup(void)
{
	int big = 4 << 20;

	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_rs.pair))
		row_fail("socketpair failed (errno %d)", errno);
	if (setsockopt(g_rs.pair[1], SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof(big)) ||
	    setsockopt(g_rs.pair[0], SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big)))
		row_fail("cannot grow the socket pair's buffers (errno %d)", errno);
	pair_fill();
}

static void pair_teardown(void)
{
	close(g_rs.pair[0]);
	close(g_rs.pair[1]);
}

static void pair_read_op(void)
{
	if (syscall(SYS_read, g_rs.pair[0], g_rs.buf, ROW_BYTES) != ROW_BYTES)
		row_fail("read of the socket did not read %d bytes (errno %d)", ROW_BYTES, errno);
}

/* --- connect and accept4 on loopback TCP ------------------------------------------ */

static void loopback_up(void)
{
	struct ifreq ifr;
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

	memset(&ifr, 0, sizeof(ifr));
	snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
	if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr))
		row_fail("cannot read lo's flags (errno %d)", errno);
	ifr.ifr_flags |= IFF_UP;
	if (ioctl(s, SIOCSIFFLAGS, &ifr))
		row_fail("cannot bring lo up (errno %d)", errno);
	close(s);
}

static void bound_socket(int type, struct sockaddr_in *addr, int *fd)
{
	socklen_t len = sizeof(*addr);

	*fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
	memset(addr, 0, sizeof(*addr));
	addr->sin_family = AF_INET;
	addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (*fd < 0 || bind(*fd, (struct sockaddr *)addr, sizeof(*addr)) ||
	    getsockname(*fd, (struct sockaddr *)addr, &len))
		row_fail("cannot bind a loopback socket (errno %d)", errno);
}

static void tcp_setup(void)
{
	loopback_up();
	bound_socket(SOCK_STREAM, &g_rs.tcp, &g_rs.listen_fd);
	if (listen(g_rs.listen_fd, 1024))
		row_fail("listen failed (errno %d)", errno);
}

static void tcp_teardown(void)
{
	close(g_rs.listen_fd);
}

/* No linger: the connection is reset at close, so none waits in TIME_WAIT. */
static void connect_accept_op(void)
{
	struct linger no_linger = { 1, 0 };
	long s = syscall(SYS_socket, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), a;

	if (s < 0 || setsockopt(s, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger)))
		row_fail("socket failed (errno %d)", errno);
	if (syscall(SYS_connect, s, &g_rs.tcp, sizeof(g_rs.tcp)))
		row_fail("connect failed (errno %d)", errno);
	a = syscall(SYS_accept4, g_rs.listen_fd, NULL, NULL, SOCK_CLOEXEC);
	if (a < 0)
		row_fail("accept4 failed (errno %d)", errno);
	syscall(SYS_close, a);
	syscall(SYS_close, s);
}

/* --- sendmmsg of 8 datagrams to a loopback UDP socket ----------------------------- */

static void udp_drain(void)
{
	while (recv(g_rs.udp_rx, g_rs.buf, sizeof(g_rs.buf), MSG_DONTWAIT) > 0)
		;
}

static void udp_setup(void)
{
	int big = 8 << 20;
	struct sockaddr_in self;

	loopback_up();
	bound_socket(SOCK_DGRAM, &g_rs.udp, &g_rs.udp_rx);
	bound_socket(SOCK_DGRAM, &self, &g_rs.udp_tx);
	if (setsockopt(g_rs.udp_rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big)) ||
	    connect(g_rs.udp_tx, (struct sockaddr *)&g_rs.udp, sizeof(g_rs.udp)))
		row_fail("cannot set up the UDP sockets (errno %d)", errno);
}

static void udp_teardown(void)
{
	close(g_rs.udp_rx);
	close(g_rs.udp_tx);
}

static void sendmmsg_op(void)
{
	struct mmsghdr m[MMSG_COUNT];
	struct iovec v[MMSG_COUNT];

	memset(m, 0, sizeof(m));
	for (int i = 0; i < MMSG_COUNT; i++) {
		v[i].iov_base = g_rs.buf;
		v[i].iov_len = MMSG_BYTES;
		m[i].msg_hdr.msg_iov = &v[i];
		m[i].msg_hdr.msg_iovlen = 1;
	}
	if (syscall(SYS_sendmmsg, g_rs.udp_tx, m, MMSG_COUNT, 0) != MMSG_COUNT)
		row_fail("sendmmsg did not send %d messages (errno %d)", MMSG_COUNT, errno);
}

/* --- clone, exit and wait; execve ---------------------------------------------------- */

static void clone_op(void)
{
	long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
	int status;

	if (pid == 0)
		syscall(SYS_exit_group, 0);
	if (pid < 0 || syscall(SYS_wait4, pid, &status, 0, NULL) != pid || status)
		row_fail("clone and wait failed (errno %d)", errno);
}

/*
 * LONG_TEXT_BYTES of strings "exit_at_once", "argument-0001-aaa...", ... each
 * ended by a NUL; returns how many.
 */
static int long_strings(char *area, char **list, int max)
{
	int n = 0, at = snprintf(area, LONG_TEXT_BYTES, "exit_at_once") + 1;

	list[n++] = area;
	while (n < max - 1 && at + 64 <= LONG_TEXT_BYTES) {
		char *str = area + at;
		int len = snprintf(str, 64, "argument-%04d-", n);

		memset(str + len, 'a', 63 - len);
		str[63] = 0;
		list[n++] = str;
		at += 64;
	}
	memset(area + at, 0, LONG_TEXT_BYTES - at);
	list[n] = NULL;
	return n;
}

/*
 * The row's process takes an argument area of LONG_TEXT_BYTES bytes
 * (prctl PR_SET_MM, as a checkpoint restorer does): every snapshot of it
 * and of its children reads that area, against the few bytes of
 * syscall_cost's own.
 */
static void long_args_setup(void)
{
	unsigned long start = (unsigned long)g_rs.long_args;

	long_strings(g_rs.long_args, g_rs.long_argv, (int)(sizeof(g_rs.long_argv) / sizeof(char *)));
	if (prctl(PR_SET_MM, PR_SET_MM_ARG_START, start, 0, 0) ||
	    prctl(PR_SET_MM, PR_SET_MM_ARG_END, start + LONG_TEXT_BYTES, 0, 0))
		row_fail("cannot move the argument area (errno %d)", errno);
}

/*
 * The row's process reads its own argument area once. A forked process's
 * page-table entries start old (the access flag clear), and a CPU without
 * hardware access-flag updates (ARMv8.0) faults on the first access to set
 * it: the snapshots' copy of an area the process has never touched takes
 * that fault, which it may not handle, and reads the page another way.
 */
static void touch_args_setup(void)
{
	volatile const char *p = g_argv0;

	(void)*p;
}

static void exec_setup(void)
{
	snprintf(g_rs.exe, sizeof(g_rs.exe), "%s/exit_at_once", g_dir);
}

static void long_exec_setup(void)
{
	exec_setup();
	long_strings(g_rs.long_args, g_rs.long_argv, (int)(sizeof(g_rs.long_argv) / sizeof(char *)));
}

/* Arguments and environment of an ordinary command line. */
static char *const g_exec_envp[] = { "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/root",
				    "TERM=linux", "LANG=C.UTF-8", "USER=root", NULL };

static void exec_with(char *const argv[])
{
	char *const *envp = g_exec_envp;
	long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
	int status;

	if (pid == 0) {
		syscall(SYS_execve, g_rs.exe, argv, envp);
		syscall(SYS_exit_group, 127);
	}
	if (pid < 0 || syscall(SYS_wait4, pid, &status, 0, NULL) != pid || status)
		row_fail("clone, execve %s and wait failed (status %#x, errno %d)", g_rs.exe,
			 status, errno);
}

static void exec_op(void)
{
	static char *const argv[] = { "exit_at_once", "--verbose", "/tmp/input.txt", NULL };

	exec_with(argv);
}

/* The same program with LONG_TEXT_BYTES of arguments. */
static void long_exec_op(void)
{
	exec_with(g_rs.long_argv);
}

/* --- a context-switch ping-pong: two processes on one CPU, one byte each way -------- */

static void pingpong_setup(void)
{
	if (pipe(g_rs.ping) || pipe(g_rs.pong))
		row_fail("pipe failed (errno %d)", errno);
	g_rs.peer = fork();
	if (g_rs.peer < 0)
		row_fail("fork failed (errno %d)", errno);
	if (g_rs.peer == 0) {
		char c;

		while (read(g_rs.ping[0], &c, 1) == 1 && c != 'q')
			if (write(g_rs.pong[1], &c, 1) != 1)
				_exit(1);
		_exit(0);
	}
}

static void pingpong_op(void)
{
	char c = 'p';

	if (write(g_rs.ping[1], &c, 1) != 1 || read(g_rs.pong[0], &c, 1) != 1)
		row_fail("the ping-pong stopped (errno %d)", errno);
}

static void pingpong_teardown(void)
{
	char c = 'q';
	int status;

	if (write(g_rs.ping[1], &c, 1) != 1 || waitpid(g_rs.peer, &status, 0) != g_rs.peer)
		row_fail("the ping-pong's peer did not end (errno %d)", errno);
	close(g_rs.ping[0]);
	close(g_rs.ping[1]);
	close(g_rs.pong[0]);
	close(g_rs.pong[1]);
}

/* --- the rows ------------------------------------------------------------------------ */

#define TPS(x) (1u << (x))
#define TPS_CALLS (TPS(TP_SYS_ENTER) | TPS(TP_SYS_EXIT))
#define TPS_PROC (TPS_CALLS | TPS(TP_SCHED_PROCESS_EXIT) | TPS(TP_SCHED_PROC_FORK) | \
		  TPS(TP_SCHED_PROC_EXEC))

struct row {
	const char *name;
	void (*setup)(void), (*op)(void), (*between)(void), (*teardown)(void);
	unsigned int morix_tps;	/* morix's tracepoint set */
	int snaplen;		/* morix's snapshot length */
	const char *calls;	/* the calls ftrace and LTTng trace */
	const char *sched;	/* the sched events ftrace and LTTng trace */
	int events;		/* morix records at least this many per operation */
	int ftrace_events;	/* and ftrace (an enter and an exit event per call
				 * returned from, an enter of exit_group, one
				 * per sched event) */
	const char *what;	/* what morix records per operation */
};

static const struct row g_rows[] = {
	{ "openat_close", open_setup, open_op, NULL, NULL, TPS_CALLS, 80, "openat,close", "", 3, 4,
	  "openat enter and exit (path, flags, mode, descriptor's file), close enter and exit" },
	{ "read_file_snaplen80", file_setup, read_op, file_rewind, file_teardown, TPS_CALLS, 80,
	  "read", "", 1, 2, "read enter and exit, 80 of the 4096 bytes" },
	{ "read_file_snaplen4096", file_setup, read_op, file_rewind, file_teardown, TPS_CALLS,
	  4096, "read", "", 1, 2, "read enter and exit, the 4096 bytes" },
	{ "read_socket_snaplen80", pair_setup, pair_read_op, pair_fill, pair_teardown, TPS_CALLS,
	  80, "read", "", 1, 2, "read enter and exit, 80 of the 4096 bytes" },
	{ "read_socket_snaplen4096", pair_setup, pair_read_op, pair_fill, pair_teardown,
	  TPS_CALLS, 4096, "read", "", 1, 2, "read enter and exit, the 4096 bytes" },
	{ "write_file_snaplen80", out_setup, write_op, file_rewind, file_teardown, TPS_CALLS, 80,
	  "write", "", 1, 2, "write enter and exit, 80 of the 4096 bytes" },
	{ "connect_accept4", tcp_setup, connect_accept_op, NULL, tcp_teardown, TPS_CALLS, 80,
	  "socket,setsockopt,connect,accept4,close", "", 6, 12,
	  "socket, setsockopt, connect and accept4 (tuples, addresses), two closes" },
	{ "sendmmsg_8", udp_setup, sendmmsg_op, udp_drain, udp_teardown, TPS_CALLS, 80,
	  "sendmmsg", "", MMSG_COUNT, 2, "one sendmmsg exit record per message (tuple, data)" },
	{ "clone_exit_wait", NULL, clone_op, NULL, NULL, TPS_PROC, 80, "clone,exit_group,wait4",
	  "sched_process_fork,sched_process_exit", 4, 7,
	  "clone's exits in parent and child (process snapshots), exit_group, process exit, wait4" },
	/*
	 * The same operation with one tracepoint at a time, each tracer
	 * recording only what it has of that tracepoint: the parts of the
	 * clone row's cost.
	 */
	{ "clone_exit_wait_calls", NULL, clone_op, NULL, NULL, TPS_CALLS, 80,
	  "clone,exit_group,wait4", "", 2, 5,
	  "clone's exit in the parent (process snapshot), wait4 (exit_group has no event)" },
	{ "clone_exit_wait_fork_tp", NULL, clone_op, NULL, NULL, TPS(TP_SCHED_PROC_FORK), 80, "",
	  "sched_process_fork", 1, 1,
	  "the child's clone exit from the fork tracepoint (process snapshot, argument area)" },
	{ "clone_exit_wait_exit_tp", NULL, clone_op, NULL, NULL, TPS(TP_SCHED_PROCESS_EXIT), 80,
	  "", "sched_process_exit", 1, 1, "the process exit" },
	{ "clone_exit_wait_fork_tp_touched", touch_args_setup, clone_op, NULL, NULL,
	  TPS(TP_SCHED_PROC_FORK), 80, "", "sched_process_fork", 1, 1,
	  "as clone_exit_wait_fork_tp, the parent having read its own argument area once" },
	/* The data of each message left out: what its copy costs. */
	{ "sendmmsg_8_snaplen0", udp_setup, sendmmsg_op, udp_drain, udp_teardown, TPS_CALLS, 0,
	  "sendmmsg", "", MMSG_COUNT, 2, "one sendmmsg exit record per message (tuple, no data)" },
	{ "execve_static", exec_setup, exec_op, NULL, NULL, TPS_PROC, 80,
	  "clone,execve,exit_group,wait4", "sched_process_fork,sched_process_exec,sched_process_exit",
	  5, 10, "as clone_exit_wait, and execve's enter and exit (arguments, environment, cgroups)" },
	/* The exec tracepoint alone: the new program's snapshot. */
	{ "execve_exec_tp", exec_setup, exec_op, NULL, NULL, TPS(TP_SCHED_PROC_EXEC), 80, "",
	  "sched_process_exec", 1, 1,
	  "the exec tracepoint's execve exit (process snapshot, arguments, environment, path)" },
	/*
	 * Long texts against the short ones above, the rest alike: what the
	 * copy of a user text and the read of an argument area cost per byte.
	 */
	{ "openat_close_path4000", long_open_setup, long_open_op, NULL, NULL, TPS_CALLS, 80,
	  "openat,close", "", 3, 4,
	  "as openat_close, through a path of 4000 bytes (/tmp/./././...)" },
	{ "clone_exit_wait_fork_tp_args4000", long_args_setup, clone_op, NULL, NULL,
	  TPS(TP_SCHED_PROC_FORK), 80, "", "sched_process_fork", 1, 1,
	  "as clone_exit_wait_fork_tp, the parent's argument area 4000 bytes long" },
	{ "execve_exec_tp_args4000", long_exec_setup, long_exec_op, NULL, NULL,
	  TPS(TP_SCHED_PROC_EXEC), 80, "", "sched_process_exec", 1, 1,
	  "as execve_exec_tp, with 63 arguments of 3981 bytes in all" },
	{ "execve_args4000", long_exec_setup, long_exec_op, NULL, NULL, TPS_PROC, 80,
	  "clone,execve,exit_group,wait4", "sched_process_fork,sched_process_exec,sched_process_exit",
	  5, 10, "as execve_static, with 63 arguments of 3981 bytes in all" },
	{ "sched_switch_pingpong", pingpong_setup, pingpong_op, NULL, pingpong_teardown,
	  TPS(TP_SCHED_SWITCH), 80, "", "sched_switch", 2, 2, "two context switches" },
};
#define N_ROWS (sizeof(g_rows) / sizeof(g_rows[0]))

/* Each tracer's figure and the figure with no tracer taken just before it. */
struct row_figures {
	double morix, ftrace, lttng;
	double none_morix, none_ftrace, none_lttng;
	int have_lttng;
};

static struct row_figures g_row_fig[N_ROWS];

/*
 * Like measure(), the row's operation in place of getppid, run by a child
 * process: a capture's consumer is another process than the ones it
 * traces, and a process that maps morix's rings pays for them at each fork
 * (their page tables are copied) and exit, which is no cost of capturing.
 * The child lets go of the mappings it inherited, times each batch and
 * hands its figure over a pipe; the parent empties the tracer's buffers
 * (tracer_between) before it lets the next batch start.
 */
static struct figure measure_row(const struct row *r, int batches, void (*tracer_between)(void))
{
	double per_op[MAX_BATCHES], sum = 0;
	int up[2], down[2], status;
	struct figure f;
	pid_t child;
	char go = 'g';

	if (pipe(up) || pipe(down))
		fail("pipe failed (errno %d)", errno);
	fflush(stdout);
	child = fork();
	if (child < 0)
		fail("fork failed (errno %d)", errno);
	if (child == 0) {
		close(up[0]);
		close(down[1]);
		morix_close();
		if (r->setup)
			r->setup();
		for (int b = -1; b < batches; b++) {
			unsigned long long t0 = now_ns(), t1;
			double x;

			for (int i = 0; i < g_rs.ops; i++)
				r->op();
			t1 = now_ns();
			x = (double)(t1 - t0) / g_rs.ops;
			if (r->between)
				r->between();
			if (write(up[1], &x, sizeof(x)) != sizeof(x) || read(down[0], &go, 1) != 1)
				_exit(1);
		}
		if (r->teardown)
			r->teardown();
		fflush(stdout);
		_exit(0);
	}
	close(up[1]);
	close(down[0]);
	for (int b = -1; b < batches; b++) {
		double x;

		if (read(up[0], &x, sizeof(x)) != sizeof(x))
			fail("row %s: the child stopped (errno %d)", r->name, errno);
		if (tracer_between)
			tracer_between();
		/*
		 * The work the batch left to later (RCU callbacks, the freeing
		 * of exited tasks) done before the next one, with every tracer
		 * alike: a row then pays for its own operations only.
		 */
		usleep(ROW_SETTLE_US);
		if (write(down[1], &go, 1) != 1)
			fail("row %s: cannot start the next batch (errno %d)", r->name, errno);
		if (b < 0)
			continue;
		per_op[b] = x;
		sum += x;
	}
	close(up[0]);
	close(down[1]);
	if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status))
		fail("row %s: the child failed (status %#x)", r->name, status);
	qsort(per_op, batches, sizeof(per_op[0]), cmp_double);
	f.median = batches % 2 ? per_op[batches / 2]
			       : (per_op[batches / 2 - 1] + per_op[batches / 2]) / 2;
	f.mean = sum / batches;
	return f;
}

static void row_report(const struct row *r, const char *tracer, struct figure f, double none)
{
	printf("BENCH row=%s tracer=%s per_op=%.0f none=%.0f added=%.0f mean=%.0f\n", r->name,
	       tracer, f.median, none, f.median - none, f.mean);
	fflush(stdout);
}

/*
 * The row with no tracer, just before a tracer's run of it: the kernel's
 * state drifts over the boot (a fork's cost by some thousands of
 * instructions), so each tracer's added cost is taken from its own.
 */
static double row_none(const struct row *r, int batches)
{
	return measure_row(r, batches, NULL).median;
}

static unsigned int all_morix_tps(void)
{
	unsigned int all = 0;

	for (size_t i = 0; i < N_ROWS; i++)
		all |= g_rows[i].morix_tps;
	return all;
}

/*
 * Row r with morix's consumer open (morix_open), after the row with no
 * tracer: the figure, the one with no tracer in *none. The module must
 * record every event unless it is a variant built to stop short.
 */
static struct figure row_morix(const struct row *r, int batches, const char *label,
			       int must_record, double *none)
{
	unsigned int all = all_morix_tps();
	unsigned long long ev0, lost0, ev1, lost1;
	unsigned long long want = (batches + 1ull) * g_rs.ops * r->events;
	struct figure f;

	for (int tp = 0; tp < (int)TP_NUM_NAMED; tp++)
		if (all & TPS(tp))
			morix_tracepoint(PPM_IOCTL_DISABLE_TP, tp);
	*none = row_none(r, batches);
	for (int tp = 0; tp < (int)TP_NUM_NAMED; tp++)
		if (r->morix_tps & TPS(tp))
			morix_tracepoint(PPM_IOCTL_ENABLE_TP, tp);
	if (ioctl(g_fds[0], PPM_IOCTL_SET_SNAPLEN, r->snaplen))
		fail("cannot set the snapshot length %d (errno %d)", r->snaplen, errno);
	morix_drain();
	morix_counts(&ev0, &lost0);
	f = measure_row(r, batches, morix_drain);
	morix_counts(&ev1, &lost1);
	printf("syscall_cost: row %s: %s recorded %llu events for %llu operations (at least %llu wanted), lost %llu\n",
	       r->name, label, ev1 - ev0, (batches + 1ull) * g_rs.ops, want, lost1 - lost0);
	if (must_record && (ev1 - ev0 < want || lost1 != lost0))
		fail("row %s: morix did not record every event", r->name);
	for (int tp = 0; tp < (int)TP_NUM_NAMED; tp++)
		if (all & TPS(tp))
			morix_tracepoint(PPM_IOCTL_DISABLE_TP, tp);
	row_report(r, label, f, *none);
	return f;
}

static void rows_morix(int batches)
{
	morix_open();
	for (size_t i = 0; i < N_ROWS; i++)
		g_row_fig[i].morix = row_morix(&g_rows[i], batches, "morix", 1,
					       &g_row_fig[i].none_morix).median;
	morix_close();
}

/*
 * The rows that a variant built to stop part-way (bench_stop.h, the
 * fillers' stage stops) is also timed on: the process snapshots and the
 * records of a multi-message call.
 */
static const char *const g_staged_rows[] = {
	"clone_exit_wait_fork_tp", "clone_exit_wait_fork_tp_touched", "clone_exit_wait_calls",
	"execve_exec_tp", "sendmmsg_8_snaplen0",
};

/* The staged rows with the variant now loaded: `BENCH row=R tracer=variant-V`. */
static void rows_variant(const char *variant, int batches)
{
	char label[96];

	snprintf(label, sizeof(label), "variant-%s", variant);
	morix_open();
	for (size_t s = 0; s < sizeof(g_staged_rows) / sizeof(g_staged_rows[0]); s++)
		for (size_t i = 0; i < N_ROWS; i++) {
			double none;

			if (!strcmp(g_rows[i].name, g_staged_rows[s]))
				row_morix(&g_rows[i], batches, label, 0, &none);
		}
	morix_close();
}

/* Calls each of a comma-separated list with its name. */
static void each_name(const char *list, void (*fn)(const char *name, int on), int on)
{
	char copy[256], *save = NULL;

	snprintf(copy, sizeof(copy), "%s", list);
	for (char *n = strtok_r(copy, ",", &save); n; n = strtok_r(NULL, ",", &save))
		fn(n, on);
}

static void ftrace_syscall(const char *name, int on)
{
	char path[160];

	for (int at_exit = 0; at_exit < 2; at_exit++) {
		snprintf(path, sizeof(path), TRACING "/events/syscalls/sys_%s_%s/enable",
			 at_exit ? "exit" : "enter", name);
		if (write_file(path, on ? "1" : "0"))
			fail("cannot %s %s (errno %d)", on ? "enable" : "disable", path, errno);
	}
}

static void ftrace_sched(const char *name, int on)
{
	char path[160];

	snprintf(path, sizeof(path), TRACING "/events/sched/%s/enable", name);
	if (write_file(path, on ? "1" : "0"))
		fail("cannot %s %s (errno %d)", on ? "enable" : "disable", path, errno);
}

static void rows_ftrace(int batches)
{
	for (size_t i = 0; i < N_ROWS; i++) {
		const struct row *r = &g_rows[i];
		unsigned long long want = (batches + 1ull) * g_rs.ops * r->ftrace_events;
		struct figure f;

		g_row_fig[i].none_ftrace = row_none(r, batches);
		each_name(r->calls, ftrace_syscall, 1);
		each_name(r->sched, ftrace_sched, 1);
		ftrace_clear();
		g_ftrace_entries = 0;
		f = measure_row(r, batches, ftrace_clear);
		each_name(r->calls, ftrace_syscall, 0);
		each_name(r->sched, ftrace_sched, 0);
		printf("syscall_cost: row %s: ftrace recorded %llu events for %llu operations\n",
		       r->name, g_ftrace_entries, (batches + 1ull) * g_rs.ops);
		if (g_ftrace_entries < want)
			fail("row %s: the trace buffer holds fewer events than wanted", r->name);
		g_row_fig[i].ftrace = f.median;
		row_report(r, "ftrace", f, g_row_fig[i].none_ftrace);
	}
	write_file(TRACING "/trace", "");
}

/* --- LTTng ------------------------------------------------------------------------------ */

#define LTTNG_ENV "LD_LIBRARY_PATH=/lib/aarch64-linux-gnu HOME=/root LTTNG_HOME=/root "
#define LTTNG LTTNG_ENV "/usr/bin/lttng "

/* Runs a shell command line; its output in out (when given); its status. */
static int shell(const char *cmd, char *out, size_t size)
{
	FILE *p;
	size_t len = 0;
	int st;

	fflush(stdout);
	p = popen(cmd, "r");
	if (!p)
		return -1;
	if (out) {
		while (len + 1 < size && fgets(out + len, (int)(size - len), p))
			len += strlen(out + len);
		out[len] = 0;
	} else {
		char line[512];

		while (fgets(line, sizeof(line), p))
			printf("syscall_cost: | %s", line);
	}
	st = pclose(p);
	return st;
}

static void lttng(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void lttng(const char *fmt, ...)
{
	char cmd[1024], out[4096];
	int n = snprintf(cmd, sizeof(cmd), LTTNG);
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(cmd + n, sizeof(cmd) - n, fmt, ap);
	va_end(ap);
	strncat(cmd, " 2>&1", sizeof(cmd) - strlen(cmd) - 1);
	if (shell(cmd, out, sizeof(out)))
		fail("'%s' failed: %s", cmd, out);
	if (strstr(out, "discarded") || strstr(out, "lost"))
		fail("'%s': %s", cmd, out);
}

/* The root the setup script packed: programs, libraries, modules, files. */
static int lttng_start(void)
{
	char path[PATH_MAX + 64], cmd[PATH_MAX + 128];
	struct stat st;

	snprintf(path, sizeof(path), "%s/lttng-root.cpio", g_dir);
	if (stat(path, &st))
		return 0;
	snprintf(cmd, sizeof(cmd), "cd / && busybox cpio -idmu < %s 2>&1", path);
	if (shell(cmd, NULL, 0))
		fail("cannot unpack %s", path);
	mkdir("/var", 0755);
	mkdir("/var/run", 0755);
	mkdir("/dev/shm", 01777);
	mkdir("/root", 0700);
	if (mount("tmpfs", "/var/run", "tmpfs", 0, NULL) ||
	    mount("tmpfs", "/dev/shm", "tmpfs", 0, NULL))
		fail("cannot mount tmpfs for LTTng (errno %d)", errno);
	if (shell(LTTNG_ENV "/usr/bin/lttng-sessiond --background >/tmp/lttng-sessiond.log 2>&1", NULL, 0))
		fail("lttng-sessiond did not start");
	/* The daemon has loaded the kernel tracer when it lists kernel events. */
	if (shell(LTTNG "list -k --syscall 2>&1 | head -n 3", NULL, 0))
		fail("lttng cannot list the kernel's system calls");
	return 1;
}

static long long dir_bytes(const char *dir)
{
	char cmd[PATH_MAX + 64], out[64];

	snprintf(cmd, sizeof(cmd), "du -sk %s 2>/dev/null", dir);
	if (shell(cmd, out, sizeof(out)))
		return -1;
	return strtoll(out, NULL, 10) * 1024;
}

static void rows_lttng(int batches)
{
	for (size_t i = 0; i < N_ROWS; i++) {
		const struct row *r = &g_rows[i];
		char dir[128];
		long long bytes;
		struct figure f;

		snprintf(dir, sizeof(dir), "/tmp/lttng-%s", r->name);
		g_row_fig[i].none_lttng = row_none(r, batches);
		lttng("create row-%s --output=%s", r->name, dir);
		lttng("enable-channel -k --subbuf-size=1M --num-subbuf=4 ch");
		if (*r->calls)
			lttng("enable-event -k -c ch --syscall %s", r->calls);
		if (*r->sched)
			lttng("enable-event -k -c ch %s", r->sched);
		lttng("add-context -k -c ch -t tid");
		lttng("start");
		f = measure_row(r, batches, NULL);
		lttng("stop");
		lttng("destroy row-%s", r->name);
		bytes = dir_bytes(dir);
		printf("syscall_cost: row %s: LTTng wrote %lld bytes for %llu operations\n", r->name,
		       bytes, (batches + 1ull) * g_rs.ops);
		if (bytes < (long long)((batches + 1ull) * g_rs.ops * r->events * 8))
			fail("row %s: LTTng's trace is smaller than its events", r->name);
		g_row_fig[i].lttng = f.median;
		g_row_fig[i].have_lttng = 1;
		row_report(r, "lttng", f, g_row_fig[i].none_lttng);
	}
}

static void rows_ratios(void)
{
	for (size_t i = 0; i < N_ROWS; i++) {
		const struct row_figures *x = &g_row_fig[i];
		double m = x->morix - x->none_morix;

		printf("BENCH ratio row=%s morix/ftrace=%.2f", g_rows[i].name,
		       m / (x->ftrace - x->none_ftrace));
		if (x->have_lttng)
			printf(" morix/lttng=%.2f", m / (x->lttng - x->none_lttng));
		printf("\n");
	}
	for (size_t i = 0; i < N_ROWS; i++) {
		const struct row *r = &g_rows[i];

		printf("syscall_cost: row %s: morix records %s\n", r->name, r->what);
		printf("syscall_cost: row %s: ftrace records syscalls:sys_enter and sys_exit of [%s], sched:[%s]\n",
		       r->name, r->calls, r->sched);
		printf("syscall_cost: row %s: LTTng records the entry and exit of [%s], [%s], with the tid\n",
		       r->name, r->calls, r->sched);
	}
}
