// SPDX-License-Identifier: GPL-2.0-only
/* The vector walk, and socket options (fillers/iovec.h). */
#include <linux/kernel.h>
#include <linux/socket.h>
#include <linux/string.h>
#include <linux/types.h>
#include <asm/page.h>

#include "capture/filler_args.h"
#include "fillers/filler.h"
#include "fillers/iovec.h"

_Static_assert(sizeof(struct user_iov) == 16, "user_iov layout");
_Static_assert(sizeof(struct user_msg) == 56, "user_msg layout");
_Static_assert(sizeof(struct user_mmsg) == 64, "user_mmsg layout");

/* The scratch page's last byte is never filled. */
#define IOV_ROOM (PAGE_SIZE - 1)

static u64 iov_total(const struct user_iov *iov, u64 count)
{
	u64 total = 0, i;

	for (i = 0; i < count; i++)
		total += iov[i].len;
	return total;
}

/*
 * Copies the buffers after the array, in order, up to room bytes and (for
 * a read) up to limit; a cut buffer ends the walk. Returns the bytes
 * copied, or -1 for an unreadable buffer.
 */
static long iov_gather(char *dst, const struct user_iov *iov, u64 count, u64 room,
		       s64 limit, bool write)
{
	u64 copied = 0, i;

	for (i = 0; i < count; i++) {
		u64 n = min(iov[i].len, room - copied);

		if (!write) {
			if (copied >= (u64)limit)
				break;
			n = min(n, (u64)limit - copied);
		}
		if (n && ppm_copy_from_user(dst + copied,
					    (const void __user *)(uintptr_t)iov[i].base, n))
			return -1;
		copied += n;
		if (n < iov[i].len)
			break;
	}
	return copied;
}

int parse_readv_writev_bufs(struct filler_args *args, u64 uiov, u64 count, s64 limit,
			    unsigned int switches)
{
	const struct user_iov *iov = (const struct user_iov *)args->scratch_page;
	bool write = switches & IOV_WRITE_MODE;
	u64 array = count * sizeof(struct user_iov);
	long copied;

	/* Also keeps count * 16 from wrapping. */
	if (count > IOV_ROOM / sizeof(struct user_iov))
		return FILL_BUFFER_FULL;
	if (!read_user(args->scratch_page, uiov, array))
		return FILL_BAD_USER_MEMORY;

	if (switches & IOV_WANT_SIZE) {
		u64 total = iov_total(iov, count);

		FILL_PARAM(param_int(args, write ? total : min(total, (u64)limit)));
	}
	if (!(switches & IOV_WANT_DATA))
		return FILL_OK;
	if (limit <= 0 || !count)
		return param_empty(args);

	args->fd = (s32)syscall_arg(args, 0);
	copied = iov_gather(args->scratch_page + array, iov, count, IOV_ROOM - array, limit,
			    write);
	if (copied < 0)
		return FILL_BAD_USER_MEMORY;
	args->apply_snaplen = true;
	return param_kernel_bytes(args, args->scratch_page + array, copied);
}

/* ---- socket options -------------------------------------------------------- */


static const struct flag_map sockopt_level_map[] = {
	{ .kernel = SOL_SOCKET, .value = 1 },	/* SOL_SOCKET */
	{ .kernel = SOL_TCP, .value = 2 },	/* SOL_TCP */
};

/* Kernel numbers of the socket-level options morix names differently. */
enum {
	K_SO_ERROR = 4,
	K_SO_RCVTIMEO_OLD = 20,
	K_SO_SNDTIMEO_OLD = 21,
	K_SO_MEMINFO = 55,
	K_SO_COOKIE = 57,
	K_SO_PEERGROUPS = 59,
	K_SO_RCVTIMEO_NEW = 66,
	K_SO_SNDTIMEO_NEW = 67,
};

#define BIT_RANGE(lo, hi) ((~0ull >> (63 - (hi))) & (~0ull << (lo)))

/* Socket-level options numbered as the kernel numbers them (1 to 50). */
static const u64 sockopt_same_number =
	BIT_RANGE(1, 50) & ~(1ull << 29 | 1ull << 35 | 1ull << 37);

static const struct flag_map sockopt_renumbered[] = {
	{ .kernel = K_SO_MEMINFO, .value = 52 },
	{ .kernel = K_SO_COOKIE, .value = 53 },
	{ .kernel = K_SO_PEERGROUPS, .value = 51 },
	{ .kernel = K_SO_RCVTIMEO_NEW, .value = 20 },
	{ .kernel = K_SO_SNDTIMEO_NEW, .value = 21 },
};

/* Socket-level options whose value is one 32-bit word. */
static const u64 sockopt_u32_value =
	BIT_RANGE(1, 49) & ~(1ull << K_SO_ERROR | 1ull << 13 | 1ull << 17 |
			     1ull << K_SO_RCVTIMEO_OLD | 1ull << K_SO_SNDTIMEO_OLD |
			     1ull << 26 | 1ull << 28 | 1ull << 29 | 1ull << 35 | 1ull << 37);

/* Selectors of sockopt_dynamic_param. */
enum sockopt_form {
	SOCKOPT_BYTES = 0,
	SOCKOPT_ERRNO = 1,
	SOCKOPT_U32 = 2,
	SOCKOPT_U64 = 3,
	SOCKOPT_RELTIME = 4,
};

u32 sockopt_level(int level)
{
	return map_enum((u32)level, sockopt_level_map, ARRAY_SIZE(sockopt_level_map), 0);
}

u32 sockopt_name(int level, int optname)
{
	if (level != SOL_SOCKET)
		return 0;
	if (optname >= 1 && optname <= 63 && (sockopt_same_number >> optname & 1))
		return optname;
	return map_enum((u32)optname, sockopt_renumbered, ARRAY_SIZE(sockopt_renumbered), 0);
}

static enum sockopt_form sockopt_form_of(int level, int optname)
{
	if (level != SOL_SOCKET)
		return SOCKOPT_BYTES;
	switch (optname) {
	case K_SO_ERROR:
		return SOCKOPT_ERRNO;
	case K_SO_RCVTIMEO_OLD:
	case K_SO_SNDTIMEO_OLD:
	case K_SO_RCVTIMEO_NEW:
	case K_SO_SNDTIMEO_NEW:
		return SOCKOPT_RELTIME;
	case K_SO_COOKIE:
		return SOCKOPT_U64;
	}
	if (optname >= 1 && optname <= 63 && (sockopt_u32_value >> optname & 1))
		return SOCKOPT_U32;
	return SOCKOPT_BYTES;
}

int parse_sockopt(struct filler_args *args, int level, int optname, u64 uval, u32 optlen)
{
	enum sockopt_form form = sockopt_form_of(level, optname);
	s32 err;
	u32 u32v;
	u64 u64v;
	s64 tv[2];

	switch (form) {
	case SOCKOPT_ERRNO:
		read_user(&err, uval, sizeof(err));
		return param_dynamic(args, form, (u64)-(s64)err, 0, false);
	case SOCKOPT_U32:
		read_user(&u32v, uval, sizeof(u32v));
		return param_dynamic(args, form, u32v, 0, false);
	case SOCKOPT_U64:
		read_user(&u64v, uval, sizeof(u64v));
		return param_dynamic(args, form, u64v, 0, false);
	case SOCKOPT_RELTIME:
		read_user(tv, uval, sizeof(tv));
		return param_dynamic(args, form, (u64)(tv[0] * 1000000000ll + tv[1] * 1000), 0,
				     false);
	default:
		return param_dynamic(args, SOCKOPT_BYTES, uval, optlen, true);
	}
}
