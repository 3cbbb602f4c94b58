// SPDX-License-Identifier: GPL-2.0-only
/*
 * Socket addresses and connection tuples (layouts in fillers/sockaddr.h).
 *
 * Names are read from the socket's internal record, never through the
 * protocol's getname operation: that one takes the socket lock, which
 * sleeps, and runs cgroup programs. The fields are read without a lock, as
 * they are at the moment; the socket stays alive through the file reference
 * sockfd_lookup takes. A UNIX peer's name is read under the socket's state
 * lock, taken only if it is free: while it is held the peer cannot be
 * released under us.
 */
#include <linux/atomic.h>
#include <linux/errno.h>
#include <linux/in.h>
#include <linux/in6.h>
#include <linux/kernel.h>
#include <linux/net.h>
#include <linux/random.h>
#include <linux/siphash.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/un.h>
#include <asm/barrier.h>
#include <asm/byteorder.h>
#include <net/af_unix.h>
#include <net/inet_sock.h>
#include <net/sock.h>
#include <net/tcp_states.h>

#include "compat/compat.h"
#include "encode/encoder.h"
#include "fillers/sockaddr.h"

/* The longest path text: the path field less its NUL. */
#define UNIX_TEXT_MAX (UNIX_PATH_MAX - 1)

int addr_to_kernel(const void __user *uaddr, int ulen, struct sockaddr_storage *kaddr)
{
	memset(kaddr, 0, sizeof(*kaddr));
	if ((unsigned int)ulen > sizeof(*kaddr))
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (ppm_copy_from_user_nofault(kaddr, uaddr, ulen))
		return -EFAULT;
	return 0;
}

/*
 * The text of a UNIX path field (UNIX_PATH_MAX bytes) and its NUL into dst;
 * returns the bytes written. An abstract name loses its leading NUL.
 */
static u16 put_unix_path(char *dst, const char *path)
{
	const char *text = path;
	size_t max = UNIX_TEXT_MAX;
	size_t n;

	if (!path[0]) {
		text = path + 1;
		max = UNIX_TEXT_MAX - 1;
	}
	n = strnlen(text, max);
	memcpy(dst, text, n);
	dst[n] = '\0';
	return n + 1;
}

/* A caller's UNIX path never reaches past the length the caller gave. */
static void cut_at_caller_length(struct sockaddr_storage *kaddr, int ulen)
{
	unsigned int at = min_t(unsigned int, ulen, sizeof(*kaddr) - 1);

	((char *)kaddr)[at] = '\0';
}

static char *put_port(char *dst, __be16 port)
{
	u16 host = ntohs(port);

	memcpy(dst, &host, sizeof(host));
	return dst + sizeof(host);
}

static char *put_bytes(char *dst, const void *src, size_t n)
{
	memcpy(dst, src, n);
	return dst + n;
}

u16 pack_addr(struct sockaddr_storage *kaddr, int ulen, char *target)
{
	const struct sockaddr_in *sin = (const struct sockaddr_in *)kaddr;
	const struct sockaddr_in6 *sin6 = (const struct sockaddr_in6 *)kaddr;
	char *p = target;

	switch (kaddr->ss_family) {
	case AF_INET:
		*p++ = AF_INET;
		p = put_bytes(p, &sin->sin_addr, 4);
		p = put_port(p, sin->sin_port);
		return p - target;
	case AF_INET6:
		*p++ = AF_INET6;
		p = put_bytes(p, &sin6->sin6_addr, 16);
		p = put_port(p, sin6->sin6_port);
		return p - target;
	case AF_UNIX:
		cut_at_caller_length(kaddr, ulen);
		*p++ = AF_UNIX;
		return 1 + put_unix_path(p, ((const struct sockaddr_un *)kaddr)->sun_path);
	default:
		return 0;
	}
}

/* ---- names from the internal record -------------------------------------- */

/* Whether the record has a remote end, as getpeername sees it. */
static bool inet_connected(struct sock *sk)
{
	unsigned int state = READ_ONCE(sk->sk_state);

	return READ_ONCE(inet_sk(sk)->inet_dport) &&
	       !((1u << state) & ((1u << TCP_CLOSE) | (1u << TCP_SYN_SENT)));
}

static int inet_name(struct sock *sk, struct sockaddr_in *sin, int peer)
{
	struct inet_sock *inet = inet_sk(sk);

	sin->sin_family = AF_INET;
	if (peer) {
		if (!inet_connected(sk))
			return -ENOTCONN;
		sin->sin_port = READ_ONCE(inet->inet_dport);
		sin->sin_addr.s_addr = READ_ONCE(inet->inet_daddr);
		return 0;
	}
	sin->sin_port = READ_ONCE(inet->inet_sport);
	sin->sin_addr.s_addr = READ_ONCE(inet->inet_rcv_saddr);
	if (!sin->sin_addr.s_addr)
		sin->sin_addr.s_addr = READ_ONCE(inet->inet_saddr);
	return 0;
}

