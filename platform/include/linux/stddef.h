/* SPDX-License-Identifier: GPL-2.0-only */
/* offsetof from the C library; the system header keeps what uapi headers need. */
#ifndef MORIX_PLATFORM_LINUX_STDDEF_H
#define MORIX_PLATFORM_LINUX_STDDEF_H

#include_next <linux/stddef.h>
#include <stddef.h>

#endif /* MORIX_PLATFORM_LINUX_STDDEF_H */
