// SPDX-License-Identifier: GPL-2.0-only
/*
 * Exit events of the calls that act on other processes (signals, ptrace),
 * change a task's identity or privileges (ids, capabilities, namespaces,
 * seccomp, prctl), load or remove kernel code (bpf, modules) and manage
 * keys. Every value comes from the call's result and arguments, except the
 * words the kernel stored for the caller (ptrace peeks, getresuid's ids,
 * the child-subreaper flag), which are read back from user memory, and
 * capset's sets, which are the credentials in force after the call.
 */
#include <linux/compiler.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "fillers/files.h"
#include "fillers/fillers.h"
#include "fillers/metadata.h"

/* ---- signals and process groups ------------------------------------------ */

/* The signal number of a kill-family argument: its low byte. */
static inline u64 signal_arg(const struct filler_args *args, unsigned int n)
{
	return syscall_arg(args, n) & 0xff;
}

/* kill and tkill exit: res, pid (tid), sig. */
int f_sys_kill_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_int(args, signal_arg(args, 1));
}

/* tgkill exit: res, pid, tid, sig. */
int f_sys_tgkill_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 1)));
	return param_int(args, signal_arg(args, 2));
}

/* ---- ptrace ---------------------------------------------------------------- */

/* The kernel's ptrace requests (those of arm64; others have no row). */
#define KERNEL_PTRACE_TRACEME 0
#define KERNEL_PTRACE_PEEKTEXT 1
#define KERNEL_PTRACE_PEEKDATA 2
#define KERNEL_PTRACE_PEEKUSR 3
#define KERNEL_PTRACE_POKETEXT 4
#define KERNEL_PTRACE_POKEDATA 5
#define KERNEL_PTRACE_POKEUSR 6
#define KERNEL_PTRACE_CONT 7
#define KERNEL_PTRACE_KILL 8
#define KERNEL_PTRACE_SINGLESTEP 9
#define KERNEL_PTRACE_ATTACH 16
#define KERNEL_PTRACE_DETACH 17
#define KERNEL_PTRACE_SYSCALL 24
#define KERNEL_PTRACE_SYSEMU 31
#define KERNEL_PTRACE_SYSEMU_SINGLESTEP 32
#define KERNEL_PTRACE_SETOPTIONS 0x4200
#define KERNEL_PTRACE_GETEVENTMSG 0x4201
#define KERNEL_PTRACE_GETSIGINFO 0x4202
#define KERNEL_PTRACE_SETSIGINFO 0x4203
#define KERNEL_PTRACE_GETREGSET 0x4204
#define KERNEL_PTRACE_SETREGSET 0x4205
#define KERNEL_PTRACE_SEIZE 0x4206
#define KERNEL_PTRACE_INTERRUPT 0x4207
#define KERNEL_PTRACE_LISTEN 0x4208
#define KERNEL_PTRACE_PEEKSIGINFO 0x4209
#define KERNEL_PTRACE_GETSIGMASK 0x420a
#define KERNEL_PTRACE_SETSIGMASK 0x420b