static int inet6_name(struct sock *sk, struct sockaddr_in6 *sin6, int peer)
{
	struct inet_sock *inet = inet_sk(sk);

	sin6->sin6_family = AF_INET6;
	if (peer) {
		if (!inet_connected(sk))
			return -ENOTCONN;
		sin6->sin6_port = READ_ONCE(inet->inet_dport);
		memcpy(&sin6->sin6_addr, &sk->sk_v6_daddr, sizeof(sin6->sin6_addr));
		return 0;
	}
	sin6->sin6_port = READ_ONCE(inet->inet_sport);
	memcpy(&sin6->sin6_addr, &sk->sk_v6_rcv_saddr, sizeof(sin6->sin6_addr));
	return 0;
}

/* The name bound to a UNIX record; just the family when it has none. */
static void unix_bound_name(struct sock *sk, struct sockaddr_storage *addr)
{
	const struct unix_address *ua = smp_load_acquire(&unix_sk(sk)->addr);

	addr->ss_family = AF_UNIX;
	if (ua)
		memcpy(addr, ua->name, min_t(size_t, ua->len, sizeof(struct sockaddr_un)));
}

/*
 * The name bound to the peer of a UNIX record. The peer is changed and
 * released under the record's state lock, a spin lock that sleeps on
 * PREEMPT_RT, which probe context may not take: the peer, its address
 * record and the name are read fault-tolerantly instead, as memory that
 * may be freed under the reader. A peer released meanwhile may give a
 * stale name or none, never a fault.
 */
static int unix_peer_name(struct sock *sk, struct sockaddr_storage *addr)
{
	struct sock *other = READ_ONCE(unix_sk(sk)->peer);
	struct unix_address *ua;
	int len;

	if (!other)
		return -ENOTCONN;
	addr->ss_family = AF_UNIX;
	if (morix_read_kernel_nofault(&ua, &unix_sk(other)->addr, sizeof(ua)))
		return -EFAULT;
	if (!ua)
		return 0;
	if (morix_read_kernel_nofault(&len, &ua->len, sizeof(len)))
		return -EFAULT;
	len = clamp_t(int, len, 0, (int)sizeof(struct sockaddr_un));
	if (morix_read_kernel_nofault(addr, ua->name, len)) {
		memset(addr, 0, len);
		addr->ss_family = AF_UNIX;
		return -EFAULT;
	}
	return 0;
}

static int unix_name(struct sock *sk, struct sockaddr_storage *addr, int peer)
{
	if (!peer) {
		unix_bound_name(sk, addr);
		return 0;
	}
	return unix_peer_name(sk, addr);
}

/*
 * The name for a family read once by the caller: a socket's family can
 * change under us (IPV6_ADDRFORM turns an IPv6 socket into an IPv4 one), and
 * a name or tuple built from two reads could mix the layouts of both.
 */
static int sock_name(struct sock *sk, unsigned short family,
		     struct sockaddr_storage *addr, int peer)
{
	switch (family) {
	case AF_INET:
		return inet_name(sk, (struct sockaddr_in *)addr, peer);
	case AF_INET6:
		return inet6_name(sk, (struct sockaddr_in6 *)addr, peer);
	case AF_UNIX:
		return unix_name(sk, addr, peer);
	default:
		return -EOPNOTSUPP;
	}
}

int sock_getname(struct socket *sock, struct sockaddr_storage *addr, int peer)
{
	struct sock *sk = sock->sk;

	return sock_name(sk, READ_ONCE(sk->sk_family), addr, peer);
}

/* ---- socket identities ---------------------------------------------------- */

/*
 * The key of the identities, drawn at load before any probe can run (in
 * process context: the random number generator takes spin locks, which
 * sleep on PREEMPT_RT) and never changed while the module is loaded.
 * Probes only read it.
 */
static u64 g_identity_key[2];

int sock_identity_init(void)
{
	u64 key[2];
	int err;

	/*
	 * Early at boot the pool may not be ready yet: a key drawn from it then
	 * could be guessed. Load waits for it (a signal ends the wait).
	 */
	err = get_random_bytes_wait(key, sizeof(key));
	if (err)
		return err;
	WRITE_ONCE(g_identity_key[0], key[0]);
	WRITE_ONCE(g_identity_key[1], key[1]);
	return 0;
}

