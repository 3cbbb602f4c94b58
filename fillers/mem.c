// SPDX-License-Identifier: GPL-2.0-only
/*
 * Exit events of the calls that change a process's memory map (brk, mmap,
 * munmap, mprotect, the mlock family), its resource limits and System V
 * semaphores. The memory-map events carry the address space's counters as
 * they are after the call. None of these fillers fails on user memory: an
 * unreadable limit pair or operation array is written as zeros.
 */
#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/mm_counters.h"

/* ---- resource limits ----------------------------------------------------------- */

/* A limit pair as the kernel and the caller lay it out (struct rlimit64). */
struct limit_pair {
	s64 cur;
	s64 max;
};

/* RLIMIT_CPU (0) to RLIMIT_RTTIME (15) keep the kernel's numbers. */
#define RLIMIT_KNOWN_COUNT 16
#define RLIMIT_UNKNOWN_VALUE 0xff

static u64 rlimit_resource(const struct filler_args *args, unsigned int n)
{
	u32 resource = (u32)syscall_arg(args, n);

	return resource < RLIMIT_KNOWN_COUNT ? resource : RLIMIT_UNKNOWN_VALUE;
}

static int param_limit_pair(struct filler_args *args, const struct limit_pair *lim)
{
	FILL_PARAM(param_int(args, lim->cur));
	return param_int(args, lim->max);
}

/*
 * The limits the kernel stored for the caller at uaddr: -1 and -1 when the
 * call failed (it stored nothing), 0 and 0 when they cannot be read.
 */
static void stored_limits(const struct filler_args *args, u64 uaddr, struct limit_pair *lim)
{
	if (syscall_result(args) != 0) {
		lim->cur = -1;
		lim->max = -1;
		return;
	}
	read_user(lim, uaddr, sizeof(*lim));
}

/* getrlimit exit: res, cur, max, resource. */
int f_sys_getrlimit_x(struct filler_args *args)
{
	struct limit_pair lim;

	FILL_PARAM(param_int(args, syscall_result(args)));
	stored_limits(args, syscall_arg(args, 1), &lim);
	FILL_PARAM(param_limit_pair(args, &lim));
	return param_int(args, rlimit_resource(args, 0));
}

/* setrlimit exit: res, cur, max (as the caller passed them), resource. */
int f_sys_setrlimit_x(struct filler_args *args)
{
	struct limit_pair lim;

	FILL_PARAM(param_int(args, syscall_result(args)));
	read_user(&lim, syscall_arg(args, 1), sizeof(lim));
	FILL_PARAM(param_limit_pair(args, &lim));
	return param_int(args, rlimit_resource(args, 0));
}

/* prlimit exit: res, newcur, newmax, oldcur, oldmax, pid, resource. */
int f_sys_prlimit_x(struct filler_args *args)
{
	struct limit_pair lim;

	FILL_PARAM(param_int(args, syscall_result(args)));
	read_user(&lim, syscall_arg(args, 2), sizeof(lim));
	FILL_PARAM(param_limit_pair(args, &lim));
	stored_limits(args, syscall_arg(args, 3), &lim);
	FILL_PARAM(param_limit_pair(args, &lim));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_int(args, rlimit_resource(args, 1));
}

/* ---- the memory map -------------------------------------------------------------- */

/* The calling process's memory counters as they are after the call, read once. */
static int param_mm_counters(struct filler_args *args)
{
	struct ppm_mm_counters mm;

	ppm_mm_counters(current->mm, &mm);
	FILL_PARAM(param_int(args, mm.vm_size));
	FILL_PARAM(param_int(args, mm.vm_rss));
	return param_int(args, mm.vm_swap);
}

/* brk exit: res (the new break), the counters, addr. */
int f_sys_brk_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_mm_counters(args));
	return param_int(args, syscall_arg(args, 0));
}

/* Memory protections and mapping flags of the arm64 system-call interface. */
#define KERNEL_PROT_READ 0x1
#define KERNEL_PROT_WRITE 0x2
#define KERNEL_PROT_EXEC 0x4
#define KERNEL_PROT_SEM 0x8
#define KERNEL_PROT_GROWSDOWN 0x01000000
#define KERNEL_PROT_GROWSUP 0x02000000

#define KERNEL_MAP_SHARED 0x1
#define KERNEL_MAP_PRIVATE 0x2	/* both: MAP_SHARED_VALIDATE */
#define KERNEL_MAP_FIXED 0x10
#define KERNEL_MAP_ANONYMOUS 0x20
#define KERNEL_MAP_GROWSDOWN 0x100
#define KERNEL_MAP_DENYWRITE 0x800
#define KERNEL_MAP_EXECUTABLE 0x1000
#define KERNEL_MAP_LOCKED 0x2000
#define KERNEL_MAP_NORESERVE 0x4000
#define KERNEL_MAP_POPULATE 0x8000
#define KERNEL_MAP_NONBLOCK 0x10000

#ifdef __KERNEL__
#include <linux/mman.h>
#include <linux/sem.h>
MORIX_VALUES_prot_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_mmap_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

