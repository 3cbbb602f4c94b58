/* SPDX-License-Identifier: GPL-2.0-only */
/* IPv4 and IPv6 sockets: the record that starts with struct sock. */
#ifndef MORIX_PLATFORM_NET_INET_SOCK_H
#define MORIX_PLATFORM_NET_INET_SOCK_H

#include <linux/types.h>
#include <net/sock.h>

struct inet_sock {
	struct sock sk;
	__be16 inet_sport;	/* local port, network order */
};

static inline struct inet_sock *inet_sk(const struct sock *sk)
{
	return (struct inet_sock *)sk;
}

#endif /* MORIX_PLATFORM_NET_INET_SOCK_H */
