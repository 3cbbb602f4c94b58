// SPDX-License-Identifier: GPL-2.0-only
/*
 * The open family (open, creat, openat, openat2, open_by_handle_at) and
 * the descriptor lookups that tell what the new descriptor opened.
 */
#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/nospec.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/types.h>
#include <linux/kdev_t.h>
#include <asm/page.h>

#include "compat/compat.h"
#include "fillers/filler.h"
#include "fillers/files.h"
#include "fillers/fillers.h"
#include "fillers/metadata.h"
#include "fillers/path_walk.h"

/*
 * openat2's open-how record: the first version, which is all that is
 * decoded (the kernel takes larger records whose added fields are zero).
 */
struct open_how_rec {
	u64 flags;
	u64 mode;
	u64 resolve;
};

#define KERNEL_RESOLVE_NO_XDEV 0x01
#define KERNEL_RESOLVE_NO_MAGICLINKS 0x02
#define KERNEL_RESOLVE_NO_SYMLINKS 0x04
#define KERNEL_RESOLVE_BENEATH 0x08
#define KERNEL_RESOLVE_IN_ROOT 0x10
#define KERNEL_RESOLVE_CACHED 0x20

static const struct flag_map resolve_flags[] = {
	MORIX_VALUES_openat2_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

#ifdef __KERNEL__
#include <linux/fcntl.h>
#include <uapi/linux/openat2.h>
MORIX_VALUES_file_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_openat2_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
_Static_assert(KERNEL_O_ACCMODE == O_ACCMODE, "the open flags of the kernel built for");
_Static_assert(sizeof(struct open_how_rec) == OPEN_HOW_SIZE_VER0 &&
		       offsetof(struct open_how, flags) == offsetof(struct open_how_rec, flags) &&
		       offsetof(struct open_how, mode) == offsetof(struct open_how_rec, mode) &&
		       offsetof(struct open_how, resolve) == offsetof(struct open_how_rec, resolve),
	       "the open-how record of the kernel built for");
#endif

/* file_flags of the access mode, by the mode's two bits; 3 counts as reading. */
static const u32 open_access_modes[4] = { 0x1, 0x2, 0x3, 0x1 };

/* The other open flags; the two-bit ones (O_SYNC, O_TMPFILE) need both bits. */
static const struct flag_map open_flags[] = {
	MORIX_VALUES_file_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

u32 open_flag_bits_to_ppm(u64 flags)
{
	return map_flags(flags, open_flags, ARRAY_SIZE(open_flags));
}

/* Kernel open flags as file_flags: never 0, the access mode is always there. */
static u32 open_flags_to_scap(u64 flags)
{
	return open_access_modes[flags & KERNEL_O_ACCMODE] | open_flag_bits_to_ppm(flags);
}

/* Permission bits, set-user-id, set-group-id and sticky: the mode's low 12 bits. */
static u32 creation_mode(u64 mode)
{
	return (u32)mode & 0xfff;
}

/* The mode of open and openat: only an open that may create a file has one. */
static u32 open_mode(u64 flags, u64 mode)
{
	if ((flags & KERNEL_O_CREAT) || (flags & KERNEL_O_TMPFILE) == KERNEL_O_TMPFILE)
		return creation_mode(mode);
	return 0;
}

/* ---- descriptor lookups -------------------------------------------------- */

/* The slot of fd in the current task's table; inside an RCU read section. */
static struct file __rcu **fd_slot_rcu(s64 fd)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;

	if (fd < 0 || !files)
		return NULL;
	fdt = files_fdtable(files);
	if (fd >= fdt->max_fds)
		return NULL;
	return &fdt->fd[array_index_nospec((unsigned int)fd, fdt->max_fds)];
}

/*
 * The file at fd in the current task's table, referenced (fput it), or
 * NULL. The table is read as an RCU reader rather than under its spin
 * lock, which sleeps on PREEMPT_RT; the reference keeps the file's dentry
 * and inode while they are read (another thread may close the descriptor
 * meanwhile, and the dentries of pipes and sockets are freed without a
 * grace period).
 */
static struct file *fd_file_get(s64 fd)
{
	struct file __rcu **slot;
	struct file *file = NULL;

	rcu_read_lock();
	slot = fd_slot_rcu(fd);
	if (slot)
		file = morix_file_get_rcu(slot);
	rcu_read_unlock();
	return file;
}

void fd_facts(s64 fd, struct fd_facts *out)
{
	struct file *file = fd_file_get(fd);
	struct inode *inode;

	out->dev = 0;
	out->ino = 0;
	out->layer = PPM_OVERLAY_NONE;
	out->created = false;
	if (!file)
		return;
	out->layer = ppm_get_overlay_layer(file);
	out->created = (READ_ONCE(file->f_mode) & FMODE_CREATED) != 0;
	inode = READ_ONCE(file->f_inode);
	if (inode) {
		out->ino = inode->i_ino;
		if (inode->i_sb)
			out->dev = new_encode_dev(inode->i_sb->s_dev);
	}
	fput(file);
}

void get_ino_from_fd(s64 fd, u64 *ino)
{
	struct file *file = fd_file_get(fd);
	struct inode *inode;

	if (!file)
		return;
	inode = READ_ONCE(file->f_inode);
	if (inode)
		*ino = inode->i_ino;
	fput(file);
}

/* The exit-time file_flags: created, and the overlay layer. */
static u32 exit_flags(const struct fd_facts *f)
{
	u32 out = f->created ? PPM_O_F_CREATED : 0;

	if (f->layer == PPM_OVERLAY_UPPER)
		out |= PPM_FD_UPPER_LAYER;
	else if (f->layer == PPM_OVERLAY_LOWER)
		out |= PPM_FD_LOWER_LAYER;
	return out;
}

/* dev, ino: the file the new descriptor opened. */
static int param_dev_ino(struct filler_args *args, const struct fd_facts *f)
{
	FILL_PARAM(param_int(args, f->dev));
	return param_int(args, f->ino);
}

/* ---- the fillers ------------------------------------------------------------ */

/*
 * name, flags, mode of an open whose path is argument at, its flags and
 * mode the two after it; exit_bits are the exit-time file_flags.
 */
static int open_request(struct filler_args *args, unsigned int at, u32 exit_bits)
{
	u64 flags = syscall_arg(args, at + 1);

	FILL_PARAM(param_user_str(args, syscall_arg(args, at)));
	FILL_PARAM(param_int(args, open_flags_to_scap(flags) | exit_bits));
	return param_int(args, open_mode(flags, syscall_arg(args, at + 2)));
}

/* open enter: name, flags, mode */
int f_sys_open_e(struct filler_args *args)
{
	return open_request(args, 0, 0);
}

/* open exit: fd, name, flags, mode, dev, ino */
int f_sys_open_x(struct filler_args *args)
{
	s64 fd = syscall_result(args);
	struct fd_facts f;

	fd_facts(fd, &f);
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(open_request(args, 0, exit_flags(&f)));
	return param_dev_ino(args, &f);
}

/* creat enter: name, mode */
int f_sys_creat_e(struct filler_args *args)
{
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	return param_int(args, creation_mode(syscall_arg(args, 1)));
}

/* creat exit: fd, name, mode, dev, ino, creat_flags (no created bit) */
int f_sys_creat_x(struct filler_args *args)
{
	s64 fd = syscall_result(args);
	struct fd_facts f;
	u32 layer = 0;

	fd_facts(fd, &f);
	if (f.layer == PPM_OVERLAY_UPPER)
		layer = PPM_FD_UPPER_LAYER_CREAT;
	else if (f.layer == PPM_OVERLAY_LOWER)
		layer = PPM_FD_LOWER_LAYER_CREAT;
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, creation_mode(syscall_arg(args, 1))));
	FILL_PARAM(param_dev_ino(args, &f));
	return param_int(args, layer);
}

