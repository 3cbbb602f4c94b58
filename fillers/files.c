// SPDX-License-Identifier: GPL-2.0-only
/*
 * File-system and path calls: the name space (mount, link, rename, unlink,
 * mkdir, mknod), file metadata (modes, owners), access checks, directory
 * reads, the working directory, locks, file-system configuration, quotas,
 * and the calls that carry only a descriptor. Paths are written as the
 * caller passed them; nothing here resolves a path.
 */
#include <linux/types.h>
#include <linux/kdev_t.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"

/* ---- conversions ------------------------------------------------------------ */

/* mount: flags carrying the old magic number in their top half. */
#define K_MS_MGC_VAL 0xc0ed0000u
#define K_MS_MGC_MSK 0xffff0000u

#define KERNEL_AT_SYMLINK_NOFOLLOW 0x100
#define KERNEL_AT_REMOVEDIR 0x200
#define KERNEL_AT_SYMLINK_FOLLOW 0x400
#define KERNEL_AT_NO_AUTOMOUNT 0x800
#define KERNEL_AT_EMPTY_PATH 0x1000

#define K_S_IFMT 0xf000
#define K_S_IFSOCK 0xc000
#define K_S_IFREG 0x8000
#define K_S_IFBLK 0x6000
#define K_S_IFDIR 0x4000
#define K_S_IFCHR 0x2000
#define K_S_IFIFO 0x1000

#ifdef __KERNEL__
#include <linux/fcntl.h>
#include <linux/fs.h>
#include <linux/stat.h>
#include <uapi/linux/mount.h>
MORIX_VALUES_linkat_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_fchownat_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_newfstatat_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_unlinkat_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
_Static_assert(K_MS_MGC_VAL == MS_MGC_VAL && K_MS_MGC_MSK == MS_MGC_MSK &&
	      K_S_IFMT == S_IFMT && K_S_IFSOCK == S_IFSOCK && K_S_IFREG == S_IFREG &&
	      K_S_IFBLK == S_IFBLK && K_S_IFDIR == S_IFDIR && K_S_IFCHR == S_IFCHR &&
	      K_S_IFIFO == S_IFIFO,
	      "the file-system constants of the kernel built for");
#endif

static const struct flag_map linkat_flags_map[] = {
	MORIX_VALUES_linkat_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static const struct flag_map fchownat_flags_map[] = {
	MORIX_VALUES_fchownat_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static const struct flag_map newfstatat_flags_map[] = {
	MORIX_VALUES_newfstatat_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static const struct flag_map unlinkat_flags_map[] = {
	MORIX_VALUES_unlinkat_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static u32 conv_mount_flags(u64 flags)
{
	if (((u32)flags & K_MS_MGC_MSK) == K_MS_MGC_VAL)
		return (u32)flags & ~K_MS_MGC_MSK;
	return (u32)flags;
}

/* chmod_mode: permissions, set-user-id, set-group-id, sticky; no file type. */
static u32 conv_chmod_mode(u64 mode)
{
	return (u32)mode & 0xfff;
}

/* mknod_mode: the chmod bits and the file type of a node mknod can make. */
static u32 conv_mknod_mode(u64 mode)
{
	u32 type = (u32)mode & K_S_IFMT;

	switch (type) {
	case 0:
		type = K_S_IFREG;
		break;
	case K_S_IFIFO:
	case K_S_IFCHR:
	case K_S_IFBLK:
	case K_S_IFREG:
	case K_S_IFSOCK:
		break;
	default:
		type = 0;
	}
	return conv_chmod_mode(mode) | type;
}

/* mknod's device number, from the user-space layout to the kernel's. */
static u32 conv_mknod_dev(u64 dev)
{
	return (u32)new_decode_dev((u32)dev);
}

/* ---- descriptor-only calls ---------------------------------------------------------- */

/* flock exit: res, fd, operation */
int f_sys_flock_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_int(args, syscall_arg(args, 1) & 0xf);
}

/* fchmod exit: res, fd, mode */
int f_sys_fchmod_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_int(args, conv_chmod_mode(syscall_arg(args, 1)));
}

/* ---- the working directory ---------------------------------------------------------- */

/* getcwd exit: res, path (the buffer the kernel filled, when it did) */
int f_sys_getcwd_x(struct filler_args *args)
{
	s64 res = syscall_result(args);

	FILL_PARAM(param_int(args, res));
	if (res < 0)
		return param_empty(args);
	return param_user_str(args, syscall_arg(args, 0));
}

/* ---- names: mounting ---------------------------------------------------------------- */

/* mount exit: res, dev, dir, type, flags */
int f_sys_mount_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 2)));
	return param_int(args, conv_mount_flags(syscall_arg(args, 3)));
}

