/* SPDX-License-Identifier: GPL-2.0-only */
/* Error values carried in pointers: the top 4095 addresses. */
#ifndef MORIX_PLATFORM_LINUX_ERR_H
#define MORIX_PLATFORM_LINUX_ERR_H

#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/types.h>

/* Encoding and decoding are plain casts of a negative errno, so one unsigned comparison tells
   errors from ordinary pointers. */
#define MAX_ERRNO 4095

#define IS_ERR_VALUE(x) \
	unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)

static inline void *ERR_PTR(long error)
{
	return (void *)error;
}

static inline long PTR_ERR(const void *ptr)
{
	return (long)ptr;
}

/* NULL is no error here: 0 lies below the threshold, while -22 cast to unsigned long lies above
   it. */
static inline bool IS_ERR(const void *ptr)
{
	return IS_ERR_VALUE((unsigned long)ptr);
}

static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR_VALUE((unsigned long)ptr);
}

#endif /* MORIX_PLATFORM_LINUX_ERR_H */
