/* SPDX-License-Identifier: GPL-2.0-only */
/* The internal record of an IPv4 or IPv6 socket. */
#ifndef MORIX_PLATFORM_NET_INET_SOCK_H
#define MORIX_PLATFORM_NET_INET_SOCK_H

#include <net/sock.h>

struct inet_sock {
	struct sock sk;		/* first: an inet_sock is its sock */
	__be32 inet_saddr;	/* source address chosen for sending */
	__be16 inet_sport;	/* local port */
};

#define inet_daddr sk.__sk_common.skc_daddr
#define inet_rcv_saddr sk.__sk_common.skc_rcv_saddr
#define inet_dport sk.__sk_common.skc_dport

static inline struct inet_sock *inet_sk(const struct sock *sk)
{
	return (struct inet_sock *)sk;
}

#endif /* MORIX_PLATFORM_NET_INET_SOCK_H */
