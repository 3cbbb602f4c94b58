/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * atomic_t, atomic64_t and atomic_long_t. As in the kernel: plain operations
 * are relaxed, operations that return a value are fully ordered, _read and
 * _set are marked plain accesses.
 */
#ifndef MORIX_PLATFORM_LINUX_ATOMIC_H
#define MORIX_PLATFORM_LINUX_ATOMIC_H

#include <asm/barrier.h>
#include <linux/compiler.h>
#include <linux/types.h>

/* Generates the same set of static inline atomic operations for three counter types from one
   macro, on top of the compiler's __atomic builtins. Inside the set, increments and decrements go
   through the add and sub forms, the sign and zero tests through the value-returning ones, and the
   conditional adds through a compare-exchange loop. The xchg and cmpxchg macros at the end work on
   a plain object instead of a counter type; cmpxchg yields the value it found, which equals the
   expected one exactly when the store took place. */
#define ATOMIC_INIT(i) { (i) }
/* Like ATOMIC_INIT, this expands to a brace list: it initialises an object where it is defined,
   while a counter already in use is changed through the _set functions. */
#define ATOMIC64_INIT(i) { (i) }

/* Atomic, but with no ordering of the accesses around it: code that publishes other data through a
   counter needs _set_release paired with _read_acquire, or an operation that returns a value. */
#define __MORIX_RELAXED __ATOMIC_RELAXED
/* The compare-exchanges use this for their failure order too, so one that stores nothing is still
   a sequentially consistent load. */
#define __MORIX_FULL __ATOMIC_SEQ_CST

/* The _return forms give the new value, the _fetch_ forms the old one: from 5, add_return(2) gives
   7 and fetch_add(2) gives 5. _cmpxchg returns what it found, since a failed exchange overwrites
   its local old; _try_cmpxchg writes that value through the caller's pointer instead. _add_unless
   relies on this: a lost race refreshes c, and u is tested again before the next attempt. So
   _inc_not_zero leaves 0 alone and returns false, but takes 1 to 2. Its sum is computed unsigned
   because signed overflow is undefined; INT_MAX plus 1 wraps to INT_MIN. */
#define __MORIX_ATOMIC_OPS(pfx, type, T)                                     \
	static inline T pfx##_read(const type *v)                            \
	{ return __atomic_load_n(&v->counter, __MORIX_RELAXED); }            \
	static inline T pfx##_read_acquire(const type *v)                    \
	{ return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); }           \
	static inline void pfx##_set(type *v, T i)                           \
	{ __atomic_store_n(&v->counter, i, __MORIX_RELAXED); }               \
	static inline void pfx##_set_release(type *v, T i)                   \
	{ __atomic_store_n(&v->counter, i, __ATOMIC_RELEASE); }              \
	static inline void pfx##_add(T i, type *v)                           \
	{ __atomic_fetch_add(&v->counter, i, __MORIX_RELAXED); }             \
	static inline void pfx##_sub(T i, type *v)                           \
	{ __atomic_fetch_sub(&v->counter, i, __MORIX_RELAXED); }             \
	static inline void pfx##_inc(type *v) { pfx##_add(1, v); }           \
	static inline void pfx##_dec(type *v) { pfx##_sub(1, v); }           \
	static inline void pfx##_and(T i, type *v)                           \
	{ __atomic_fetch_and(&v->counter, i, __MORIX_RELAXED); }             \
	static inline void pfx##_or(T i, type *v)                            \
	{ __atomic_fetch_or(&v->counter, i, __MORIX_RELAXED); }              \
	static inline void pfx##_xor(T i, type *v)                           \
	{ __atomic_fetch_xor(&v->counter, i, __MORIX_RELAXED); }             \
	static inline T pfx##_add_return(T i, type *v)                       \
	{ return __atomic_add_fetch(&v->counter, i, __MORIX_FULL); }         \
	static inline T pfx##_sub_return(T i, type *v)                       \
	{ return __atomic_sub_fetch(&v->counter, i, __MORIX_FULL); }         \
	static inline T pfx##_inc_return(type *v)                            \
	{ return pfx##_add_return(1, v); }                                   \
	static inline T pfx##_dec_return(type *v)                            \
	{ return pfx##_sub_return(1, v); }                                   \
	static inline T pfx##_fetch_add(T i, type *v)                        \
	{ return __atomic_fetch_add(&v->counter, i, __MORIX_FULL); }         \
	static inline T pfx##_fetch_sub(T i, type *v)                        \
	{ return __atomic_fetch_sub(&v->counter, i, __MORIX_FULL); }         \
	static inline T pfx##_fetch_or(T i, type *v)                         \
	{ return __atomic_fetch_or(&v->counter, i, __MORIX_FULL); }          \
	static inline T pfx##_fetch_and(T i, type *v)                        \
	{ return __atomic_fetch_and(&v->counter, i, __MORIX_FULL); }         \
	static inline bool pfx##_add_negative(T i, type *v)                  \
	{ return pfx##_add_return(i, v) < 0; }                               \
	static inline bool pfx##_sub_and_test(T i, type *v)                  \
	{ return pfx##_sub_return(i, v) == 0; }                              \
	static inline bool pfx##_inc_and_test(type *v)                       \
	{ return pfx##_add_return(1, v) == 0; }                              \
	static inline bool pfx##_dec_and_test(type *v)                       \
	{ return pfx##_sub_return(1, v) == 0; }                              \
	static inline T pfx##_xchg(type *v, T n)                             \
	{ return __atomic_exchange_n(&v->counter, n, __MORIX_FULL); }        \
	static inline T pfx##_cmpxchg(type *v, T old, T n)                   \
	{                                                                    \
		__atomic_compare_exchange_n(&v->counter, &old, n, false,     \
					    __MORIX_FULL, __MORIX_FULL);     \
		return old;                                                  \
	}                                                                    \
	static inline bool pfx##_try_cmpxchg(type *v, T *old, T n)           \
	{                                                                    \
		return __atomic_compare_exchange_n(&v->counter, old, n, false, \
						   __MORIX_FULL, __MORIX_FULL); \
	}                                                                    \
	/* Adds a unless the value is u; true when it added. */              \
	static inline bool pfx##_add_unless(type *v, T a, T u)               \
	{                                                                    \
		T c = pfx##_read(v);                                         \
		do {                                                         \
			if (c == u)                                          \
				return false;                                \
		} while (!pfx##_try_cmpxchg(v, &c,                           \
			(T)((unsigned long long)c + (unsigned long long)a))); \
		return true;                                                 \
	}                                                                    \
	static inline bool pfx##_inc_not_zero(type *v)                       \
	{ return pfx##_add_unless(v, 1, 0); }

/* The third argument has to match the type's counter member and be signed, because _add_negative
   looks for a result below zero. No semicolon follows, as each expansion is a run of complete
   function definitions. */
__MORIX_ATOMIC_OPS(atomic, atomic_t, int)
__MORIX_ATOMIC_OPS(atomic64, atomic64_t, s64)
__MORIX_ATOMIC_OPS(atomic_long, atomic_long_t, long)

#define xchg(ptr, v) __atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST)
#define cmpxchg(ptr, o, n)                                                  \
	({                                                                  \
		__typeof__(*(ptr)) __cx_old = (o);                          \
		__atomic_compare_exchange_n((ptr), &__cx_old, (n), false,   \
					    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		__cx_old;                                                   \
	})

#endif /* MORIX_PLATFORM_LINUX_ATOMIC_H */
