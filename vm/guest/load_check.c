// SPDX-License-Identifier: GPL-2.0-only
/*
 * Guest check run while morix.ko is loaded: the module is live, nobody holds
 * a reference to it, sysfs reports the driver version of the ABI header it
 * was built from, and its init announced itself exactly once in the kernel
 * log.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>

#include "uapi/morix_abi.h"

#define SYSLOG_ACTION_READ_ALL 3
#define SYSLOG_ACTION_SIZE_BUFFER 10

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

int main(void)
{
	check_file("/sys/module/morix/initstate", "live");
	check_file("/sys/module/morix/version", MORIX_DRIVER_VERSION);
	check_file("/sys/module/morix/refcnt", "0");
	check_proc_modules();
	check_kernel_log();
	return failures ? 1 : 0;
}
