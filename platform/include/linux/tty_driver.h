/* SPDX-License-Identifier: GPL-2.0-only */
/* A terminal driver: the device numbers of its terminals start here. */
#ifndef MORIX_PLATFORM_LINUX_TTY_DRIVER_H
#define MORIX_PLATFORM_LINUX_TTY_DRIVER_H

struct tty_driver {
	int major;
	int minor_start;
	unsigned int num;
};

#endif /* MORIX_PLATFORM_LINUX_TTY_DRIVER_H */
