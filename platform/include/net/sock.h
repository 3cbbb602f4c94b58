/* SPDX-License-Identifier: GPL-2.0-only */
/* The internal record of a socket, with the fields morix reads. */
#ifndef MORIX_PLATFORM_NET_SOCK_H
#define MORIX_PLATFORM_NET_SOCK_H

#include <linux/in6.h>
#include <linux/net.h>
#include <linux/types.h>
#include <net/tcp_states.h>

struct sock_common {
	__be32 skc_daddr;	/* IPv4 remote address */
	__be32 skc_rcv_saddr;	/* IPv4 local address */
	__be16 skc_dport;	/* remote port */
	__u16 skc_num;		/* local port, host order */
	unsigned short skc_family;
	volatile unsigned char skc_state;
	struct in6_addr skc_v6_daddr;
	struct in6_addr skc_v6_rcv_saddr;
};

struct sock {
	struct sock_common __sk_common;
	u32 sk_ack_backlog;
	u32 sk_max_ack_backlog;
	struct socket *sk_socket;
};

#define sk_family __sk_common.skc_family
#define sk_state __sk_common.skc_state
#define sk_daddr __sk_common.skc_daddr
#define sk_rcv_saddr __sk_common.skc_rcv_saddr
#define sk_dport __sk_common.skc_dport
#define sk_num __sk_common.skc_num
#define sk_v6_daddr __sk_common.skc_v6_daddr
#define sk_v6_rcv_saddr __sk_common.skc_v6_rcv_saddr

#endif /* MORIX_PLATFORM_NET_SOCK_H */
