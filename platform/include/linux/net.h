/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Sockets behind descriptors (sim::Socket). sockfd_lookup takes a reference
 * on the socket's file, which sockfd_put drops; the stand-in counts them, so
 * a test sees a reference a filler forgot.
 */
#ifndef MORIX_PLATFORM_LINUX_NET_H
#define MORIX_PLATFORM_LINUX_NET_H

#include <linux/fs.h>
#include <linux/socket.h>
#include <linux/types.h>

struct sock;
struct socket;

struct socket {
	short type;
	struct file *file;
	struct sock *sk;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The socket of the current task's descriptor fd; NULL with *err set. */
struct socket *sockfd_lookup(int fd, int *err);
void sockfd_put(struct socket *sock);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_NET_H */
