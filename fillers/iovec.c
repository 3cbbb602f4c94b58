// SPDX-License-Identifier: GPL-2.0-only
/* The vector walk, and socket options (fillers/iovec.h). */
#include <linux/kernel.h>
#include <linux/socket.h>
#include <linux/string.h>
#include <linux/types.h>
#include <asm/page.h>

#include "encode/record_args.h"
#include "fillers/filler.h"
#include "fillers/iovec.h"

_Static_assert(sizeof(struct user_iov) == 16, "user_iov layout");
_Static_assert(sizeof(struct user_msg) == 56, "user_msg layout");
_Static_assert(sizeof(struct user_mmsg) == 64, "user_mmsg layout");

/* The scratch page's last byte is never filled. */
#define IOV_ROOM (PAGE_SIZE - 1)
/* An array that fits the page beside some data is copied whole. */
#define IOV_WHOLE_MAX (IOV_ROOM / sizeof(struct user_iov))
/* A longer one is read this many entries at a time, ahead of the data. */
#define IOV_CHUNK 64u

/* The gathering of the buffers' bytes behind the array's entries. */
struct iov_gather {
	char *dst;
	u64 room;
	u64 copied;
	s64 limit;
	bool write;
	bool on;		/* more bytes are wanted */
	bool faulted;		/* a buffer could not be read */
};

/*
 * Copies the buffer of one entry after what the earlier ones gave, up to
 * room bytes and (for a read) up to limit; a cut buffer, or one that
 * cannot be read, ends the gathering.
 */
static void iov_gather_one(struct iov_gather *g, const struct user_iov *iov)
{
	u64 n = min(iov->len, g->room - g->copied);

	if (!g->write) {
		if (g->copied >= (u64)g->limit) {
			g->on = false;
			return;
		}
		n = min(n, (u64)g->limit - g->copied);
	}
	if (n && ppm_copy_from_user_nofault(g->dst + g->copied,
				    (const void __user *)(uintptr_t)iov->base, n)) {
		g->faulted = true;
		g->on = false;
		return;
	}
	g->copied += n;
	if (n < iov->len)
		g->on = false;
}

int parse_readv_writev_bufs(struct filler_args *args, u64 uiov, u64 count, s64 limit,
			    unsigned int switches)
{
	const struct user_iov *iov = (const struct user_iov *)args->scratch_page;
	bool write = switches & IOV_WRITE_MODE;
	u64 resident, array, done, total = 0, i;
	struct iov_gather g;

	/*
	 * No call moves more vectors than the kernel's own limit; past it the
	 * call failed, and the walk looks at no more than that many.
	 */
	count = min_t(u64, count, IOV_MAX_WALK);
	resident = count <= IOV_WHOLE_MAX ? count : IOV_CHUNK;
	array = resident * sizeof(struct user_iov);
	g = (struct iov_gather){
		.dst = args->scratch_page + array,
		.room = IOV_ROOM - array,
		.limit = limit,
		.write = write,
		.on = (switches & IOV_WANT_DATA) && limit > 0 && count,
	};

	/* One pass: each entry adds to the total and, while wanted, gives its bytes. */
	for (done = 0; done < count; done += resident) {
		u64 n = min(resident, count - done);

		if (!read_user(args->scratch_page, uiov + done * sizeof(struct user_iov),
			       n * sizeof(struct user_iov)))
			return FILL_BAD_USER_MEMORY;
		for (i = 0; i < n; i++) {
			total += iov[i].len;
			if (g.on)
				iov_gather_one(&g, &iov[i]);
		}
	}

	if (switches & IOV_WANT_SIZE)
		FILL_PARAM(param_int(args, write ? total : min(total, (u64)limit)));
	if (!(switches & IOV_WANT_DATA))
		return FILL_OK;
	if (limit <= 0 || !count)
		return param_empty(args);
	if (g.faulted)
		return FILL_BAD_USER_MEMORY;

	args->fd = (s32)syscall_arg(args, 0);
	args->apply_snaplen = true;
	return param_kernel_bytes(args, g.dst, g.copied);
}

/* ---- socket options -------------------------------------------------------- */

static const struct flag_map sockopt_level_map[] = {
	MORIX_VALUES_sockopt_levels(FLAG_MAP_HEADER, FLAG_MAP_NONE)
};

/* Kernel numbers of the socket-level options morix names differently. */
#define SOCKOPT_KERNEL_NUMBERS(X) \
	X(SO_ERROR, 4)            \
	X(SO_RCVTIMEO_OLD, 20)    \
	X(SO_SNDTIMEO_OLD, 21)    \
	X(SO_MEMINFO, 55)         \
	X(SO_COOKIE, 57)          \
	X(SO_PEERGROUPS, 59)      \
	X(SO_RCVTIMEO_NEW, 66)    \
	X(SO_SNDTIMEO_NEW, 67)
#define SOCKOPT_KERNEL_NUMBER(name, value) K_##name = (value),
enum { SOCKOPT_KERNEL_NUMBERS(SOCKOPT_KERNEL_NUMBER) };

#define BIT_RANGE(lo, hi) ((~0ull >> (63 - (hi))) & (~0ull << (lo)))

/* Socket-level options numbered as the kernel numbers them (1 to 50). */
static const u64 sockopt_same_number =
	BIT_RANGE(1, 50) & ~(1ull << 29 | 1ull << 35 | 1ull << 37);

/*
 * The options written under another number than the kernel's: the timeouts
 * of 64-bit times are written as SO_RCVTIMEO and SO_SNDTIMEO, which keep
 * the number of the old ones.
 */
#define KERNEL_SO_MEMINFO K_SO_MEMINFO
#define KERNEL_SO_COOKIE K_SO_COOKIE
#define KERNEL_SO_PEERGROUPS K_SO_PEERGROUPS
#define KERNEL_SO_RCVTIMEO K_SO_RCVTIMEO_NEW
#define KERNEL_SO_SNDTIMEO K_SO_SNDTIMEO_NEW

#define KERNEL_FROM_SO_RCVTIMEO KERNEL_FROM(SO_RCVTIMEO_NEW)
#define KERNEL_FROM_SO_SNDTIMEO KERNEL_FROM(SO_SNDTIMEO_NEW)

static const struct flag_map sockopt_renumbered[] = {
	MORIX_VALUES_sockopt_options(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

#ifdef __KERNEL__
#define SOCKOPT_KERNEL_NUMBER_CHECK(name, value) \
	_Static_assert(K_##name == name, "K_" #name " is the kernel's " #name);
SOCKOPT_KERNEL_NUMBERS(SOCKOPT_KERNEL_NUMBER_CHECK)
MORIX_VALUES_sockopt_options(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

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
