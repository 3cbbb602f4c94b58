/* SPDX-License-Identifier: GPL-2.0-only */
/* A terminal, as far as module code reads it: its index and its driver. */
#ifndef MORIX_PLATFORM_LINUX_TTY_H
#define MORIX_PLATFORM_LINUX_TTY_H

#include <linux/tty_driver.h>

struct tty_struct {
	int index;
	struct tty_driver *driver;
};

#endif /* MORIX_PLATFORM_LINUX_TTY_H */
