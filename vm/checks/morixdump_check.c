// SPDX-License-Identifier: GPL-2.0-only
/*
 * morixdump against the real module: JSON lines of a followed command's
 * getuid calls, and a capture file written with -w and read back with -r.
 * Run as "morixdump_check" (the check) or "morixdump_check --child" (the
 * followed workload: a few getuid calls).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHILD_CALLS 5
#define DUMP "/tests/bin/morixdump --color=never"
#define SELF "/tests/bin/morixdump_check --child"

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

int main(int argc, char **argv)
{
	static const char *const json[] = { "{\"ts\":", "\"name\":\"getuid\"", "\"dir\":\"X\"",
					    "\"tid\":", "\"params\":", NULL };
	static const char *const text[] = { "getuid", NULL };
	int matched, lines, rc;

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

	rc = run_count(DUMP " -r /tmp/does-not-exist", text, &matched, &lines);
	CHECK(rc == 6, "a missing capture file exits with %d", rc);
	rc = run_count(DUMP " -e no_such_call -n 1", text, &matched, &lines);
	CHECK(rc == 2, "an unknown system call name exits with %d", rc);

	printf("morixdump_check: %s\n", fails ? "failed" : "ok");
	return fails != 0;
}
