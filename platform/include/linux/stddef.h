/* SPDX-License-Identifier: GPL-2.0-only */
/* offsetof and friends; the system header keeps what uapi headers need. */
#ifndef MORIX_PLATFORM_LINUX_STDDEF_H
#define MORIX_PLATFORM_LINUX_STDDEF_H

#include_next <linux/stddef.h>
#include <stddef.h>

#define sizeof_field(type, member) sizeof(((type *)0)->member)
#define offsetofend(type, member) \
	(offsetof(type, member) + sizeof_field(type, member))

#endif /* MORIX_PLATFORM_LINUX_STDDEF_H */
