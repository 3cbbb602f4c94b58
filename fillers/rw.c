// SPDX-License-Identifier: GPL-2.0-only
/*
 * Fillers of the calls that move data between a descriptor (or another
 * process) and user buffers: the data itself, cut to the consumer's
 * snapshot length, with the descriptor, the size asked for and the
 * position. The buffers are read after the call: what a read delivered,
 * what a write's caller still holds.
 */
#include <linux/compiler.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/iovec.h"

/* read, pread: res, data (what was read), fd, size */
static int fill_read(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);

	/* The snapshot length of the data is judged by the descriptor. */
	args->fd = (s32)fd;
	FILL_PARAM(param_int(args, res));
	if (res > 0) {
		args->apply_snaplen = true;
		FILL_PARAM(param_user_bytes(args, syscall_arg(args, 1), (u32)res));
	} else {
		FILL_PARAM(param_empty(args));
	}
	FILL_PARAM(param_int(args, fd));
	return param_int(args, (u32)syscall_arg(args, 2));
}

/*
 * write, pwrite: res, data, fd, size. The data is what was written, or all
 * that was asked to be when the call failed.
 */
static int fill_write(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);
	u32 size = (u32)syscall_arg(args, 2);

	args->fd = (s32)fd;
	FILL_PARAM(param_int(args, res));
	args->apply_snaplen = true;
	FILL_PARAM(param_user_bytes(args, syscall_arg(args, 1),
				    res > 0 ? (u32)res : size));
	FILL_PARAM(param_int(args, fd));
	return param_int(args, size);
}

int f_sys_read_x(struct filler_args *args)
{
	return fill_read(args);
}

int f_sys_pread64_x(struct filler_args *args)
{
	FILL_PARAM(fill_read(args));
	return param_int(args, syscall_arg(args, 3));
}

int f_sys_write_x(struct filler_args *args)
{
	return fill_write(args);
}

int f_sys_pwrite64_x(struct filler_args *args)
{
	FILL_PARAM(fill_write(args));
	return param_int(args, syscall_arg(args, 3));
}

/*
 * sendfile: res, offset, out_fd, in_fd, size. The offset is the one the
 * kernel left in the caller's variable: where the next read would start.
 */
int f_sys_sendfile_x(struct filler_args *args)
{
	u64 uoff = syscall_arg(args, 2);
	u64 offset = 0;

	FILL_PARAM(param_int(args, syscall_result(args)));
	if (uoff && ppm_copy_from_user_nofault(&offset, (const void __user *)(uintptr_t)uoff,
				       sizeof(offset)))
		offset = 0;
	FILL_PARAM(param_int(args, offset));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 1)));
	return param_int(args, syscall_arg(args, 3));
}

/* ---- vectors ------------------------------------------------------------ */

/* The vectors of a readv-like call: the array is argument 1, its count 2. */
static int walk_vectors(struct filler_args *args, s64 limit, unsigned int switches)
{
	return parse_readv_writev_bufs(args, syscall_arg(args, 1), syscall_arg(args, 2),
				       limit, switches);
}

/* readv, preadv: res, size and data (both cut to what was read), fd */
static int fill_readv(struct filler_args *args)
{
	s64 res = syscall_result(args);

	FILL_PARAM(param_int(args, res));
	if (res > 0) {
		FILL_PARAM(walk_vectors(args, res, IOV_WANT_SIZE | IOV_WANT_DATA));
	} else {
		FILL_PARAM(param_int(args, 0));
		FILL_PARAM(param_empty(args));
	}
	return param_int(args, syscall_arg_int(args, 0));
}

/*
 * writev, pwritev: res, data, fd, size. The data is gathered whatever the
 * call returned, up to the snapshot length (none when it is 0); the size is
 * the total of the vectors. Vectors that cannot be read give an empty data
 * and a size of 0, and the event is still written.
 */
static int fill_writev(struct filler_args *args)
{
	s64 snaplen = READ_ONCE(args->settings->snaplen);
	int res;

	FILL_PARAM(param_int(args, syscall_result(args)));
	res = walk_vectors(args, snaplen, IOV_WANT_DATA | IOV_WRITE_MODE);
	if (res == FILL_BAD_USER_MEMORY)
		res = param_empty(args);
	FILL_PARAM(res);
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	res = walk_vectors(args, snaplen, IOV_WANT_SIZE | IOV_WRITE_MODE);
	if (res == FILL_BAD_USER_MEMORY)
		res = param_int(args, 0);
	return res;
}

int f_sys_readv_x(struct filler_args *args)
{
	return fill_readv(args);
}

int f_sys_preadv_x(struct filler_args *args)
{
	FILL_PARAM(fill_readv(args));
	return param_int(args, syscall_arg(args, 3));
}

int f_sys_writev_x(struct filler_args *args)
{
	return fill_writev(args);
}

int f_sys_pwritev_x(struct filler_args *args)
{
	FILL_PARAM(fill_writev(args));
	return param_int(args, syscall_arg(args, 3));
}

/*
 * process_vm_readv, process_vm_writev: res, pid, data. The data is what
 * the local vectors (arguments 1 and 2) received or sent, cut to the bytes
 * moved; argument 0 is a process id, not a descriptor of the caller, so no
 * socket judges its snapshot length.
 */
int f_sys_process_vm_readv_x(struct filler_args *args)
{
	s64 res = syscall_result(args);

	FILL_PARAM(param_int(args, res));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	if (res <= 0)
		return param_empty(args);
	return walk_vectors(args, res, IOV_WANT_DATA);
}