#ifdef __KERNEL__
#include <linux/ptrace.h>
MORIX_VALUES_ptrace_requests(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

/* Kernel request codes and the ptrace_requests values written for them. */
static const struct flag_map ptrace_request_map[] = {
	MORIX_VALUES_ptrace_requests(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

#define PTRACE_REQUEST_UNKNOWN 0

/* Selectors of the addr and data parameters (ptrace_dynamic_param). */
enum { PTRACE_ARG_WORD = 0, PTRACE_ARG_SIGNAL = 1 };

enum ptrace_data_kind {
	PTRACE_DATA_RAW,	/* the data argument as passed */
	PTRACE_DATA_PEEKED,	/* the word the kernel stored at the data address */
	PTRACE_DATA_SIGNAL,	/* the signal the tracee resumes with */
};

static enum ptrace_data_kind ptrace_data_kind(u64 request)
{
	switch (request) {
	case KERNEL_PTRACE_PEEKTEXT:
	case KERNEL_PTRACE_PEEKDATA:
	case KERNEL_PTRACE_PEEKUSR:
		return PTRACE_DATA_PEEKED;
	case KERNEL_PTRACE_CONT:
	case KERNEL_PTRACE_SINGLESTEP:
	case KERNEL_PTRACE_DETACH:
	case KERNEL_PTRACE_SYSCALL:
		return PTRACE_DATA_SIGNAL;
	default:
		return PTRACE_DATA_RAW;
	}
}

static int ptrace_addr_and_data(struct filler_args *args, u64 request)
{
	u64 word;

	if (syscall_result(args) < 0) {
		FILL_PARAM(param_dynamic(args, PTRACE_ARG_WORD, 0, 0, false));
		return param_dynamic(args, PTRACE_ARG_WORD, 0, 0, false);
	}
	FILL_PARAM(param_dynamic(args, PTRACE_ARG_WORD, syscall_arg(args, 2), 0, false));
	switch (ptrace_data_kind(request)) {
	case PTRACE_DATA_PEEKED:
		if (!read_user(&word, syscall_arg(args, 3), sizeof(word)))
			return FILL_BAD_USER_MEMORY;
		return param_dynamic(args, PTRACE_ARG_WORD, word, 0, false);
	case PTRACE_DATA_SIGNAL:
		return param_dynamic(args, PTRACE_ARG_SIGNAL, syscall_arg(args, 3), 0, false);
	default:
		return param_dynamic(args, PTRACE_ARG_WORD, syscall_arg(args, 3), 0, false);
	}
}

/* ptrace exit: res, addr, data, request, pid. */
int f_sys_ptrace_x(struct filler_args *args)
{
	u64 request = syscall_arg(args, 0);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(ptrace_addr_and_data(args, request));
	FILL_PARAM(param_int(args, map_enum(request, ptrace_request_map,
					    ARRAY_SIZE(ptrace_request_map),
					    PTRACE_REQUEST_UNKNOWN)));
	return param_int(args, syscall_arg_int(args, 1));
}

/* ---- user and group ids ---------------------------------------------------- */

/* A uid or gid argument: its low 32 bits, so that -1 ("unchanged") stays 0xffffffff. */
static inline u64 id_arg(const struct filler_args *args, unsigned int n)
{
	return (u32)syscall_arg(args, n);
}

/*
 * getresuid and getresgid exit: res, then the three ids the kernel stored at
 * the addresses of arguments 0 to 2, each read right before it is appended.
 * An id that cannot be read fails the event.
 */
int f_sys_getresuid_and_gid_x(struct filler_args *args)
{
	unsigned int i;
	u32 id;

	FILL_PARAM(param_int(args, syscall_result(args)));
	for (i = 0; i < 3; i++) {
		if (!read_user(&id, syscall_arg(args, i), sizeof(id)))
			return FILL_BAD_USER_MEMORY;
		FILL_PARAM(param_int(args, id));
	}
	return FILL_OK;
}

/* ---- capabilities and namespaces ------------------------------------------------ */

/*
 * capset exit: res, then the inheritable, permitted and effective sets of
 * the credentials in force after the call, read under a reference of their
 * own.
 */
int f_sys_capset_x(struct filler_args *args)
{
	struct ppm_caps caps;

	FILL_PARAM(param_int(args, syscall_result(args)));
	ppm_current_caps(&caps);
	FILL_PARAM(param_int(args, caps.inheritable));
	FILL_PARAM(param_int(args, caps.permitted));
	return param_int(args, caps.effective);
}

/* unshare exit: res, flags. */
int f_sys_unshare_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	return param_int(args, ppm_clone_flags(syscall_arg(args, 0)));
}

/* setns exit: res, fd, nstype (clone flags naming the namespace, or 0). */
int f_sys_setns_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_int(args, ppm_clone_flags(syscall_arg(args, 1)));
}

/* ---- seccomp, prctl ----------------------------------------------------------- */

/* seccomp exit: res, op, flags. */
int f_sys_seccomp_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, (u32)syscall_arg(args, 0)));
	return param_int(args, syscall_arg(args, 1));
}

