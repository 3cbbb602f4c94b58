// SPDX-License-Identifier: GPL-2.0-only
/*
 * A real consumer in a real kernel: opens every device, maps each online
 * CPU's ring, asks for getppid exits and checks the records it reads.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "uapi/morix_abi.h"

// Exercises the capture devices through their raw interface: it opens them in order until one
// fails, maps a control page and a data ring for each online CPU, records 100 getppid exits and
// walks the rings from tail to head. The rings are mapped before recording starts, and the
// tracepoint is switched off before they are read. Failed checks are counted and mostly do not
// stop the run; the count decides the exit status.
#define NCPU_MAX 8
// The ring's size in bytes, 8388608. Offsets wrap at this value, while the data mapping is twice
// as long.
#define DIM (8u << 20)

static int fails;

#define CHECK(cond, ...)                                            \
	do {                                                        \
		if (!(cond)) {                                      \
			fails++;                                    \
			printf("capture_smoke: FAIL %s:%d: ", __FILE__, __LINE__); \
			printf(__VA_ARGS__);                        \
			printf("\n");                               \
		}                                                   \
	} while (0)

int main(void)
{
	int fds[NCPU_MAX], ncpu = 0, online = (int)sysconf(_SC_NPROCESSORS_ONLN);
	struct ring_info *info[NCPU_MAX] = { 0 };
	unsigned char *data[NCPU_MAX] = { 0 };
	char path[32];
	long found = 0, tid = syscall(SYS_gettid);

	/* 4 possible CPUs of which 2 are online: offline ones have no ring. */
	for (ncpu = 0; ncpu < NCPU_MAX; ncpu++) {
		snprintf(path, sizeof(path), "/dev/morix%d", ncpu);
		fds[ncpu] = open(path, O_RDWR);
		// The checks after the loop read the errno of this failed open, so a call placed in
		// between could spoil it.
		if (fds[ncpu] < 0)
			break;
	}
	CHECK(ncpu == online, "opened %d devices (errno %d)", ncpu, errno);
	CHECK(errno == ENODEV, "an offline CPU's device gives ENODEV, got %d", errno);
	// Four possible CPUs are numbered 0 to 3, so device 3 exists and device 4 does not.
	CHECK(access("/dev/morix3", F_OK) == 0 && access("/dev/morix4", F_OK) != 0,
	      "one device per possible CPU");
	for (int c = 0; c < online && c < ncpu; c++) {
		// Both mappings use offset 0 and differ in length. This one is writable because the reader
		// stores its tail there.
		info[c] = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fds[c], 0);
		CHECK(info[c] != MAP_FAILED, "ring_info mmap cpu %d: %d", c, errno);
		data[c] = mmap(NULL, 2 * DIM, PROT_READ, MAP_SHARED, fds[c], 0);
		CHECK(data[c] != MAP_FAILED, "data mmap cpu %d: %d", c, errno);
		if (info[c] == MAP_FAILED || data[c] == MAP_FAILED)
			return 1;
	}
	CHECK(mmap(NULL, 2 * DIM, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0) == MAP_FAILED &&
	      errno == EIO, "writable data mapping refused");

	CHECK(ioctl(fds[0], PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid) == 0, "enable syscall");
	CHECK(ioctl(fds[0], PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT) == 0, "enable tp");
	for (int i = 0; i < 100; i++)
		syscall(SYS_getppid);
	CHECK(ioctl(fds[0], PPM_IOCTL_DISABLE_TP, TP_SYS_EXIT) == 0, "disable tp");

	for (int c = 0; c < online && c < ncpu; c++) {
		// The acquire load makes the record bytes written before this head visible to the copies
		// below.
		uint32_t tail = info[c]->tail, head = __atomic_load_n(&info[c]->head, __ATOMIC_ACQUIRE);

		while (tail != head) {
			struct event_header h;

			memcpy(&h, data[c] + tail, sizeof(h));
			CHECK(h.record_len >= 26 && h.record_len < DIM, "record_len %u", h.record_len);
			// A length of 0 would leave tail in place and loop forever.
			if (h.record_len < 26)
				break;
			if (h.event_type == 1 && h.thread_id == tid) {
				uint16_t len0, len1, id, nat;

				// Two 16-bit lengths follow the 26-byte header, then two 16-bit values: 26 + 4 + 4
				// = 34.
				memcpy(&len0, data[c] + tail + 26, 2);
				memcpy(&len1, data[c] + tail + 28, 2);
				memcpy(&id, data[c] + tail + 30, 2);
				memcpy(&nat, data[c] + tail + 32, 2);
				CHECK(h.param_count == 2 && len0 == 2 && len1 == 2 && h.record_len == 34,
				      "generic exit layout");
				CHECK(nat == SYS_getppid && id == 41, "id %u native %u", id, nat);
				found++;
			}
			// From DIM - 10, a record of 34 bytes leads to offset 24.
			tail = (tail + h.record_len) % DIM;
		}
		// Stored with release order after the copies, so the space is not given back while records
		// are still being read.
		__atomic_store_n(&info[c]->tail, tail, __ATOMIC_RELEASE);
		printf("capture_smoke: cpu %d ev=%llu dr_buf=%llu pr=%llu\n", c,
		       (unsigned long long)info[c]->ev, (unsigned long long)info[c]->dr_buf,
		       (unsigned long long)info[c]->pr);
	}
	CHECK(found == 100, "found %ld getppid exit records", found);
	for (int c = 0; c < ncpu; c++)
		close(fds[c]);
	printf("capture_smoke: %s\n", fails ? "failed" : "ok");
	return fails ? 1 : 0;
}