/* umount2 exit: res, name, flags (force, detach, expire, no-follow) */
int f_sys_umount2_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	return param_int(args, syscall_arg(args, 1) & 0xf);
}

/* ---- names: creating, linking, renaming, removing ----------------------------------- */

/* mknod exit: res, path, mode, dev */
int f_sys_mknod_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, conv_mknod_mode(syscall_arg(args, 1))));
	return param_int(args, conv_mknod_dev(syscall_arg(args, 2)));
}

/* mknodat exit: res, dirfd, path, mode, dev */
int f_sys_mknodat_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	FILL_PARAM(param_int(args, conv_mknod_mode(syscall_arg(args, 2))));
	return param_int(args, conv_mknod_dev(syscall_arg(args, 3)));
}

/*
 * linkat exit: res, olddir, oldpath, newdir, newpath, flags. The directory
 * descriptors are the low 32 bits, as the kernel takes them: higher bits a
 * caller left in the register are no part of the descriptor.
 */
int f_sys_linkat_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 2)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 3)));
	return param_flags(args, syscall_arg(args, 4), linkat_flags_map);
}

/* unlinkat exit: res, dirfd, name, flags (AT_REMOVEDIR) */
int f_sys_unlinkat_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	return param_flags(args, syscall_arg(args, 2), unlinkat_flags_map);
}

/* memfd_create exit: fd, name, flags (close-on-exec, sealing, huge pages) */
int f_sys_memfd_create_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	return param_int(args, syscall_arg(args, 1) & 0x7);
}

/* ---- file metadata and access checks ------------------------------------------------ */

/* chmod exit: res, filename, mode */
int f_sys_chmod_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	return param_int(args, conv_chmod_mode(syscall_arg(args, 1)));
}

/* fchmodat exit: res, dirfd, filename, mode */
int f_sys_fchmodat_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	return param_int(args, conv_chmod_mode(syscall_arg(args, 2)));
}

/* fchownat exit: res, dirfd, pathname, uid, gid, flags */
int f_sys_fchownat_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	FILL_PARAM(param_int(args, syscall_arg(args, 2)));
	FILL_PARAM(param_int(args, syscall_arg(args, 3)));
	return param_flags(args, syscall_arg(args, 4), fchownat_flags_map);
}

/* newfstatat exit: res, dirfd, path, flags; the stat buffer is not written */
int f_sys_newfstatat_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	return param_flags(args, syscall_arg(args, 3), newfstatat_flags_map);
}

/* access exit: res, name, mode (F_OK 0, X_OK, W_OK, R_OK) */
int f_sys_access_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	return param_int(args, syscall_arg(args, 1) & 0x7);
}

/* ---- file-system configuration ------------------------------------------------------ */

#define K_FSCONFIG_SET_STRING 1
#define K_FSCONFIG_SET_BINARY 2
#define K_FSCONFIG_SET_PATH 3
#define K_FSCONFIG_SET_PATH_EMPTY 4

/* fsconfig exit: res, fd, cmd, key, value_bytebuf, value_charbuf, aux */
int f_sys_fsconfig_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	u32 cmd = (u32)syscall_arg(args, 1);
	u64 value = syscall_arg(args, 3);
	u32 aux = (u32)syscall_arg(args, 4);

	FILL_PARAM(param_int(args, res));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, cmd));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 2)));
	if (res < 0) {
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_empty(args));
	} else if (cmd == K_FSCONFIG_SET_BINARY) {
		FILL_PARAM(param_user_bytes(args, value, aux));
		FILL_PARAM(param_empty(args));
	} else if (cmd == K_FSCONFIG_SET_STRING || cmd == K_FSCONFIG_SET_PATH ||
		   cmd == K_FSCONFIG_SET_PATH_EMPTY) {
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_user_str(args, value));
	} else {
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_empty(args));
	}
	return param_int(args, aux);
}

