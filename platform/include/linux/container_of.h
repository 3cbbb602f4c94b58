/* SPDX-License-Identifier: GPL-2.0-only */
/* The structure that holds a member. */
#ifndef MORIX_PLATFORM_LINUX_CONTAINER_OF_H
#define MORIX_PLATFORM_LINUX_CONTAINER_OF_H

#include <linux/stddef.h>

#ifdef __cplusplus
#define container_of(ptr, type, member) \
	((type *)(void *)((char *)(ptr) - offsetof(type, member)))
#else
/* Assigning to __mptr makes the compiler check ptr against the member. */
#define container_of(ptr, type, member)                                  \
	({                                                               \
		const __typeof__(((type *)0)->member) *__mptr = (ptr);  \
		(type *)(void *)((char *)__mptr - offsetof(type, member)); \
	})
#endif

#endif /* MORIX_PLATFORM_LINUX_CONTAINER_OF_H */
