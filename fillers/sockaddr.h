/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Socket addresses and connection tuples as events carry them.
 *
 * Packed address (PARAM_SOCKADDR), multi-byte fields unaligned, ports in
 * host order, addresses as the kernel holds them (network order):
 *
 *	AF_INET   7 bytes: family, address[4], port
 *	AF_INET6 19 bytes: family, address[16], port
 *	AF_UNIX  family, path text, NUL (at most 109 bytes)
 *
 * Connection tuple (PARAM_SOCKTUPLE), source then destination as the
 * operation's direction orders them:
 *
 *	AF_INET  13 bytes: family, saddr[4], sport, daddr[4], dport
 *	AF_INET6 37 bytes: family, saddr[16], sport, daddr[16], dport
 *	AF_UNIX  family, identity, identity, path text, NUL (at most 125 bytes)
 *
 * A UNIX identity names a socket's internal record without giving its
 * kernel address away: a keyed hash of the address (sock_identity), the
 * same for a socket in every event while the module is loaded, 0 for no
 * socket. The path text of a name whose first byte is NUL (an abstract
 * name) is what follows that byte; nothing marks it as abstract.
 *
 * Any other family has no encoding: its address or tuple is empty.
 */
#ifndef MORIX_FILLERS_SOCKADDR_H
#define MORIX_FILLERS_SOCKADDR_H

#include <linux/compiler.h>
#include <linux/socket.h>
#include <linux/types.h>

struct sock;
struct socket;

/* What a packed address and a tuple can take at most. */
#define PACKED_ADDR_MAX 109
#define PACKED_TUPLE_MAX 125

/*
 * Copies a caller's address of ulen bytes into kaddr, cleared first so the
 * bytes past ulen read as zero. 0, -EINVAL for a length above the storage
 * (negative ones included), -EFAULT for unreadable memory; a length of 0
 * copies nothing.
 */
int addr_to_kernel(const void __user *uaddr, int ulen, struct sockaddr_storage *kaddr);

/*
 * The packed address of a caller's address copied by addr_to_kernel (whose
 * UNIX path is cut at ulen) into target, which holds PACKED_ADDR_MAX bytes.
 * Returns its length, 0 for a family without an encoding.
 */
u16 pack_addr(struct sockaddr_storage *kaddr, int ulen, char *target);

/*
 * The tuple of the socket behind descriptor fd into target, which holds
 * PACKED_TUPLE_MAX bytes. caller is a caller's address copied by
 * addr_to_kernel (NULL for none): the destination of an outbound operation,
 * the source of an inbound one on a socket with no remote end. Returns the
 * length, 0 when fd is not a socket of an encoded family.
 */
u16 fd_to_socktuple(int fd, struct sockaddr_storage *caller, int caller_len,
		    bool inbound, char *target);

/*
 * The local (peer 0) or remote (peer 1) name of a socket, as getsockname
 * and getpeername would give it, into addr (cleared by the caller): 0, or
 * -ENOTCONN when there is no remote end.
 */
int sock_getname(struct socket *sock, struct sockaddr_storage *addr, int peer);

/* The identity of a socket's internal record in events; 0 for NULL. */
u64 sock_identity(const struct sock *sk);
/*
 * Draws the identities' key at load, in process context, waiting until the
 * random pool is ready: 0, or the error of an interrupted wait.
 */
int sock_identity_init(void);

#endif /* MORIX_FILLERS_SOCKADDR_H */
