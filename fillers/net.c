// SPDX-License-Identifier: GPL-2.0-only
/*
 * Socket fillers: socket and socketpair, bind, connect, listen, accept,
 * shutdown, the send and receive calls with their message and multi-message
 * forms, and the socket options.
 */
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/net.h>
#include <linux/socket.h>
#include <linux/types.h>
#include <net/af_unix.h>
#include <net/sock.h>

#include "fillers/filler.h"
#include "fillers/files.h"
#include "fillers/fillers.h"
#include "fillers/iovec.h"
#include "fillers/sockaddr.h"

/*
 * Creation flags of socket, socketpair and accept4 as file_flags: the
 * kernel's SOCK_NONBLOCK and SOCK_CLOEXEC are O_NONBLOCK and O_CLOEXEC.
 */
static u32 socket_fd_flags(u64 flags)
{
	return open_flag_bits_to_ppm(flags & (KERNEL_O_NONBLOCK | KERNEL_O_CLOEXEC));
}

/* ---- addresses and tuples as parameters -------------------------------------- */

/* A caller's address, copied when the pointer and length are both there. */
struct caller_addr {
	struct sockaddr_storage area;
	int len;
	bool present;
};

static void caller_addr_read(struct caller_addr *a, u64 uaddr, u64 ulen)
{
	a->len = (int)ulen;
	a->present = uaddr && a->len &&
		     !addr_to_kernel((const void __user *)(uintptr_t)uaddr, a->len, &a->area);
}

/* The caller's address packed; empty when it is absent. */
static int param_addr(struct filler_args *args, struct caller_addr *a)
{
	if (!a->present)
		return param_empty(args);
	return param_kernel_bytes(args, args->scratch_page,
				  pack_addr(&a->area, a->len, args->scratch_page));
}

/* The tuple of descriptor fd, with the caller's address a (NULL: none). */
static int param_tuple(struct filler_args *args, s64 fd, struct caller_addr *a, bool inbound)
{
	bool with = a && a->present;
	u16 len = fd_to_socktuple((int)fd, with ? &a->area : NULL, with ? a->len : 0, inbound,
				  args->scratch_page);

	return param_kernel_bytes(args, args->scratch_page, len);
}

/* Bytes a send or receive moved, cut to the snapshot length. */
static int param_socket_data(struct filler_args *args, u64 ubuf, u32 len)
{
	args->fd = (s32)syscall_arg(args, 0);
	args->apply_snaplen = true;
	return param_user_bytes(args, ubuf, len);
}

/* ---- socket, socketpair, bind, connect, listen, shutdown ---------------------- */

/* Families of socket_families: 0 to 39 but the two numbers it leaves out. */
static u32 socket_family(u64 arg)
{
	u8 family = arg;

	return family > 39 || family == 27 || family == 28 ? 0 : family;
}

int f_sys_socket_x(struct filler_args *args)
{
	u64 type = syscall_arg(args, 1);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, socket_family(syscall_arg(args, 0))));
	FILL_PARAM(param_int(args, (u32)type));
	FILL_PARAM(param_int(args, (u32)syscall_arg(args, 2)));
	return param_int(args, socket_fd_flags(type));
}

/* The two ends' identities of a new pair, from the first descriptor. */
static void pair_identities(int fd, u64 *source, u64 *peer)
{
	struct socket *sock;
	struct sock *sk;
	int err;

	*source = *peer = 0;
	sock = sockfd_lookup(fd, &err);
	if (!sock)
		return;
	sk = sock->sk;
	if (sk) {
		*source = sock_identity(sk);
		if (READ_ONCE(sk->sk_family) == AF_UNIX)
			*peer = sock_identity(READ_ONCE(unix_sk(sk)->peer));
	}
	sockfd_put(sock);
}

int f_sys_socketpair_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s32 fds[2] = { -1, -1 };
	u64 source = 0, peer = 0;

	FILL_PARAM(param_int(args, res));
	if (res == 0) {
		if (!read_user(fds, syscall_arg(args, 3), sizeof(fds)))
			return FILL_BAD_USER_MEMORY;
		/* A descriptor closed since by another thread has no identities. */
		pair_identities(fds[0], &source, &peer);
	}
	FILL_PARAM(param_int(args, (s64)fds[0]));
	FILL_PARAM(param_int(args, (s64)fds[1]));
	FILL_PARAM(param_int(args, source));
	FILL_PARAM(param_int(args, peer));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	return param_int(args, syscall_arg(args, 2));
}

int f_sys_socket_bind_x(struct filler_args *args)
{
	struct caller_addr a;

	FILL_PARAM(param_int(args, syscall_result(args)));
	caller_addr_read(&a, syscall_arg(args, 1), syscall_arg(args, 2));
	FILL_PARAM(param_addr(args, &a));
	return param_int(args, syscall_arg_int(args, 0));
}

int f_sys_connect_e(struct filler_args *args)
{
	struct caller_addr a;

	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	caller_addr_read(&a, syscall_arg(args, 1), syscall_arg(args, 2));
	return param_addr(args, &a);
}

