// SPDX-License-Identifier: GPL-2.0-only
/*
 * Guest side of the demo: runs morixdump on a small workload of real
 * programs (files, a pipe, a process that forks and execs, a local TCP
 * connection), first printing the events, then a summary.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/klog.h>
#include <sys/wait.h>

#define WORKLOAD                                                              \
	"ip link set lo up; "                                                 \
	"echo hello > /tmp/demo.txt; cat /tmp/demo.txt | wc -c; "            \
	"ls /tmp > /dev/null; "                                               \
	"(nc -l -p 8080 > /tmp/got.txt &) ; sleep 0.3; "                      \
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

/* klogctl action: the lowest level of kernel messages the console shows. */
#define CONSOLE_LEVEL 8

int main(void)
{
	int bad = 0;

	/*
	 * The module logs events it has no filler for yet; on the console those
	 * lines would cut into morixdump's. They stay in the kernel log.
	 */
	klogctl(CONSOLE_LEVEL, NULL, 1);

	bad |= run("morixdump: the workload's events",
		   "/tests/bin/morixdump --color=never -- /bin/sh -c '" WORKLOAD "'");
	bad |= run("morixdump -c: summary of the same workload",
		   "/tests/bin/morixdump -c --color=never -- /bin/sh -c '" WORKLOAD "'");
	klogctl(CONSOLE_LEVEL, NULL, 7);
	return bad;
}
