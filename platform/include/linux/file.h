/* SPDX-License-Identifier: GPL-2.0-only */
/* References on the open files of the current task's descriptors. */
#ifndef MORIX_PLATFORM_LINUX_FILE_H
#define MORIX_PLATFORM_LINUX_FILE_H

#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file at descriptor fd of the current task, referenced; NULL if none. */
struct file *fget(unsigned int fd);
/* Drops a reference fget took. */
void fput(struct file *file);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_FILE_H */
