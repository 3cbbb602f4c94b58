/* SPDX-License-Identifier: GPL-2.0-only */
/* UNIX socket addresses. */
#ifndef MORIX_PLATFORM_LINUX_UN_H
#define MORIX_PLATFORM_LINUX_UN_H

#include <linux/socket.h>

#define UNIX_PATH_MAX 108

struct sockaddr_un {
	sa_family_t sun_family;
	char sun_path[UNIX_PATH_MAX];
};

#endif /* MORIX_PLATFORM_LINUX_UN_H */
