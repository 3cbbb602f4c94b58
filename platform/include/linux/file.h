/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * References to open files of the file tree (sim::FsFile): f_count counts
 * them, and the last fput() releases the file (which the test can see).
 */
#ifndef MORIX_PLATFORM_LINUX_FILE_H
#define MORIX_PLATFORM_LINUX_FILE_H

#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file at descriptor fd of the current task, referenced; NULL if none. */
/* Drops a reference; the last one releases the file. */
void fput(struct file *file);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_FILE_H */
