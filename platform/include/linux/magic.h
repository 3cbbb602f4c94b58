/* SPDX-License-Identifier: GPL-2.0-only */
/* Super block magic numbers. */
#ifndef MORIX_PLATFORM_LINUX_MAGIC_H
#define MORIX_PLATFORM_LINUX_MAGIC_H

#define TMPFS_MAGIC 0x01021994
#define EXT4_SUPER_MAGIC 0xEF53
#define OVERLAYFS_SUPER_MAGIC 0x794c7630

#endif /* MORIX_PLATFORM_LINUX_MAGIC_H */
