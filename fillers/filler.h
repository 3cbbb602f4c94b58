/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What a filler is written with. A filler reads its inputs through the
 * accessors and appends the parameters of its event row, in row order,
 * through the param_* helpers, stopping at the first result other than
 * FILL_OK, which it returns (FILL_PARAM does both):
 *
 *	// flock exit: res, fd, operation
 *	int f_sys_flock_x(struct filler_args *args)
 *	{
 *		FILL_PARAM(param_int(args, syscall_result(args)));
 *		FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
 *		return param_int(args, syscall_arg(args, 1) & 0xf);
 *	}
 *
 * An event whose parameters are only the result and arguments as passed
 * needs no filler of its own: its row in the filler table lists them for
 * f_sys_autofill.
 *
 * The width and encoding of each value come from the event table: param_int
 * writes 1, 2, 4 or 8 bytes as the parameter's type says. Texts and bytes
 * read from user memory never fault: an unreadable address gives an empty
 * parameter, and a filler that cannot do without the memory returns
 * FILL_BAD_USER_MEMORY itself. Fillers run in probe context: no sleeping, no
 * allocation, no printing; temporary data goes to args->scratch_page.
 */
#ifndef MORIX_FILLER_H
#define MORIX_FILLER_H

#include <linux/compiler.h>
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/types.h>

#include "arch/arch.h"
#include "encode/record_args.h"
#include "encode/encoder.h"
#include "schema/value_lists.h"

/* Appends a parameter and returns from the filler if that failed. */
#define FILL_PARAM(expr)                                  \
	do {                                              \
		int fill_res_ = (expr);                   \
		if (unlikely(fill_res_ != FILL_OK))       \
			return fill_res_;                 \
	} while (0)

/*
 * Benchmark builds only (bench/vm-syscall-cost --variant NAME="-DMORIX_BENCH_STOP=7
 * -DMORIX_BENCH_FILL_STOP=n"): the process-snapshot fillers and the
 * multi-message one end after their stage n, so that the instructions of
 * each stage can be told apart in one boot; with MORIX_BENCH_STOP=7 the
 * record is not published, so a record cut short is never seen. The stages
 * are numbered where they are marked. In every other build
 * MORIX_BENCH_FILL_STOP is 0 and the tests fold away.
 */
#ifndef MORIX_BENCH_FILL_STOP
#define MORIX_BENCH_FILL_STOP 0
#endif
#define BENCH_FILL_STOP(n)                                \
	do {                                              \
		if (MORIX_BENCH_FILL_STOP == (n))         \
			return FILL_SKIP;                 \
	} while (0)

/* ---- inputs --------------------------------------------------------------- */

/* The call's result: a value, or a negated error number. */
static inline s64 syscall_result(const struct filler_args *args)
{
	return arch_syscall_retval(args->regs);
}

/* Argument n (0 to 5) as the call received it. */
static inline u64 syscall_arg(const struct filler_args *args, unsigned int n)
{
	return arch_syscall_entry_arg(args->regs, n);
}

/* A descriptor or 32-bit integer argument: its low 32 bits, sign-extended. */
static inline s64 syscall_arg_int(const struct filler_args *args, unsigned int n)
{
	return (s32)syscall_arg(args, n);
}

/*
 * Copies n bytes at user address uaddr without faulting pages in: true when
 * all of them were read. Otherwise dst is left zero, never half a value.
 */
static inline bool read_user(void *dst, u64 uaddr, unsigned long n)
{
	if (likely(!ppm_copy_from_user_nofault(dst, (const void __user *)(uintptr_t)uaddr, n)))
		return true;
	memset(dst, 0, n);
	return false;
}

/* ---- parameters --------------------------------------------------------- */

/* A number of the parameter's width, or a kernel constant already converted. */
static __always_inline int param_int(struct filler_args *args, u64 val)
{
	if (likely(append_number(args, val) == FILL_OK))
		return FILL_OK;
	return val_to_ring(args, val, 0, false, 0);
}

