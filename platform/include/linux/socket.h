/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Socket addresses as the kernel sees them: the generic address, the
 * storage every family's address fits in, and the families morix encodes.
 */
#ifndef MORIX_PLATFORM_LINUX_SOCKET_H
#define MORIX_PLATFORM_LINUX_SOCKET_H

#include <linux/types.h>

typedef unsigned short sa_family_t;

#define AF_UNSPEC 0
#define AF_UNIX 1
#define AF_INET 2
#define AF_INET6 10
#define AF_NETLINK 16

#define SOCK_STREAM 1
#define SOCK_DGRAM 2

#define SOL_SOCKET 1
#define SOL_TCP 6

struct sockaddr {
	sa_family_t sa_family;
	char sa_data[14];
};

/* Room for the address of any family. */
struct __kernel_sockaddr_storage {
	union {
		struct {
			unsigned short ss_family;
			char __data[128 - sizeof(unsigned short)];
		};
		void *__align;
	};
};
#define sockaddr_storage __kernel_sockaddr_storage

#endif /* MORIX_PLATFORM_LINUX_SOCKET_H */
