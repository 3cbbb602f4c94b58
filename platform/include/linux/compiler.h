/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Annotations and access helpers. Names that C++ or libc headers use for
 * their own purposes (barrier, fallthrough, noinline, __force, __used) are
 * only defined for C.
 */
#ifndef MORIX_PLATFORM_LINUX_COMPILER_H
#define MORIX_PLATFORM_LINUX_COMPILER_H

/* Address-space markers only mean something to sparse. */
#define __user
#define __percpu
#define __rcu

#define __must_check __attribute__((__warn_unused_result__))
#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif
#define __maybe_unused __attribute__((__unused__))
#define __always_unused __attribute__((__unused__))
#define __packed __attribute__((__packed__))
#define __printf(a, b) __attribute__((__format__(printf, a, b)))

#ifndef __cplusplus
#define __force
#define __used __attribute__((__used__))
#define noinline __attribute__((__noinline__))
#define fallthrough __attribute__((__fallthrough__))
#define barrier() __asm__ __volatile__("" : : : "memory")
#endif

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

/*
 * Marked plain accesses: relaxed atomics, so the object must be a scalar or
 * a pointer of at most 8 bytes.
 */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

#define __morix_paste2(a, b) a##b
#define __morix_paste(a, b) __morix_paste2(a, b)
/* A fresh identifier for macro temporaries. */
#define __UNIQUE_ID(prefix) __morix_paste(__morix_paste(__uid_, prefix), __COUNTER__)

#endif /* MORIX_PLATFORM_LINUX_COMPILER_H */
