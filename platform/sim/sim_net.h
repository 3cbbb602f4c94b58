// SPDX-License-Identifier: GPL-2.0-only
/*
 * Sockets of the simulated kernel. A test makes a Socket, sets the fields of
 * its internal record (addresses, ports, state, a UNIX name and peer), and
 * installs it under a descriptor of a task; sockfd_lookup() of that task then
 * finds it and counts a reference that sockfd_put() must drop. A descriptor
 * can also hold a file that is not a socket.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <linux/fs.h>
#include <linux/net.h>
#include <net/af_unix.h>
#include <net/inet_sock.h>
#include <net/sock.h>

namespace sim {

struct Task;

class Socket {
public:
	explicit Socket(int family, short type = SOCK_STREAM);
	~Socket();
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;

	struct socket *socket() { return &sock_; }
	struct sock *sk() { return &rec_.sk; }
	struct inet_sock *inet() { return &rec_.inet; }
	struct unix_sock *unx() { return &rec_.unx; }
	// The socket without an internal record.
	void detach_record() { sock_.sk = nullptr; }

	// UNIX: the name bound, len bytes of a sockaddr_un (family included).
	void bind_unix(const void *name, size_t len);
	// UNIX: the connected peer (nullptr: none).
	void set_peer(Socket *peer) { rec_.unx.peer = peer ? peer->sk() : nullptr; }

	// References sockfd_lookup took and sockfd_put has not dropped yet.
	int file_references() const { return refs_; }

private:
	friend struct SocketAccess;
	union Record {
		struct sock sk;
		struct inet_sock inet;
		struct unix_sock unx;
	};
	struct socket sock_ {};
	Record rec_ {};
	struct file file_ {};
	std::vector<uint8_t> unix_addr_;
	int refs_ = 0;
};

// Puts sock under descriptor fd of task (replacing what was there).
void install_socket(Task &task, int fd, Socket &sock);
// A descriptor whose file is not a socket.
void install_non_socket(Task &task, int fd);
void remove_descriptor(Task &task, int fd);

// sockfd_lookup calls made so far, whatever they found.
uint64_t socket_lookups();

} // namespace sim