/* ---- disk quotas -------------------------------------------------------------------------- */

/* The kernel's quota sub-commands (the command word >> 8). */
#define KERNEL_Q_SYNC 0x800001
#define KERNEL_Q_QUOTAON 0x800002
#define KERNEL_Q_QUOTAOFF 0x800003
#define KERNEL_Q_GETFMT 0x800004
#define KERNEL_Q_GETINFO 0x800005
#define KERNEL_Q_SETINFO 0x800006
#define KERNEL_Q_GETQUOTA 0x800007
#define KERNEL_Q_SETQUOTA 0x800008
#define KERNEL_Q_XQUOTAON 0x5801
#define KERNEL_Q_XQUOTAOFF 0x5802
#define KERNEL_Q_XGETQUOTA 0x5803
#define KERNEL_Q_XSETQLIM 0x5804
#define KERNEL_Q_XGETQSTAT 0x5805
#define KERNEL_Q_XQUOTARM 0x5806
#define KERNEL_Q_XQUOTASYNC 0x5807

/* The quota types (the command word's low byte) and the format ids. */
#define KERNEL_USRQUOTA 0
#define KERNEL_GRPQUOTA 1
#define KERNEL_QFMT_VFS_OLD 1
#define KERNEL_QFMT_VFS_V0 2
#define KERNEL_QFMT_VFS_V1 4

/* The written commands and formats, WIRE_Q_QUOTAON ... and WIRE_QFMT_NOT_USED ... */
enum {
	MORIX_VALUES_quotactl_cmds(WIRE_VALUE, WIRE_VALUE)
	MORIX_VALUES_quotactl_quota_fmts(WIRE_VALUE, WIRE_VALUE)
};

