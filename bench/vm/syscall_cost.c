// SPDX-License-Identifier: GPL-2.0-only
/*
 * Cost of a getppid call in the guest, in three settings: no capture, one
 * morix consumer capturing every system-call exit, and the kernel's own
 * raw_syscalls trace events into the ftrace buffer. Run under qemu with
 * -icount shift=0, the guest clock advances one nanosecond per instruction,
 * so the figures are instructions per call and repeat exactly.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "capture/morix_abi.h"

#define BATCHES 20
#define CALLS_PER_BATCH 1000
#define MAX_CPUS 8

static struct ring_info *g_info[MAX_CPUS];
static int g_fds[MAX_CPUS], g_nfds;

static unsigned long long now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000ull + ts.tv_nsec;
}

static void drain(void)
{
	for (int c = 0; c < g_nfds; c++)
		__atomic_store_n(&g_info[c]->tail,
				 __atomic_load_n(&g_info[c]->head, __ATOMIC_ACQUIRE),
				 __ATOMIC_RELEASE);
}

/* Instructions per call; the rings are drained between batches, untimed. */
static double measure(int with_rings)
{
	unsigned long long total = 0;

	for (int b = 0; b < BATCHES; b++) {
		unsigned long long t0 = now_ns();

		for (int i = 0; i < CALLS_PER_BATCH; i++)
			syscall(SYS_getppid);
		total += now_ns() - t0;
		if (with_rings)
			drain();
	}
	return (double)total / (BATCHES * CALLS_PER_BATCH);
}

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	int ok;

	if (fd < 0)
		return -1;
	ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
	close(fd);
	return ok ? 0 : -1;
}

static int start_morix(void)
{
	unsigned int dim = 8u << 20;
	char path[32];

	for (g_nfds = 0; g_nfds < MAX_CPUS; g_nfds++) {
		snprintf(path, sizeof(path), "/dev/morix%d", g_nfds);
		g_fds[g_nfds] = open(path, O_RDWR);
		if (g_fds[g_nfds] < 0)
			break;
	}
	if (!g_nfds)
		return -1;
	for (int c = 0; c < g_nfds; c++) {
		g_info[c] = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, g_fds[c], 0);
		if (g_info[c] == MAP_FAILED ||
		    mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, g_fds[c], 0) == MAP_FAILED)
			return -1;
	}
	for (unsigned int nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		if (ioctl(g_fds[0], PPM_IOCTL_ENABLE_SYSCALL, nr))
			return -1;
	return ioctl(g_fds[0], PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
}

static void stop_morix(void)
{
	unsigned long long ev = 0, lost = 0;

	ioctl(g_fds[0], PPM_IOCTL_DISABLE_TP, TP_SYS_EXIT);
	for (int c = 0; c < g_nfds; c++) {
		ev += g_info[c]->ev;
		lost += g_info[c]->dr_buf + g_info[c]->pr;
		close(g_fds[c]);
	}
	printf("syscall_cost: morix offered %llu events, lost %llu\n", ev, lost);
}

int main(void)
{
	double none, morix, ftrace;
	const char *tracing = "/sys/kernel/tracing";

	measure(0); /* warm up */
	none = measure(0);

	if (start_morix()) {
		printf("syscall_cost: cannot set up morix (errno %d)\n", errno);
		return 1;
	}
	morix = measure(1);
	stop_morix();

	mkdir(tracing, 0755);
	if (mount("tracefs", tracing, "tracefs", 0, NULL) && errno != EBUSY) {
		printf("syscall_cost: cannot mount tracefs (errno %d)\n", errno);
		return 1;
	}
	write_file("/sys/kernel/tracing/buffer_size_kb", "8192");
	if (write_file("/sys/kernel/tracing/events/raw_syscalls/enable", "1")) {
		printf("syscall_cost: cannot enable raw_syscalls events\n");
		return 1;
	}
	ftrace = measure(0);
	write_file("/sys/kernel/tracing/events/raw_syscalls/enable", "0");

	printf("BENCH getppid_none %.1f\n", none);
	printf("BENCH getppid_morix %.1f\n", morix);
	printf("BENCH getppid_ftrace %.1f\n", ftrace);
	printf("BENCH added_morix %.1f\n", morix - none);
	printf("BENCH added_ftrace %.1f\n", ftrace - none);
	printf("BENCH ratio_added %.2f\n", (morix - none) / (ftrace - none));
	return 0;
}