int f_sys_connect_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);
	struct caller_addr a;

	FILL_PARAM(param_int(args, res));
	caller_addr_read(&a, syscall_arg(args, 1), syscall_arg(args, 2));
	/* Connected, or on its way: the tuple names both ends. */
	if (res == 0 || res == -EINPROGRESS)
		FILL_PARAM(param_tuple(args, fd, &a, false));
	else
		FILL_PARAM(param_empty(args));
	FILL_PARAM(param_int(args, fd));
	return param_addr(args, &a);
}

#define SHUT_UNKNOWN 0xffff

int f_sys_shutdown_x(struct filler_args *args)
{
	u8 how = syscall_arg(args, 1);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	/* SHUT_RD, SHUT_WR and SHUT_RDWR are numbered as the kernel numbers them. */
	return param_int(args, how <= 2 ? how : SHUT_UNKNOWN);
}

/* ---- accept ------------------------------------------------------------------------ */

/* fd, tuple, queuepct, queuelen, queuemax of an accept. */
static int accept_common(struct filler_args *args)
{
	s64 fd = (s32)syscall_result(args);
	u32 queuelen = 0, queuemax = 0;

	FILL_PARAM(param_int(args, fd));
	if (fd < 0) {
		FILL_PARAM(param_empty(args));
	} else {
		struct socket *listener;
		int err;

		FILL_PARAM(param_tuple(args, fd, NULL, true));
		listener = sockfd_lookup((int)syscall_arg_int(args, 0), &err);
		if (listener) {
			if (listener->sk) {
				queuelen = READ_ONCE(listener->sk->sk_ack_backlog);
				queuemax = READ_ONCE(listener->sk->sk_max_ack_backlog);
			}
			sockfd_put(listener);
		}
	}
	FILL_PARAM(param_int(args, queuemax ? (u32)((u64)queuelen * 100 / queuemax) : 0));
	FILL_PARAM(param_int(args, queuelen));
	return param_int(args, queuemax);
}

int f_sys_accept_x(struct filler_args *args)
{
	return accept_common(args);
}

int f_sys_accept4_x(struct filler_args *args)
{
	FILL_PARAM(accept_common(args));
	return param_int(args, socket_fd_flags(syscall_arg(args, 3)));
}

/* ---- send and receive --------------------------------------------------------------- */

/* send and sendto: res, data, fd, size, tuple. */
static int send_common(struct filler_args *args, struct caller_addr *dst)
{
	s64 res = syscall_result(args);
	u32 size = syscall_arg(args, 2);
	s64 fd = syscall_arg_int(args, 0);

	FILL_PARAM(param_int(args, res));
	/* What was to be sent is shown even when the call failed. */
	FILL_PARAM(param_socket_data(args, syscall_arg(args, 1), res > 0 ? (u32)res : size));
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(param_int(args, size));
	if (res < 0)
		return param_empty(args);
	return param_tuple(args, fd, dst, false);
}

int f_sys_send_x(struct filler_args *args)
{
	return send_common(args, NULL);
}

int f_sys_sendto_x(struct filler_args *args)
{
	struct caller_addr dst;

	caller_addr_read(&dst, syscall_arg(args, 4), syscall_arg(args, 5));
	return send_common(args, &dst);
}

int f_sys_recv_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);

	FILL_PARAM(param_int(args, res));
	if (res > 0)
		FILL_PARAM(param_socket_data(args, syscall_arg(args, 1), (u32)res));
	else
		FILL_PARAM(param_empty(args));
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(param_int(args, (u32)syscall_arg(args, 2)));
	if (res < 0)
		return param_empty(args);
	return param_tuple(args, fd, NULL, true);
}

int f_sys_recvfrom_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);
	u64 uaddr = syscall_arg(args, 4), ulenp = syscall_arg(args, 5);
	struct caller_addr src = { .present = false };

	FILL_PARAM(param_int(args, res));
	if (res < 0) {
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_empty(args));
	} else {
		FILL_PARAM(param_socket_data(args, syscall_arg(args, 1), (u32)res));
		if (uaddr && ulenp) {
			u32 ulen;

			/* The kernel stored the sender's length there (a socklen_t). */
			if (!read_user(&ulen, ulenp, sizeof(ulen)))
				return FILL_BAD_USER_MEMORY;
			caller_addr_read(&src, uaddr, ulen);
		}
		FILL_PARAM(param_tuple(args, fd, &src, true));
	}
	FILL_PARAM(param_int(args, fd));
	return param_int(args, (u32)syscall_arg(args, 2));
}

/* ---- messages ----------------------------------------------------------------------- */

/* The control data of a received message, or empty. */
static int param_msgcontrol(struct filler_args *args, const struct user_msg *m)
{
	if (!m->control || !m->controllen)
		return param_empty(args);
	return param_user_bytes(args, m->control, (u32)m->controllen);
}

