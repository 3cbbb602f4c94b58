/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Vectors of user buffers walked into an event's size and data parameters,
 * message headers of the socket message calls, and socket options as
 * events carry them.
 */
#ifndef MORIX_FILLERS_IOVEC_H
#define MORIX_FILLERS_IOVEC_H

#include <linux/compiler.h>
#include <linux/types.h>

#include "encode/record_args.h"

/* What parse_readv_writev_bufs appends, and how it reads the buffers. */
enum iov_switch {
	IOV_WANT_SIZE = 0x1,	/* the size parameter (PARAM_UINT32) */
	IOV_WANT_DATA = 0x2,	/* the data parameter (PARAM_BYTES) */
	IOV_WRITE_MODE = 0x4,	/* the buffers are the call's input */
};

/* One user vector entry, as 64-bit callers pass it. */
struct user_iov {
	u64 base;
	u64 len;
};

/* A message header (sendmsg, recvmsg), as 64-bit callers pass it. */
struct user_msg {
	u64 name;
	u32 namelen;
	u32 pad0;
	u64 iov;
	u64 iovlen;
	u64 control;
	u64 controllen;
	u32 flags;
	u32 pad1;
};

/* One entry of sendmmsg and recvmmsg: a header and the bytes it moved. */
struct user_mmsg {
	struct user_msg hdr;
	u32 len;
	u32 pad;
};

/* The kernel's own limit on the vectors of one call. */
#define IOV_MAX_WALK 1024u

/*
 * Appends the size and the data (as switches say) of the count vectors at
 * uiov. A read's size and data are cut to limit, the bytes the call moved;
 * a write's data is gathered only when limit is positive (the fillers pass
 * the snapshot length). The vectors and the data share the scratch page:
 * an array of up to 255 vectors is copied whole and the data is cut to
 * what is left of the page; a longer one is read in parts, with 3071 bytes
 * left for the data. A count above IOV_MAX_WALK (a failed call) is walked
 * up to that many. Returns FILL_OK, FILL_BAD_USER_MEMORY for an unreadable
 * array (nothing appended) or buffer (the data not appended), or the
 * encoder's failure.
 */
int parse_readv_writev_bufs(struct filler_args *args, u64 uiov, u64 count, s64 limit,
			    unsigned int switches);

/* The socket-option level and name as events number them. */
u32 sockopt_level(int level);
u32 sockopt_name(int level, int optname);
/*
 * Appends the option's value (of optlen bytes at uval) as the PARAM_DYNAMIC
 * form the option calls for.
 */
int parse_sockopt(struct filler_args *args, int level, int optname, u64 uval, u32 optlen);

#endif /* MORIX_FILLERS_IOVEC_H */