/* openat enter, before the call: dirfd, name, flags, mode */
int f_sys_openat_e(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return open_request(args, 1, 0);
}

/* openat exit: fd, dirfd, name (read again), flags, mode, dev, ino */
int f_sys_openat_x(struct filler_args *args)
{
	s64 fd = syscall_result(args);
	struct fd_facts f;

	fd_facts(fd, &f);
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(open_request(args, 1, exit_flags(&f)));
	return param_dev_ino(args, &f);
}

/*
 * The open-how record of openat2: argument 2, of the size in argument 3.
 * Only its first version's 24 bytes are read, whatever the size; a size
 * below them (which the kernel refuses) or a record that cannot be read
 * gives false and a zeroed record.
 */
static bool open_how_read(const struct filler_args *args, struct open_how_rec *how)
{
	if (syscall_arg(args, 3) < sizeof(*how)) {
		memset(how, 0, sizeof(*how));
		return false;
	}
	return read_user(how, syscall_arg(args, 2), sizeof(*how));
}

/*
 * flags, mode, resolve of openat2: those of the open-how record, the flags
 * and mode as openat's; without a record only exit_bits, mode 0, resolve 0.
 */
static int open_how_params(struct filler_args *args, u32 exit_bits)
{
	struct open_how_rec how;
	bool read = open_how_read(args, &how);

	FILL_PARAM(param_int(args, (read ? open_flags_to_scap(how.flags) : 0) | exit_bits));
	FILL_PARAM(param_int(args, open_mode(how.flags, how.mode)));
	return param_flags(args, how.resolve, resolve_flags);
}

/* openat2 enter: dirfd, name, flags, mode, resolve */
int f_sys_openat2_e(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	return open_how_params(args, 0);
}

/* openat2 exit: fd, dirfd, name, flags (and the exit-time bits), mode, resolve, dev, ino */
int f_sys_openat2_x(struct filler_args *args)
{
	s64 fd = syscall_result(args);
	struct fd_facts f;

	fd_facts(fd, &f);
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_user_str(args, syscall_arg(args, 1)));
	FILL_PARAM(open_how_params(args, exit_flags(&f)));
	return param_dev_ino(args, &f);
}

/*
 * The path of the file at descriptor fd, written into the scratch page;
 * NULL when there is none (or it was opened with O_PATH, which fget does
 * not hand out either) or its path cannot be had. The reference pins the
 * dentry: those of pipes and sockets are freed without a grace period.
 */
static const char *fd_path(struct filler_args *args, s64 fd)
{
	struct file *file;
	char *path = ERR_PTR(-EBADF);

	if (fd <= 0)
		return NULL;
	file = fd_file_get(fd);
	if (!file)
		return NULL;
	if (!(READ_ONCE(file->f_mode) & FMODE_PATH)) {
		rcu_read_lock();
		path = morix_file_path(&file->f_path, args->scratch_page, PAGE_SIZE);
		rcu_read_unlock();
	}
	fput(file);
	return IS_ERR(path) ? NULL : path;
}

/* open_by_handle_at exit: fd, mountfd, flags, path, dev, ino */
int f_sys_open_by_handle_at_x(struct filler_args *args)
{
	s64 fd = syscall_result(args);
	struct fd_facts f;
	const char *path;

	fd_facts(fd, &f);
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, open_flags_to_scap(syscall_arg(args, 2)) | exit_flags(&f)));
	path = fd_path(args, fd);
	if (path)
		FILL_PARAM(param_kernel_str(args, path));
	else
		FILL_PARAM(param_empty(args));
	return param_dev_ino(args, &f);
}
