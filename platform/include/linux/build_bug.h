/* SPDX-License-Identifier: GPL-2.0-only */
/* Compile-time assertions. */
#ifndef MORIX_PLATFORM_LINUX_BUILD_BUG_H
#define MORIX_PLATFORM_LINUX_BUILD_BUG_H

#ifdef __cplusplus
#define BUILD_BUG_ON_MSG(cond, msg) static_assert(!(cond), msg)
#else
#define BUILD_BUG_ON_MSG(cond, msg) _Static_assert(!(cond), msg)
#endif
#define BUILD_BUG_ON(cond) BUILD_BUG_ON_MSG(cond, "BUILD_BUG_ON(" #cond ")")

/* 0 as a size_t, or a compile error when cond is true. */
#define BUILD_BUG_ON_ZERO(cond) (sizeof(char[(cond) ? -1 : 1]) - 1)

#endif /* MORIX_PLATFORM_LINUX_BUILD_BUG_H */
