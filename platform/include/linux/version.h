/* SPDX-License-Identifier: GPL-2.0-only */
/* The kernel release the stand-in presents itself as: 6.1, as on Debian 12. */
#ifndef MORIX_PLATFORM_LINUX_VERSION_H
#define MORIX_PLATFORM_LINUX_VERSION_H

#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))

#define LINUX_VERSION_MAJOR 6
#define LINUX_VERSION_PATCHLEVEL 1
#define LINUX_VERSION_SUBLEVEL 0
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 1, 0)

#endif /* MORIX_PLATFORM_LINUX_VERSION_H */
