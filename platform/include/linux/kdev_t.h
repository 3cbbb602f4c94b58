/* SPDX-License-Identifier: GPL-2.0-only */
/* Device numbers: a 12-bit major and a 20-bit minor. */
#ifndef MORIX_PLATFORM_LINUX_KDEV_T_H
#define MORIX_PLATFORM_LINUX_KDEV_T_H

#include <linux/types.h>

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)

#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) ((dev_t)(((dev_t)(ma) << MINORBITS) | (mi)))

#endif /* MORIX_PLATFORM_LINUX_KDEV_T_H */