u64 sock_identity(const struct sock *sk)
{
	siphash_key_t key;
	u64 id;

	if (!sk)
		return 0;
	key.key[0] = READ_ONCE(g_identity_key[0]);
	key.key[1] = READ_ONCE(g_identity_key[1]);
	id = siphash_1u64((u64)(uintptr_t)sk, &key);
	return id ? id : 1;	/* 0 stays "no socket" */
}

/* ---- tuples --------------------------------------------------------------- */

struct endpoint {
	const void *addr;
	__be16 port;
};

static u16 put_ip_tuple(char *target, u8 family, size_t addr_len,
			struct endpoint src, struct endpoint dst)
{
	char *p = target;

	*p++ = family;
	p = put_bytes(p, src.addr, addr_len);
	p = put_port(p, src.port);
	p = put_bytes(p, dst.addr, addr_len);
	p = put_port(p, dst.port);
	return p - target;
}

static struct endpoint in_endpoint(const struct sockaddr_storage *a)
{
	const struct sockaddr_in *sin = (const struct sockaddr_in *)a;

	return (struct endpoint){ &sin->sin_addr, sin->sin_port };
}

static struct endpoint in6_endpoint(const struct sockaddr_storage *a)
{
	const struct sockaddr_in6 *sin6 = (const struct sockaddr_in6 *)a;

	return (struct endpoint){ &sin6->sin6_addr, sin6->sin6_port };
}

static u16 ip_tuple(struct sock *sk, unsigned short family,
		    struct sockaddr_storage *local, struct sockaddr_storage *peer,
		    const struct sockaddr_storage *caller, bool inbound, char *target)
{
	bool v6 = family == AF_INET6;
	struct endpoint (*endpoint)(const struct sockaddr_storage *) =
		v6 ? in6_endpoint : in_endpoint;
	size_t addr_len = v6 ? 16 : 4;
	struct endpoint here = endpoint(local), there;

	if (caller) {
		there = endpoint(caller);
		/* A received datagram came from the connected end, if any. */
		if (inbound) {
			__be16 dport = READ_ONCE(sk->sk_dport);

			if (dport)
				there = (struct endpoint){
					v6 ? (const void *)&sk->sk_v6_daddr :
					     (const void *)&sk->sk_daddr,
					dport };
		}
	} else {
		/* Unconnected: IPv4 gives zeros, IPv6 the local half alone. */
		if (sock_name(sk, family, peer, 1) < 0 && !v6) {
			memset(target, 0, 13);
			target[0] = AF_INET;
			return 13;
		}
		there = endpoint(peer);
	}
	return inbound ? put_ip_tuple(target, family, addr_len, there, here) :
			 put_ip_tuple(target, family, addr_len, here, there);
}

static u16 unix_tuple(struct sock *sk, struct sockaddr_storage *local,
		      struct sockaddr_storage *peer, struct sockaddr_storage *caller,
		      int caller_len, bool inbound, char *target)
{
	u64 us = sock_identity(sk);
	u64 them = sock_identity(READ_ONCE(unix_sk(sk)->peer));
	struct sockaddr_storage *named = local;
	const char *path;
	char *p = target;

	if (!inbound) {
		unix_name(sk, peer, 1);
		named = peer;
	}
	path = ((const struct sockaddr_un *)named)->sun_path;
	if (!path[0] && !path[1] && caller) {
		cut_at_caller_length(caller, caller_len);
		/* Only a send names its other end; a receive keeps its own. */
		if (!inbound)
			path = ((const struct sockaddr_un *)caller)->sun_path;
	}
	*p++ = AF_UNIX;
	p = put_bytes(p, inbound ? &us : &them, sizeof(u64));
	p = put_bytes(p, inbound ? &them : &us, sizeof(u64));
	return (p - target) + put_unix_path(p, path);
}

u16 fd_to_socktuple(int fd, struct sockaddr_storage *caller, int caller_len,
		    bool inbound, char *target)
{
	struct sockaddr_storage local, peer;
	unsigned short family;
	struct socket *sock;
	struct sock *sk;
	u16 len = 0;
	int err;

	memset(&local, 0, sizeof(local));
	memset(&peer, 0, sizeof(peer));
	sock = sockfd_lookup(fd, &err);
	if (!sock)
		return 0;
	sk = sock->sk;
	if (!sk)
		goto out;
	/* Once: every part of the tuple is built for this family. */
	family = READ_ONCE(sk->sk_family);
	sock_name(sk, family, &local, 0);
	switch (family) {
	case AF_INET:
	case AF_INET6:
		len = ip_tuple(sk, family, &local, &peer, caller, inbound, target);
		break;
	case AF_UNIX:
		len = unix_tuple(sk, &local, &peer, caller, caller_len, inbound, target);
		break;
	}
out:
	sockfd_put(sock);
	return len;
}
