// SPDX-License-Identifier: GPL-2.0-only
// Descriptors of sockets in the simulated kernel: what sockfd_lookup finds
// behind a task's descriptor, and the file references it has handed out.
#pragma once

#include <cstdint>

#include "sim.h"

namespace sim {

struct SocketSpec {
	uint16_t family = 2;	  // AF_INET, AF_INET6 (10), AF_UNIX (1), ...
	short type = 1;		  // SOCK_STREAM, SOCK_DGRAM (2)
	uint16_t local_port = 0;  // host order; IPv4 and IPv6 only
	uint16_t remote_port = 0; // host order; 0: not connected
	bool has_sock = true;	  // false: a socket whose sock is gone
};

// Descriptor fd of task becomes that socket (replacing what it was).
void install_socket(Task &task, int fd, const SocketSpec &spec);
// Descriptor fd of task becomes an open file that is no socket.
void install_plain_file(Task &task, int fd);
// The descriptor is closed; references still held keep its file.
void close_descriptor(Task &task, int fd);

// Lookups made so far, and file references taken minus those dropped.
uint64_t socket_lookups();
int64_t socket_file_references();

} // namespace sim
