// SPDX-License-Identifier: GPL-2.0-only
/*
 * Guest check run while morix.ko is loaded: the module is live, nobody holds
 * a reference to it, sysfs reports the driver version of the ABI header it
 * was built from, its init announced itself exactly once in the kernel
 * log, and the ring size written at run time is stored as it was checked.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>

#include "uapi/morix_abi.h"

#define SYSLOG_ACTION_READ_ALL 3
#define SYSLOG_ACTION_SIZE_BUFFER 10

#define RING_SIZE "/sys/module/morix/parameters/g_buffer_bytes_dim"

static int failures;

static void check(int ok, const char *what, const char *got, const char *want)
{
	if (ok) {
		printf("load_check: ok   %s\n", what);
		return;
	}
	failures++;
	printf("load_check: FAIL %s: got \"%s\", want \"%s\"\n", what,
	       got ? got : "(nothing)", want);
}

/* First line of a small sysfs/procfs file, without its newline; NULL on error. */
static char *read_line(const char *path, char *buf, size_t len)
{
	FILE *f = fopen(path, "r");

	if (!f)
		return NULL;
	if (!fgets(buf, (int)len, f)) {
		fclose(f);
		return NULL;
	}
	fclose(f);
	buf[strcspn(buf, "\n")] = '\0';
	return buf;
}

static void check_file(const char *path, const char *want)
{
	char buf[256];
	const char *got = read_line(path, buf, sizeof(buf));

	check(got && strcmp(got, want) == 0, path, got, want);
}

static void check_proc_modules(void)
{
	char line[512], state[32] = "";
	FILE *f = fopen("/proc/modules", "r");
	int found = 0;

	if (f) {
		while (fgets(line, sizeof(line), f)) {
			char name[64];

			/* name size refcount users state address */
			if (sscanf(line, "%63s %*u %*d %*s %31s", name, state) == 2 &&
			    strcmp(name, "morix") == 0) {
				found = 1;
				break;
			}
		}
		fclose(f);
	}
	check(found && strcmp(state, "Live") == 0, "/proc/modules morix state",
	      found ? state : NULL, "Live");
}

static void check_kernel_log(void)
{
	static const char want[] = "morix: driver loading, morix " MORIX_DRIVER_VERSION;
	char count_text[32];
	int size, len, count = 0;
	char *log, *p;

	size = klogctl(SYSLOG_ACTION_SIZE_BUFFER, NULL, 0);
	if (size <= 0) {
		check(0, "kernel log size", strerror(errno), "> 0");
		return;
	}
	log = malloc((size_t)size + 1);
	if (!log) {
		check(0, "kernel log buffer", "out of memory", "allocated");
		return;
	}
	len = klogctl(SYSLOG_ACTION_READ_ALL, log, size);
	if (len < 0) {
		check(0, "kernel log read", strerror(errno), "readable");
		free(log);
		return;
	}
	log[len] = '\0';
	for (p = strstr(log, want); p; p = strstr(p + 1, want))
		count++;
	snprintf(count_text, sizeof(count_text), "%d times", count);
	check(count == 1, "kernel log announces the driver version", count_text, "1 times");
	free(log);
}

/* Writes text to the ring-size parameter; 0 or the errno. */
static int write_ring_size(const char *text)
{
	FILE *f = fopen(RING_SIZE, "w");
	int err = 0;

	if (!f)
		return errno;
	if (fputs(text, f) < 0)
		err = errno;
	if (fclose(f) != 0 && !err)
		err = errno;
	return err;
}

/*
 * Decimal however it is written ("065536" is not octal), at most 2^31; the
 * size the module had before is put back.
 */
static void check_ring_size_parameter(void)
{
	static const struct {
		const char *text;
		int err;
		const char *stored;
	} cases[] = {
		{ "065536", 0, "65536" },
		{ "4294967296", EINVAL, "65536" },
		{ "2147483648", 0, "2147483648" },
	};
	char before[64], buf[64], what[96];
	size_t i;

	if (!read_line(RING_SIZE, before, sizeof(before))) {
		check(0, RING_SIZE, NULL, "readable");
		return;
	}
	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int err = write_ring_size(cases[i].text);
		const char *got = read_line(RING_SIZE, buf, sizeof(buf));

		snprintf(what, sizeof(what), "ring size %s: error %d", cases[i].text, cases[i].err);
		check(err == cases[i].err, what, strerror(err), strerror(cases[i].err));
		snprintf(what, sizeof(what), "ring size %s: stored", cases[i].text);
		check(got && strcmp(got, cases[i].stored) == 0, what, got, cases[i].stored);
	}
	check(write_ring_size(before) == 0, "ring size put back", NULL, before);
}

int main(void)
{
	check_file("/sys/module/morix/initstate", "live");
	check_file("/sys/module/morix/version", MORIX_DRIVER_VERSION);
	check_file("/sys/module/morix/refcnt", "0");
	check_proc_modules();
	check_kernel_log();
	check_ring_size_parameter();
	return failures ? 1 : 0;
}