int f_sys_sendmsg_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);
	s64 snaplen = READ_ONCE(args->settings->snaplen);
	struct caller_addr dst;
	struct user_msg m;

	FILL_PARAM(param_int(args, res));
	if (!read_user(&m, syscall_arg(args, 1), sizeof(m))) {
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_int(args, fd));
		FILL_PARAM(param_empty(args));
		return param_empty(args);
	}
	FILL_PARAM(parse_readv_writev_bufs(args, m.iov, m.iovlen, snaplen,
					   IOV_WANT_DATA | IOV_WRITE_MODE));
	FILL_PARAM(param_int(args, fd));
	FILL_PARAM(parse_readv_writev_bufs(args, m.iov, m.iovlen, snaplen,
					   IOV_WANT_SIZE | IOV_WRITE_MODE));
	if (res < 0)
		return param_empty(args);
	caller_addr_read(&dst, m.name, m.namelen);
	return param_tuple(args, fd, &dst, false);
}

int f_sys_recvmsg_x(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);
	struct caller_addr src;
	struct user_msg m;

	FILL_PARAM(param_int(args, res));
	if (res < 0) {
		FILL_PARAM(param_int(args, 0));
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_empty(args));
		FILL_PARAM(param_empty(args));
		return param_int(args, fd);
	}
	if (!read_user(&m, syscall_arg(args, 1), sizeof(m)))
		return FILL_BAD_USER_MEMORY;
	FILL_PARAM(parse_readv_writev_bufs(args, m.iov, m.iovlen, res,
					   IOV_WANT_SIZE | IOV_WANT_DATA));
	/* The kernel stored the sender's address in the header's name. */
	caller_addr_read(&src, m.name, m.namelen);
	FILL_PARAM(param_tuple(args, fd, &src, true));
	FILL_PARAM(param_msgcontrol(args, &m));
	return param_int(args, fd);
}

/*
 * One message of sendmmsg or recvmmsg: the probe records the call once per
 * message it moved, with mmsg_index 0, 1, ... (one record for a failed or
 * empty call).
 */
static int mmsg_common(struct filler_args *args, bool recv)
{
	s64 res = syscall_result(args);
	s64 fd = syscall_arg_int(args, 0);
	u64 index = args->probe->sys.mmsg_index;
	struct caller_addr peer;
	struct user_mmsg e;
	unsigned int switches = IOV_WANT_SIZE | IOV_WANT_DATA;
	bool have;

	BENCH_FILL_STOP(1);
	have = res >= 0 &&
	       read_user(&e, syscall_arg(args, 1) + index * sizeof(e), sizeof(e));
	BENCH_FILL_STOP(2);
	if (!have && res >= 0 && recv)
		return FILL_BAD_USER_MEMORY;
	if (!have) {
		FILL_PARAM(param_int(args, res));
		FILL_PARAM(param_int(args, fd));
		FILL_PARAM(param_int(args, 0));
		FILL_PARAM(param_empty(args));
		if (!recv)
			return param_empty(args);
		FILL_PARAM(param_empty(args));
		return param_empty(args);
	}

	FILL_PARAM(param_int(args, (u64)e.len));
	FILL_PARAM(param_int(args, fd));
	if (!recv)
		switches |= IOV_WRITE_MODE;
	FILL_PARAM(parse_readv_writev_bufs(args, e.hdr.iov, e.hdr.iovlen,
					   recv ? (s64)e.len : READ_ONCE(args->settings->snaplen),
					   switches));
	BENCH_FILL_STOP(3);
	/* Only a message that names its other end has a tuple. */
	caller_addr_read(&peer, e.hdr.name, e.hdr.namelen);
	if (peer.present)
		FILL_PARAM(param_tuple(args, fd, &peer, recv));
	else
		FILL_PARAM(param_empty(args));
	if (!recv)
		return FILL_OK;
	return param_msgcontrol(args, &e.hdr);
}

int f_sys_sendmmsg_x(struct filler_args *args)
{
	return mmsg_common(args, false);
}

int f_sys_recvmmsg_x(struct filler_args *args)
{
	return mmsg_common(args, true);
}

/* ---- socket options ------------------------------------------------------------------- */

/* res, fd, level, optname, val, optlen; the value of optlen bytes. */
static int sockopt_common(struct filler_args *args, u32 optlen)
{
	int level = syscall_arg_int(args, 1);
	int optname = syscall_arg_int(args, 2);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, sockopt_level(level)));
	FILL_PARAM(param_int(args, sockopt_name(level, optname)));
	FILL_PARAM(parse_sockopt(args, level, optname, syscall_arg(args, 3), optlen));
	return param_int(args, optlen);
}

int f_sys_setsockopt_x(struct filler_args *args)
{
	return sockopt_common(args, (u32)syscall_arg(args, 4));
}

int f_sys_getsockopt_x(struct filler_args *args)
{
	u32 optlen;

	/* The length the call returned; 0 when it cannot be read. */
	if (!read_user(&optlen, syscall_arg(args, 4), sizeof(optlen)))
		optlen = 0;
	return sockopt_common(args, optlen);
}
