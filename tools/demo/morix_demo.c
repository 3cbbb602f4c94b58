// SPDX-License-Identifier: GPL-2.0-only
/*
 * Guest side of the demo: runs morixdump on a small workload of real
 * programs (a process tree of a shell and its children, files made, read,
 * renamed and removed, a pipe, a local TCP connection), first printing the
 * events, then a summary. Afterwards it says how many events the module
 * lost for want of a filler while the workload ran (the kernel log names
 * each such loss), which must be none.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/wait.h>
#include <unistd.h>

#define WORKLOAD                                                               \
	"ip link set lo up; "                                                  \
	"mkdir -p /tmp/demo; echo hello > /tmp/demo/a.txt; "                   \
	"cat /tmp/demo/a.txt | wc -c; mv /tmp/demo/a.txt /tmp/demo/b.txt; "    \
	"ls /tmp/demo > /dev/null; rm -r /tmp/demo; "                          \
	"(nc -l -p 8080 > /tmp/got.txt &) ; sleep 0.3; "                       \
	"echo over-tcp | nc -w 1 127.0.0.1 8080; sleep 0.2; cat /tmp/got.txt"

static int run(const char *what, const char *cmd)
{
	int status;

	printf("\n== %s ==\n", what);
	fflush(stdout);
	status = system(cmd);
	if (status == -1 || !WIFEXITED(status)) {
		printf("morix_demo: %s did not run to its end\n", what);
		return 1;
	}
	printf("morix_demo: %s exited with %d\n", what, WEXITSTATUS(status));
	return WEXITSTATUS(status) != 0;
}

/* The kernel log from its end on; count_since counts records with text. */
static int kmsg_at_end(void)
{
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);

	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

static unsigned count_since(int fd, const char *text)
{
	char rec[2048];
	unsigned n = 0;
	ssize_t len;

	if (fd < 0)
		return 0;
	while ((len = read(fd, rec, sizeof(rec) - 1)) > 0 || (len < 0 && errno == EPIPE))
		if (len > 0) {
			rec[len] = 0;
			n += strstr(rec, text) != NULL;
		}
	return n;
}

/* klogctl action: the lowest level of kernel messages the console shows. */
#define CONSOLE_LEVEL 8

int main(void)
{
	int bad = 0, kmsg;
	unsigned unfilled;

	/* Kernel lines on the console would cut into morixdump's. */
	klogctl(CONSOLE_LEVEL, NULL, 1);
	kmsg = kmsg_at_end();

	bad |= run("morixdump: the workload's events",
		   "/tests/bin/morixdump --color=never -o /tmp/morix-demo.lines -- /bin/sh -c '"
		   WORKLOAD "' && echo '-- morixdump -o /tmp/morix-demo.lines:' && "
		   "cat /tmp/morix-demo.lines");
	bad |= run("morixdump -c: summary of the same workload",
		   "/tests/bin/morixdump -c --color=never -- /bin/sh -c '" WORKLOAD "'");
	klogctl(CONSOLE_LEVEL, NULL, 7);

	unfilled = count_since(kmsg, "NULL callback");
	printf("\nmorix_demo: events lost for want of a filler while the workload ran: %u\n",
	       unfilled);
	bad |= unfilled != 0;
	return bad;
}
