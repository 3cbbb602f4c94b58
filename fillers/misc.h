/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The helpers of the waiting calls' fillers, and the packed descriptor list
 * (PARAM_FDLIST) that poll and ppoll carry, little-endian, no padding:
 *
 *	offset 0          count N (u16)
 *	offset 2 + 10 i   descriptor of entry i (s64)
 *	offset 10 + 10 i  returned events of entry i, poll_flags encoding (u16)
 *
 * The list is built on the scratch page: 2 + 10 N bytes fit its 4096 for N
 * up to 409. A longer array is cut to its first POLL_FDLIST_MAX entries.
 */
#ifndef MORIX_FILLERS_MISC_H
#define MORIX_FILLERS_MISC_H

#include <linux/types.h>

#include "encode/record_args.h"

#define POLL_FDLIST_HEADER 2u
#define POLL_FDLIST_ENTRY 10u
#define POLL_FDLIST_MAX 409u

/*
 * Appends the struct timespec at a user address (seconds and
 * nanoseconds, 64 bits each) in nanoseconds, wrapping; 0 when it cannot be
 * read. Returns the encoder's result.
 */
int timespec_parse(struct filler_args *args, u64 uaddr);

/*
 * Appends the descriptor list of the pollfd array in argument 0 with the
 * count in argument 1: the descriptors and the events the kernel returned.
 * An unreadable array gives the empty list (count 0); a count above
 * POLL_FDLIST_MAX is cut to that many. Returns the encoder's result.
 */
int poll_parse_fds(struct filler_args *args);

/* fcntl commands: checked against the kernel's in misc.c. */
#define KERNEL_F_DUPFD 0
#define KERNEL_F_GETFD 1
#define KERNEL_F_SETFD 2
#define KERNEL_F_GETFL 3
#define KERNEL_F_SETFL 4
#define KERNEL_F_GETLK 5
#define KERNEL_F_SETLK 6
#define KERNEL_F_SETLKW 7
#define KERNEL_F_SETOWN 8
#define KERNEL_F_GETOWN 9
#define KERNEL_F_SETSIG 10
#define KERNEL_F_GETSIG 11
#define KERNEL_F_SETOWN_EX 15
#define KERNEL_F_GETOWN_EX 16
#define KERNEL_F_OFD_GETLK 36
#define KERNEL_F_OFD_SETLK 37
#define KERNEL_F_OFD_SETLKW 38
#define KERNEL_F_SETLEASE 1024
#define KERNEL_F_GETLEASE 1025
#define KERNEL_F_NOTIFY 1026
#define KERNEL_F_CANCELLK 1029
#define KERNEL_F_DUPFD_CLOEXEC 1030
#define KERNEL_F_SETPIPE_SZ 1031
#define KERNEL_F_GETPIPE_SZ 1032

#endif /* MORIX_FILLERS_MISC_H */
