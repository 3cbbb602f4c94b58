// SPDX-License-Identifier: GPL-2.0-only
// A character device in kernel-style C for the file and mapping tests: each
// open file gets a vmalloc'd ring (mapped twice in a row, read-only, at page
// offset 0) and a control page from the page allocator (mapped as asked, at
// page offset 1).
#pragma once

#include <linux/fs.h>
#include <linux/ioctl.h>
#include <linux/types.h>

#define KD_MINORS 4
#define KD_PGOFF_RING 0
#define KD_PGOFF_CTL 1

#define KD_IOC_FILL _IO('k', 1)       // ring byte i = arg + 7 * i
#define KD_IOC_OPENER _IO('k', 2)     // pid of the task that opened the file
#define KD_IOC_CALLER _IO('k', 3)     // pid of the calling task
#define KD_IOC_COMPAT _IO('k', 4)     // whether the caller is a 32-bit task
#define KD_IOC_CTL_WORD _IO('k', 5)   // u32 number arg of the control page
#define KD_IOC_FREE_RING _IO('k', 6)  // frees the ring at once (a bug)
#define KD_IOC_RING_PAGES _IO('k', 7) // pages of the file's ring

#ifdef __cplusplus
extern "C" {
#endif

extern const struct file_operations kd_fops;
extern unsigned int kd_ring_pages; // module parameter: for files opened later

struct kd_stats {
	int opens;
	int releases;
	int vma_closes;
	unsigned long last_vm_flags; // as the last mmap call got them
};
extern struct kd_stats kd_stats;

#ifdef __cplusplus
}
#endif
