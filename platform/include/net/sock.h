/* SPDX-License-Identifier: GPL-2.0-only */
/* The network layer's socket record: the common part module code reads. */
#ifndef MORIX_PLATFORM_NET_SOCK_H
#define MORIX_PLATFORM_NET_SOCK_H

#include <linux/types.h>

struct sock_common {
	__be32 skc_daddr;
	__be32 skc_rcv_saddr;
	__be16 skc_dport;	/* remote port, network order; 0 unconnected */
	__u16 skc_num;		/* local port, host order */
	unsigned short skc_family;
};

struct sock {
	struct sock_common __sk_common;
};

#define sk_family __sk_common.skc_family
#define sk_dport __sk_common.skc_dport
#define sk_num __sk_common.skc_num

#endif /* MORIX_PLATFORM_NET_SOCK_H */
