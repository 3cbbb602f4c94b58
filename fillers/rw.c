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
	if (uoff && ppm_copy_from_user(&offset, (const void __user *)(uintptr_t)uoff,
				       sizeof(offset)))
		offset = 0;
	FILL_PARAM(param_int(args, offset));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 1)));
	return param_int(args, syscall_arg(args, 3));
}