#define PR_SET_NAME_OPTION 15
#define PR_GET_NAME_OPTION 16
#define PR_GET_CHILD_SUBREAPER_OPTION 37

/* The child-subreaper flag the kernel stored for the caller; 0 when unreadable. */
static s64 prctl_stored_int(const struct filler_args *args)
{
	s32 val;

	read_user(&val, syscall_arg(args, 1), sizeof(val));
	return val;
}

/* prctl exit: res, option, arg2_str, arg2_int. */
int f_sys_prctl_x(struct filler_args *args)
{
	u32 option = (u32)syscall_arg(args, 0);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, option));
	switch (option) {
	case PR_SET_NAME_OPTION:
	case PR_GET_NAME_OPTION:
		FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
		return param_int(args, 0);
	case PR_GET_CHILD_SUBREAPER_OPTION:
		FILL_PARAM(param_empty(args));
		return param_int(args, prctl_stored_int(args));
	default:
		FILL_PARAM(param_empty(args));
		return param_int(args, syscall_arg(args, 1));
	}
}

/* ---- bpf, pidfds, modules -------------------------------------------------------- */

/* PIDFD_NONBLOCK is O_NONBLOCK. */
#define KERNEL_PIDFD_NONBLOCK KERNEL_O_NONBLOCK

static const struct flag_map pidfd_open_flag_map[] = {
	MORIX_VALUES_pidfd_open_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/* pidfd_open exit: fd, pid, flags. */
int f_sys_pidfd_open_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_flags(args, syscall_arg(args, 1), pidfd_open_flag_map);
}

/* init_module exit: res, the image the caller passed, its length, uargs. */
int f_sys_init_module_x(struct filler_args *args)
{
	u64 len = syscall_arg(args, 1);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_bytes(args, syscall_arg(args, 0), (u32)len));
	FILL_PARAM(param_int(args, len));
	return param_user_str(args, syscall_arg(args, 2));
}

/* MODULE_INIT_IGNORE_MODVERSIONS and MODULE_INIT_IGNORE_VERMAGIC pass. */
#define FINIT_MODULE_FLAGS_KEPT 0x3

/* finit_module exit: res, fd, uargs, flags. */
int f_sys_finit_module_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	return param_int(args, syscall_arg(args, 2) & FINIT_MODULE_FLAGS_KEPT);
}

static const struct flag_map delete_module_flag_map[] = {
	MORIX_VALUES_delete_module_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

#ifdef __KERNEL__
#include <linux/fcntl.h>
#include <uapi/linux/pidfd.h>
MORIX_VALUES_pidfd_open_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_delete_module_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

/* delete_module exit: res, name, flags. */
int f_sys_delete_module_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	return param_flags(args, syscall_arg(args, 1), delete_module_flag_map);
}

/* ---- keyctl ---------------------------------------------------------------------- */

/* How a keyctl argument is written; the first two are keyctl_dynamic_param selectors. */
enum keyctl_arg_kind {
	KA_ZERO = 0,	/* not taken by the operation: selector 0, value 0 */
	KA_INT,		/* selector 0 (INT64), the argument word */
	KA_TEXT,	/* selector 1 (STRING), the text at the argument's address */
};

#define KEYCTL_LAST_KNOWN_OPERATION 32

/*
 * For each operation the kind of system-call arguments 1 to 4 (arg2 to
 * arg5): texts for the addresses of key types, descriptions, keyring names,
 * restrictions and parameter strings, numbers for the rest. Operations
 * after the last one here take nothing that is written.
 */
