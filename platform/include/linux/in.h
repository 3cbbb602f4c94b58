/* SPDX-License-Identifier: GPL-2.0-only */
/* IPv4 socket addresses, and the network byte order of their fields. */
#ifndef MORIX_PLATFORM_LINUX_IN_H
#define MORIX_PLATFORM_LINUX_IN_H

#include <asm/byteorder.h>
#include <linux/socket.h>
#include <linux/types.h>

struct in_addr {
	__be32 s_addr;
};

struct sockaddr_in {
	sa_family_t sin_family;
	__be16 sin_port;
	struct in_addr sin_addr;
	unsigned char __pad[16 - sizeof(short) - sizeof(unsigned short) -
			    sizeof(struct in_addr)];
};

#endif /* MORIX_PLATFORM_LINUX_IN_H */
