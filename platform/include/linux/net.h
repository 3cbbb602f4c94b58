/* SPDX-License-Identifier: GPL-2.0-only */
/* Sockets behind descriptors: the part of struct socket module code reads. */
#ifndef MORIX_PLATFORM_LINUX_NET_H
#define MORIX_PLATFORM_LINUX_NET_H

#include <linux/fs.h>
#include <linux/types.h>

struct sock;

struct socket {
	short type;		/* SOCK_STREAM, SOCK_DGRAM, ... */
	struct file *file;
	struct sock *sk;	/* NULL once the socket is being torn down */
};

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The socket behind descriptor fd of the current task, with a reference on
 * its file that fput(sock->file) drops; NULL with *err set to -EBADF (no
 * such descriptor) or -ENOTSOCK. Does not sleep.
 */
struct socket *sockfd_lookup(int fd, int *err);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_NET_H */
