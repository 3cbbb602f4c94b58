/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Access to the current task's user memory (a sim::AddressSpace). Copies
 * stop at the first byte that is unmapped, unreadable (unwritable), or not
 * resident while page faults are disabled, and return the bytes NOT copied.
 */
#ifndef MORIX_PLATFORM_LINUX_UACCESS_H
#define MORIX_PLATFORM_LINUX_UACCESS_H

#include <asm/page.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/types.h>

/* User addresses of a task without its own limit lie below this. */
#define TASK_SIZE_MAX ((1UL << 47) - PAGE_SIZE)

#ifdef __cplusplus
extern "C" {
#endif

/* True when [addr, addr + size) lies below the current task's limit. */
bool sim_access_ok(unsigned long addr, unsigned long size);
unsigned long sim_task_size(void);

void pagefault_disable(void);
void pagefault_enable(void);

/* Does not check access_ok nor zero the rest of to; never sleeps. */
unsigned long __copy_from_user_inatomic(void *to, const void __user *from,
					unsigned long n);
/* Checks access_ok; on a fault zeroes the bytes of to it did not copy. */
unsigned long __must_check copy_from_user(void *to, const void __user *from,
					  unsigned long n);
unsigned long __must_check copy_to_user(void __user *to, const void *from,
					unsigned long n);
/* 0, or -EFAULT; safe with page faults enabled or not. */
long copy_from_user_nofault(void *dst, const void __user *src, size_t size);
/*
 * 0, or -EFAULT when [src, src + size) is not readable kernel memory: NULL
 * and its first page, or memory a test made unreadable (sim::poison_kernel).
 */
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
/* Length copied without the NUL; count when no NUL fits; -EFAULT on a fault. */
long strncpy_from_user(char *dst, const char __user *src, long count);
/* Length including the NUL; more than n when none is found; 0 on a fault. */
long strnlen_user(const char __user *str, long n);

#ifdef __cplusplus
}
#endif

/* The type of expr without qualifiers. */
#ifdef __cplusplus
#include <type_traits>
#define __morix_unqual_typeof(expr) \
	std::remove_cv_t<std::remove_reference_t<decltype(expr)>>
#else
#define __morix_unqual_typeof(expr) __typeof__((__typeof__(expr))(expr))
#endif

#define TASK_SIZE sim_task_size()
#define access_ok(addr, size) sim_access_ok((unsigned long)(addr), (size))

/* x gets 0 on a fault. */
#define get_user(x, ptr)                                                   \
	({                                                                 \
		__morix_unqual_typeof(*(ptr)) __gu_val;                    \
		int __gu_err = copy_from_user(&__gu_val, (ptr),           \
					      sizeof(__gu_val)) ? -EFAULT : 0; \
		(x) = __gu_err ? (__morix_unqual_typeof(*(ptr)))0 : __gu_val; \
		__gu_err;                                                  \
	})
#define put_user(x, ptr)                                                   \
	({                                                                 \
		__typeof__(*(ptr)) __pu_val = (x);                         \
		copy_to_user((ptr), &__pu_val, sizeof(__pu_val)) ? -EFAULT : 0; \
	})

#endif /* MORIX_PLATFORM_LINUX_UACCESS_H */