static const struct flag_map quota_cmds[] = {
	MORIX_VALUES_quotactl_cmds(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static const struct flag_map quota_types[] = {
	MORIX_VALUES_quotactl_types(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/* Format ids without a row (OCFS2's, 3) are written as not used. */
static const struct flag_map quota_fmts[] = {
	MORIX_VALUES_quotactl_quota_fmts(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

static u32 quota_fmt(u64 id)
{
	return map_enum((u32)id, quota_fmts, ARRAY_SIZE(quota_fmts), WIRE_QFMT_NOT_USED);
}

/* The kernel's quota block and quota info, as the caller's memory holds them. */
struct quota_block_rec {
	u64 bhardlimit;
	u64 bsoftlimit;
	u64 curspace;
	u64 ihardlimit;
	u64 isoftlimit;
	u64 curinodes;
	u64 btime;
	u64 itime;
	u32 valid;
};

struct quota_info_rec {
	u64 bgrace;
	u64 igrace;
	u32 flags;
	u32 valid;
};

_Static_assert(sizeof(struct quota_block_rec) == 72, "if_dqblk is 72 bytes");
_Static_assert(sizeof(struct quota_info_rec) == 24, "if_dqinfo is 24 bytes");

#ifdef __KERNEL__
#include <linux/quota.h>
_Static_assert(sizeof(struct if_dqblk) == sizeof(struct quota_block_rec) &&
	      offsetof(struct if_dqblk, dqb_valid) == offsetof(struct quota_block_rec, valid) &&
	      sizeof(struct if_dqinfo) == sizeof(struct quota_info_rec) &&
	      offsetof(struct if_dqinfo, dqi_valid) == offsetof(struct quota_info_rec, valid) &&
	      QIF_BLIMITS == 0x1 && QIF_SPACE == 0x2 && QIF_ILIMITS == 0x4 && QIF_BTIME == 0x10 &&
	      QIF_ITIME == 0x20 && IIF_BGRACE == 0x1 && IIF_IGRACE == 0x2 && IIF_FLAGS == 0x4 &&
	      QCMD(Q_GETQUOTA, USRQUOTA) == 0x80000700 && Q_XGETQUOTA == 0x5803,
	      "the quota interface of the kernel built for");
MORIX_VALUES_quotactl_cmds(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_quotactl_types(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_quotactl_quota_fmts(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

/* The seven block values, by their validity bits; zeros for other commands. */
static int quota_block_params(struct filler_args *args, u32 cmd, u64 uaddr)
{
	struct quota_block_rec b = { 0 };

	if (cmd == WIRE_Q_GETQUOTA || cmd == WIRE_Q_SETQUOTA) {
		if (!read_user(&b, uaddr, sizeof(b)))
			return FILL_BAD_USER_MEMORY;
	}
	FILL_PARAM(param_int(args, (b.valid & 0x1) ? b.bhardlimit : 0));
	FILL_PARAM(param_int(args, (b.valid & 0x1) ? b.bsoftlimit : 0));
	FILL_PARAM(param_int(args, (b.valid & 0x2) ? b.curspace : 0));
	FILL_PARAM(param_int(args, (b.valid & 0x4) ? b.ihardlimit : 0));
	FILL_PARAM(param_int(args, (b.valid & 0x4) ? b.isoftlimit : 0));
	/* Expiry times in seconds, as the kernel reports them. */
	FILL_PARAM(param_int(args, (b.valid & 0x10) ? b.btime : 0));
	return param_int(args, (b.valid & 0x20) ? b.itime : 0);
}

/* The three info values, by their validity bits; zeros for other commands. */
static int quota_info_params(struct filler_args *args, u32 cmd, u64 uaddr)
{
	struct quota_info_rec i = { 0 };

	if (cmd == WIRE_Q_GETINFO || cmd == WIRE_Q_SETINFO) {
		if (!read_user(&i, uaddr, sizeof(i)))
			return FILL_BAD_USER_MEMORY;
	}
	FILL_PARAM(param_int(args, (i.valid & 0x1) ? i.bgrace : 0));
	FILL_PARAM(param_int(args, (i.valid & 0x2) ? i.igrace : 0));
	return param_int(args, (i.valid & 0x4) ? i.flags : 0);
}

/*
 * quotactl exit: res, special, quotafilepath, the quota block's seven
 * values, the quota info's three, quota_fmt_out, cmd, type, id, quota_fmt.
 * A block, info or format the command has and that cannot be read fails
 * the event.
 */
int f_sys_quotactl_x(struct filler_args *args)
{
	u32 word = (u32)syscall_arg(args, 0);
	u32 cmd = map_enum(word >> 8, quota_cmds, ARRAY_SIZE(quota_cmds), 0);
	u64 data = syscall_arg(args, 3);
	u32 id = (u32)syscall_arg(args, 2);
	u32 fmt_out = WIRE_QFMT_NOT_USED;

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	if (cmd == WIRE_Q_QUOTAON)
		FILL_PARAM(param_user_str(args, data));
	else
		FILL_PARAM(param_empty(args));
	FILL_PARAM(quota_block_params(args, cmd, data));
	FILL_PARAM(quota_info_params(args, cmd, data));
	if (cmd == WIRE_Q_GETFMT) {
		u32 fmt;

		if (!read_user(&fmt, data, sizeof(fmt)))
			return FILL_BAD_USER_MEMORY;
		fmt_out = quota_fmt(fmt);
	}
	FILL_PARAM(param_int(args, fmt_out));
	FILL_PARAM(param_int(args, cmd));
	FILL_PARAM(param_int(args, map_enum(word & 0xff, quota_types, ARRAY_SIZE(quota_types), 0)));
	if (cmd == WIRE_Q_GETQUOTA || cmd == WIRE_Q_SETQUOTA || cmd == WIRE_Q_XGETQUOTA ||
	    cmd == WIRE_Q_XSETQLIM)
		FILL_PARAM(param_int(args, id));
	else
		FILL_PARAM(param_int(args, 0));
	return param_int(args, cmd == WIRE_Q_QUOTAON ? quota_fmt(id) : WIRE_QFMT_NOT_USED);
}
