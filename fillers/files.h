/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The kernel's open flags and their file_flags conversion, and facts about
 * the file behind one of the calling task's descriptors, for the fillers of
 * calls that create or use descriptors. The lookups read the descriptor
 * table as an RCU reader and take no reference: they report whatever
 * occupies the slot when they run (another thread may have closed or
 * replaced it since the call returned), and zeros when nothing does.
 */
#ifndef MORIX_FILLERS_FILES_H
#define MORIX_FILLERS_FILES_H

#include <linux/types.h>

#include "arch/arch.h"

/* file_flags bits only the kernel knows at exit. */
#define PPM_O_F_CREATED 0x4000u
#define PPM_FD_UPPER_LAYER 0x8000u
#define PPM_FD_LOWER_LAYER 0x10000u

/* creat_flags: the layer of a file creat opened. */
#define PPM_FD_UPPER_LAYER_CREAT 0x1u
#define PPM_FD_LOWER_LAYER_CREAT 0x2u

/*
 * The kernel's open flags: the generic values, and arch/ for those that
 * differ by processor. O_SYNC and O_TMPFILE are two bits each.
 */
#define KERNEL_O_ACCMODE 0x3u
#define KERNEL_O_CREAT 0x40u
#define KERNEL_O_EXCL 0x80u
#define KERNEL_O_TRUNC 0x200u
#define KERNEL_O_APPEND 0x400u
#define KERNEL_O_NONBLOCK 0x800u
#define KERNEL_O_DSYNC 0x1000u
#define KERNEL_O_DIRECTORY ARCH_KERNEL_O_DIRECTORY
#define KERNEL_O_DIRECT ARCH_KERNEL_O_DIRECT
#define KERNEL_O_LARGEFILE ARCH_KERNEL_O_LARGEFILE
#define KERNEL_O_CLOEXEC 0x80000u
#define KERNEL_O_SYNC (0x100000u | KERNEL_O_DSYNC)
#define KERNEL_O_TMPFILE (0x400000u | KERNEL_O_DIRECTORY)

/*
 * Kernel open flags other than the access mode as file_flags. Calls that
 * take a few of them (pipe2, dup3, socket, ...) pass only the bits they
 * accept.
 */
u32 open_flag_bits_to_ppm(u64 flags);

/* What one lookup finds; all 0 when the slot is empty. */
struct fd_facts {
	u32 dev;      /* the file system's device, user-space layout */
	u64 ino;
	u32 layer;    /* enum ppm_overlay_layer */
	bool created; /* FMODE_CREATED: the open made the file */
};

/* The facts of descriptor fd; fd < 0 or a free slot gives zeros. */
void fd_facts(s64 fd, struct fd_facts *out);

/*
 * The inode number of descriptor fd's file; *ino is left as it is when the
 * slot is empty (callers set it to 0 first).
 */
void get_ino_from_fd(s64 fd, u64 *ino);

#endif /* MORIX_FILLERS_FILES_H */