static const u8 keyctl_arg_kinds[KEYCTL_LAST_KNOWN_OPERATION + 1][4] = {
	[0] = { KA_INT, KA_INT },			/* KEYCTL_GET_KEYRING_ID */
	[1] = { KA_TEXT },				/* KEYCTL_JOIN_SESSION_KEYRING */
	[2] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_UPDATE */
	[3] = { KA_INT },				/* KEYCTL_REVOKE */
	[4] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_CHOWN */
	[5] = { KA_INT, KA_INT },			/* KEYCTL_SETPERM */
	[6] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_DESCRIBE */
	[7] = { KA_INT },				/* KEYCTL_CLEAR */
	[8] = { KA_INT, KA_INT },			/* KEYCTL_LINK */
	[9] = { KA_INT, KA_INT },			/* KEYCTL_UNLINK */
	[10] = { KA_INT, KA_TEXT, KA_TEXT, KA_INT },	/* KEYCTL_SEARCH */
	[11] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_READ */
	[12] = { KA_INT, KA_INT, KA_INT, KA_INT },	/* KEYCTL_INSTANTIATE */
	[13] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_NEGATE */
	[14] = { KA_INT },				/* KEYCTL_SET_REQKEY_KEYRING */
	[15] = { KA_INT, KA_INT },			/* KEYCTL_SET_TIMEOUT */
	[16] = { KA_INT },				/* KEYCTL_ASSUME_AUTHORITY */
	[17] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_GET_SECURITY */
	[18] = { 0 },					/* KEYCTL_SESSION_TO_PARENT */
	[19] = { KA_INT, KA_INT, KA_INT, KA_INT },	/* KEYCTL_REJECT */
	[20] = { KA_INT, KA_INT, KA_INT, KA_INT },	/* KEYCTL_INSTANTIATE_IOV */
	[21] = { KA_INT },				/* KEYCTL_INVALIDATE */
	[22] = { KA_INT, KA_INT },			/* KEYCTL_GET_PERSISTENT */
	[23] = { KA_INT, KA_INT, KA_INT, KA_INT },	/* KEYCTL_DH_COMPUTE */
	[24] = { KA_INT, KA_INT, KA_TEXT },		/* KEYCTL_PKEY_QUERY */
	[25] = { KA_INT, KA_TEXT, KA_INT, KA_INT },	/* KEYCTL_PKEY_ENCRYPT */
	[26] = { KA_INT, KA_TEXT, KA_INT, KA_INT },	/* KEYCTL_PKEY_DECRYPT */
	[27] = { KA_INT, KA_TEXT, KA_INT, KA_INT },	/* KEYCTL_PKEY_SIGN */
	[28] = { KA_INT, KA_TEXT, KA_INT, KA_INT },	/* KEYCTL_PKEY_VERIFY */
	[29] = { KA_INT, KA_TEXT, KA_TEXT },		/* KEYCTL_RESTRICT_KEYRING */
	[30] = { KA_INT, KA_INT, KA_INT, KA_INT },	/* KEYCTL_MOVE */
	[31] = { KA_INT, KA_INT },			/* KEYCTL_CAPABILITIES */
	[32] = { KA_INT, KA_INT, KA_INT },		/* KEYCTL_WATCH_KEY */
};

static int keyctl_arg(struct filler_args *args, u8 kind, unsigned int n)
{
	switch (kind) {
	case KA_INT:
		return param_dynamic(args, 0, syscall_arg(args, n), 0, false);
	case KA_TEXT:
		return param_dynamic(args, 1, syscall_arg(args, n), 0, true);
	default:
		return param_dynamic(args, 0, 0, 0, false);
	}
}

/* keyctl exit: res, operation, arg2 to arg5 by what the operation takes. */
int f_sys_keyctl_x(struct filler_args *args)
{
	static const u8 none[4];
	u32 op = (u32)syscall_arg(args, 0);
	const u8 *kinds = op <= KEYCTL_LAST_KNOWN_OPERATION ? keyctl_arg_kinds[op] : none;
	unsigned int i;

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, op));
	for (i = 0; i < 4; i++)
		FILL_PARAM(keyctl_arg(args, kinds[i], i + 1));
	return FILL_OK;
}
