/* SPDX-License-Identifier: GPL-2.0-only */
/* UNIX sockets: the record of one, its bound name and its connected peer. */
#ifndef MORIX_PLATFORM_NET_AF_UNIX_H
#define MORIX_PLATFORM_NET_AF_UNIX_H

#include <linux/spinlock.h>
#include <linux/un.h>
#include <net/sock.h>

struct unix_address {
	int len;			/* of name: the family and the path */
	struct sockaddr_un name[];
};

struct unix_sock {
	struct sock sk;			/* first: a unix_sock is its sock */
	struct unix_address *addr;	/* NULL until bound */
	struct sock *peer;
	spinlock_t lock;		/* unix_state_lock */
};

static inline struct unix_sock *unix_sk(const struct sock *sk)
{
	return (struct unix_sock *)sk;
}

#endif /* MORIX_PLATFORM_NET_AF_UNIX_H */
