/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * min, max and clamp. The untyped forms insist on operands of one type (the
 * strictest rule any supported kernel applies); they are C only, as they
 * would break std::min and friends. The _t forms work in both languages.
 */
#ifndef MORIX_PLATFORM_LINUX_MINMAX_H
#define MORIX_PLATFORM_LINUX_MINMAX_H

#include <linux/compiler.h>

#define __morix_pick_t(op, type, x, y, ux, uy)   \
	({                                       \
		type ux = (x);                   \
		type uy = (y);                   \
		ux op uy ? ux : uy;              \
	})
#define min_t(type, x, y) __morix_pick_t(<, type, x, y, __UNIQUE_ID(a), __UNIQUE_ID(b))
#define max_t(type, x, y) __morix_pick_t(>, type, x, y, __UNIQUE_ID(a), __UNIQUE_ID(b))
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)

#ifndef __cplusplus
#define __morix_pick(op, x, y, ux, uy)                                        \
	({                                                                    \
		__typeof__(x) ux = (x);                                       \
		__typeof__(y) uy = (y);                                       \
		_Static_assert(__builtin_types_compatible_p(__typeof__(ux),  \
							    __typeof__(uy)), \
			       "min/max of distinct types: use min_t/max_t"); \
		ux op uy ? ux : uy;                                           \
	})
#define min(x, y) __morix_pick(<, x, y, __UNIQUE_ID(lhs), __UNIQUE_ID(rhs))
#define max(x, y) __morix_pick(>, x, y, __UNIQUE_ID(lhs), __UNIQUE_ID(rhs))
#define clamp(val, lo, hi) min(max(val, lo), hi)

#define swap(a, b)                                      \
	do {                                            \
		__typeof__(a) __swap_tmp = (a);         \
		(a) = (b);                              \
		(b) = __swap_tmp;                       \
	} while (0)
#endif

#endif /* MORIX_PLATFORM_LINUX_MINMAX_H */