static const struct flag_map prot_flag_map[] = {
	MORIX_VALUES_prot_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static const struct flag_map mmap_flag_map[] = {
	MORIX_VALUES_mmap_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/*
 * mmap and mmap2 exit: res, the counters, addr, length, prot, flags, fd,
 * and the offset as passed (bytes for mmap, pages for mmap2).
 */
int f_sys_mmap_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_mm_counters(args));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	FILL_PARAM(param_flags(args, syscall_arg(args, 2), prot_flag_map));
	FILL_PARAM(param_flags(args, syscall_arg(args, 3), mmap_flag_map));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 4)));
	return param_int(args, syscall_arg(args, 5));
}

/* munmap exit: res, the counters, addr, length. */
int f_sys_munmap_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_mm_counters(args));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	return param_int(args, syscall_arg(args, 1));
}

/* ---- protections and locking -------------------------------------------------- */

/* mprotect exit: res, addr, length, prot. */
int f_sys_mprotect_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	return param_flags(args, syscall_arg(args, 2), prot_flag_map);
}

/* The mlock2 and mlockall flags keep the kernel's bits. */
#define MLOCK2_FLAGS_KNOWN 0x1		/* MLOCK_ONFAULT */
#define MLOCKALL_FLAGS_KNOWN 0x7	/* MCL_CURRENT, MCL_FUTURE, MCL_ONFAULT */

/* mlock2 exit: res, addr, len, flags. */
int f_sys_mlock2_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	return param_int(args, syscall_arg(args, 2) & MLOCK2_FLAGS_KNOWN);
}

/* mlockall exit: res, flags. */
int f_sys_mlockall_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	return param_int(args, syscall_arg(args, 0) & MLOCKALL_FLAGS_KNOWN);
}

/* ---- System V semaphores -------------------------------------------------------- */

/* System V semaphore flags and semctl commands. */
#define KERNEL_IPC_CREAT 0x200
#define KERNEL_IPC_EXCL 0x400
#define KERNEL_IPC_NOWAIT 0x800
#define KERNEL_SEM_UNDO 0x1000

#define KERNEL_IPC_RMID 0
#define KERNEL_IPC_SET 1
#define KERNEL_IPC_STAT 2
#define KERNEL_IPC_INFO 3
#define KERNEL_GETPID 11
#define KERNEL_GETVAL 12
#define KERNEL_GETALL 13
#define KERNEL_GETNCNT 14
#define KERNEL_GETZCNT 15
#define KERNEL_SETVAL 16
#define KERNEL_SETALL 17
#define KERNEL_SEM_STAT 18
#define KERNEL_SEM_INFO 19

#ifdef __KERNEL__
MORIX_VALUES_semop_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_semget_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_semctl_commands(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

static const struct flag_map semop_flag_map[] = {
	MORIX_VALUES_semop_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static const struct flag_map semget_flag_map[] = {
	MORIX_VALUES_semget_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/* semctl_commands values by kernel command; 0 for the commands not named. */
static const struct flag_map semctl_command_map[] = {
	MORIX_VALUES_semctl_commands(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/* One operation of a semop array (struct sembuf). */
struct sem_operation {
	u16 sem_num;
	s16 sem_op;
	s16 sem_flg;
};

/*
 * The first two operations the caller passed, when the call succeeded with
 * some: one record for a count of 1, two otherwise. Zero records else.
 */
static void semop_first_operations(const struct filler_args *args, struct sem_operation ops[2])
{
	u64 uaddr = syscall_arg(args, 1);
	u64 count = syscall_arg(args, 2);

	memset(ops, 0, 2 * sizeof(*ops));
	if (syscall_result(args) != 0 || !uaddr || !count)
		return;
	read_user(ops, uaddr, (count == 1 ? 1 : 2) * sizeof(*ops));
}

static int param_sem_operation(struct filler_args *args, const struct sem_operation *op)
{
	FILL_PARAM(param_int(args, op->sem_num));
	FILL_PARAM(param_int(args, (u64)(s64)op->sem_op));
	return param_flags(args, (u16)op->sem_flg, semop_flag_map);
}

/* semop exit: res, nsops, the first two operations, semid. */
int f_sys_semop_x(struct filler_args *args)
{
	struct sem_operation ops[2];

	BUILD_BUG_ON(sizeof(struct sem_operation) != 6);
	semop_first_operations(args, ops);
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 2)));
	FILL_PARAM(param_sem_operation(args, &ops[0]));
	FILL_PARAM(param_sem_operation(args, &ops[1]));
	return param_int(args, syscall_arg_int(args, 0));
}

/* semget exit: res, key, nsems, semflg. */
int f_sys_semget_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	return param_flags(args, syscall_arg(args, 2), semget_flag_map);
}

/* semctl exit: res, semid, semnum, cmd, val (for SETVAL only). */
int f_sys_semctl_x(struct filler_args *args)
{
	u64 cmd = syscall_arg(args, 2);
	u32 low = (u32)cmd;

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	FILL_PARAM(param_int(args, map_enum(low, semctl_command_map,
					    ARRAY_SIZE(semctl_command_map), 0)));
	return param_int(args, cmd == KERNEL_SETVAL ? syscall_arg(args, 3) : 0);
}
