/* SPDX-License-Identifier: GPL-2.0-only */
/* libc's string functions plus the kernel's own. */
#ifndef MORIX_PLATFORM_LINUX_STRING_H
#define MORIX_PLATFORM_LINUX_STRING_H

#include <string.h>

#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Copies a NUL-terminated string into dst of count bytes. Returns its
 * length, or -E2BIG when it did not fit (dst then holds the truncated,
 * terminated text, unless count is 0).
 */
static inline ssize_t sized_strscpy(char *dst, const char *src, size_t count)
{
	size_t len;

	if (count == 0)
		return -E2BIG;
	len = strnlen(src, count);
	if (len == count) {
		memcpy(dst, src, count - 1);
		dst[count - 1] = '\0';
		return -E2BIG;
	}
	memcpy(dst, src, len + 1);
	return (ssize_t)len;
}

#ifdef __cplusplus
}
#endif

/* strscpy(dst, src, count), or strscpy(dst, src) with dst an array. */
#define __morix_strscpy_pick(_1, _2, _3, name, ...) name
#define __morix_strscpy3(dst, src, count) sized_strscpy(dst, src, count)
#ifdef __cplusplus
#define __morix_strscpy2(dst, src) sized_strscpy(dst, src, sizeof(dst))
#else
#define __morix_strscpy2(dst, src)                                       \
	sized_strscpy(dst, src,                                          \
		      sizeof(dst) + BUILD_BUG_ON_ZERO(                   \
				__builtin_types_compatible_p(            \
					__typeof__(dst), __typeof__(&(dst)[0]))))
#endif
#define strscpy(...)                                                     \
	__morix_strscpy_pick(__VA_ARGS__, __morix_strscpy3, __morix_strscpy2, ) \
	(__VA_ARGS__)

#endif /* MORIX_PLATFORM_LINUX_STRING_H */
