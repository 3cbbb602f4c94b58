/* SPDX-License-Identifier: GPL-2.0-only */
/* A task's root and working directory, changed under the sequence count seq. */
#ifndef MORIX_PLATFORM_LINUX_FS_STRUCT_H
#define MORIX_PLATFORM_LINUX_FS_STRUCT_H

#include <linux/path.h>
#include <linux/seqlock.h>

struct fs_struct {
	seqcount_spinlock_t seq;
	struct path root, pwd;
};

#endif /* MORIX_PLATFORM_LINUX_FS_STRUCT_H */