/* A NUL-terminated text at a user address, cut to fit. */
static inline int param_user_str(struct filler_args *args, u64 uaddr)
{
	return val_to_ring(args, uaddr, 0, true, 0);
}

/* A NUL-terminated text in kernel memory; NULL gives an empty parameter. */
static inline int param_kernel_str(struct filler_args *args, const char *s)
{
	return kernel_mem_to_ring(args, s, 0);
}

/*
 * len bytes at a user address. A PARAM_BYTES parameter is cut to the
 * snapshot length when the filler set args->apply_snaplen (and args->fd).
 */
static inline int param_user_bytes(struct filler_args *args, u64 uaddr, u32 len)
{
	return val_to_ring(args, uaddr, len, true, 0);
}

/* len bytes in kernel memory (a socket address built on the scratch page). */
static inline int param_kernel_bytes(struct filler_args *args, const void *p, u32 len)
{
	return kernel_mem_to_ring(args, p, len);
}

/* A PARAM_DYNAMIC parameter: selector idx of the row's list, then its value. */
static inline int param_dynamic(struct filler_args *args, u8 idx, u64 val, u32 len,
				bool from_user)
{
	return val_to_ring(args, val, len, from_user, idx);
}

/* A parameter with no data: an address that is not there, a value unknown. */
static inline int param_empty(struct filler_args *args)
{
	return push_empty_param(args);
}

/* ---- converting kernel flags and enumerations ---------------------------- */

/* One kernel bit (or value) and what the module writes for it. */
struct flag_map {
	u64 kernel;
	u32 value;
};

/*
 * Expanders of the lists of schema/value_lists.h. A conversion map takes
 * each X row with the kernel's value of its name: KERNEL_<name>, defined by
 * the filler for the system-call interface (under arch/ where it differs by
 * processor), or the kernel header's own constant. N rows convert nothing.
 * WIRE_VALUE names the written values, WIRE_<name>, for a filler's code.
 */
#define FLAG_MAP_KERNEL(name, value) { KERNEL_##name, (value) },
#define FLAG_MAP_HEADER(name, value) { name, (value) },
#define FLAG_MAP_NONE(name, value)
/*
 * Checks that KERNEL_<name> is the kernel's own <name>: expanded over a value
 * list in the module build, where the kernel's headers are there to compare.
 * A row that converts from another kernel constant than the one of its name
 * (an option renumbered, a flag written for another one) names that
 * constant for the check: the filler defines KERNEL_FROM_<name> as
 * KERNEL_FROM(constant).
 */
#define KERNEL_VALUE_CHECK(name, value)                                         \
	_Static_assert(KERNEL_##name == MORIX_PICK_2(KERNEL_FROM_##name, name, ~), \
		       "KERNEL_" #name " is the kernel's " #name);
#define KERNEL_FROM(constant) ~, constant
#define MORIX_PICK_2(...) MORIX_PICK_2_(__VA_ARGS__)
#define MORIX_PICK_2_(a, b, ...) b
/* Checks a row written as the kernel numbers it: the kernel's <name> is its value. */
#define KERNEL_NUMBER_CHECK(name, value) \
	_Static_assert(name == (value), #name " is written as the kernel numbers it");
#define WIRE_VALUE(name, value) WIRE_##name = (value),

/* The written flags of kernel flags val: every entry whose bits are all set. */
static inline u32 map_flags(u64 val, const struct flag_map *map, unsigned int n)
{
	u32 out = 0;
	unsigned int i;

	for (i = 0; i < n; i++)
		if (map[i].kernel && (val & map[i].kernel) == map[i].kernel)
			out |= map[i].value;
	return out;
}

/* The written value of kernel enumeration val, or fallback. */
static inline u32 map_enum(u64 val, const struct flag_map *map, unsigned int n, u32 fallback)
{
	unsigned int i;

	for (i = 0; i < n; i++)
		if (map[i].kernel == val)
			return map[i].value;
	return fallback;
}

/* Kernel flags converted by map, as one parameter. */
#define param_flags(args, val, map) \
	param_int((args), map_flags((val), (map), ARRAY_SIZE(map)))

#endif /* MORIX_FILLER_H */
