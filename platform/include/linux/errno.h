/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Error numbers. libc's <errno.h> includes <linux/errno.h>, so this header
 * must stay a superset of the system one: it adds the kernel-internal codes
 * that never reach user space.
 */
#ifndef MORIX_PLATFORM_LINUX_ERRNO_H
#define MORIX_PLATFORM_LINUX_ERRNO_H

#include_next <linux/errno.h>

#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ENOIOCTLCMD 515
#define EPROBE_DEFER 517
#define ENOTSUPP 524

#endif /* MORIX_PLATFORM_LINUX_ERRNO_H */
