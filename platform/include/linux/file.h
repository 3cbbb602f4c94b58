/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * References on open files. The stand-in's descriptor tables are those of
 * platform/sim/sim_net.h: fput drops a reference sockfd_lookup took.
 */
#ifndef MORIX_PLATFORM_LINUX_FILE_H
#define MORIX_PLATFORM_LINUX_FILE_H

#include <linux/fs.h>

#ifdef __cplusplus
extern "C" {
#endif

void fput(struct file *file);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_FILE_H */
