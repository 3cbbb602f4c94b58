// SPDX-License-Identifier: GPL-2.0-only
/*
 * How many bytes of a data buffer an event carries: the consumer's snapshot
 * length, raised for traffic worth reading further when the consumer turned
 * the dynamic snapshot length on. The socket behind the event's descriptor
 * and the first bytes of the data (at most 16 of a user buffer, already in
 * the record) tell what the traffic is. Runs in probe context inside the
 * encoder: no sleeping, user memory read with page faults disabled.
 */
#include <linux/compiler.h>
#include <linux/kernel.h>
#include <linux/net.h>
#include <linux/string.h>
#include <linux/types.h>
#include <net/inet_sock.h>
#include <net/sock.h>
#include <asm/byteorder.h>

#include "arch/arch.h"
#include "encode/record_args.h"
#include "encode/encoder.h"
#include "schema/schema.h"

#define SNAPLEN_FULLCAPTURE 16000u
#define SNAPLEN_PROTOCOL 2000u	/* statsd, MySQL, PostgreSQL, MongoDB, HTTP */
#define SNAPLEN_DNS 512u

#define PORT_DNS 53
#define PORT_MYSQL 3306
#define PORT_POSTGRES 5432
#define PORT_MONGODB 27017

#define FAMILY_INET 2
#define FAMILY_INET6 10
#define SOCKADDR_IN_LEN 16
#define SOCKADDR_IN6_LEN 28
#define MSGHDR_LEN 56

/* The first four bytes of HTTP requests and responses, as read from data. */
u32 g_http_get_intval;
u32 g_http_head_intval;
u32 g_http_post_intval;
u32 g_http_put_intval;
u32 g_http_delete_intval;
u32 g_http_trace_intval;
u32 g_http_connect_intval;
u32 g_http_options_intval;
u32 g_http_resp_intval;

/* The word of four bytes as they lie in memory, in the CPU's order. */
static u32 word_of(const char *four)
{
	u32 w;

	memcpy(&w, four, sizeof(w));
	return w;
}

/* At load, before any probe runs: the words never change afterwards. */
int dpi_lookahead_init(void)
{
	g_http_get_intval = word_of("GET ");
	g_http_head_intval = word_of("HEAD");
	g_http_post_intval = word_of("POST");
	g_http_put_intval = word_of("PUT ");
	g_http_delete_intval = word_of("DELE");
	g_http_trace_intval = word_of("TRAC");
	g_http_connect_intval = word_of("CONN");
	g_http_options_intval = word_of("OPTI");
	g_http_resp_intval = word_of("HTTP");
	return 0;
}

/* The port of a socket address at user address uaddr; 0 when unreadable. */
static u16 user_sockaddr_port(u64 uaddr, u16 family)
{
	u8 addr[SOCKADDR_IN6_LEN];
	u32 len = family == FAMILY_INET6 ? SOCKADDR_IN6_LEN : SOCKADDR_IN_LEN;
	__be16 port;

	if (ppm_copy_from_user_nofault(addr, (const void __user *)(uintptr_t)uaddr, len))
		return 0;
	memcpy(&port, addr + 2, sizeof(port));
	return be16_to_cpu(port);
}

/* The remote port the call itself names, for a socket without one. */
static u16 call_dest_port(const struct filler_args *args, u16 family)
{
	u64 uaddr;

	if (!args->regs)
		return 0;
	switch (g_event_info[args->event_type].socket_ref) {
	case SOCKREF_ADDR_ARG4:
		uaddr = arch_syscall_entry_arg(args->regs, 4);
		return uaddr ? user_sockaddr_port(uaddr, family) : 0;
	case SOCKREF_MSGHDR_ARG1: {
		u8 hdr[MSGHDR_LEN];

		uaddr = arch_syscall_entry_arg(args->regs, 1);
		if (ppm_copy_from_user_nofault(hdr, (const void __user *)(uintptr_t)uaddr,
				       sizeof(hdr)))
			return 0;
		/* msg_name, the header's first field */
		memcpy(&uaddr, hdr, sizeof(uaddr));
		return uaddr ? user_sockaddr_port(uaddr, family) : 0;
	}
	default:
		return 0;
	}
}

struct sock_ports {
	u16 family;
	u16 sport;
	u16 dport;
};

/*
 * The local and remote ports, in host order, of the socket behind
 * descriptor fd of the current task; both 0 for sockets of other families
 * than IPv4 and IPv6. False when fd is no socket or one without a sock.
 * The reference the lookup takes on its file is dropped again at once.
 */
static bool socket_ports(int fd, struct sock_ports *p)
{
	struct socket *sock;
	struct sock *sk;
	int err;

	sock = sockfd_lookup(fd, &err);
	if (!sock)
		return false;
	sk = sock->sk;
	if (!sk) {
		sockfd_put(sock);
		return false;
	}
	p->family = READ_ONCE(sk->sk_family);
	p->sport = 0;
	p->dport = 0;
	if (p->family == FAMILY_INET || p->family == FAMILY_INET6) {
		p->dport = be16_to_cpu(READ_ONCE(sk->sk_dport));
		p->sport = be16_to_cpu(READ_ONCE(inet_sk(sk)->inet_sport));
	}
	sockfd_put(sock);
	return true;
}

static bool port_in_range(u16 port, u16 lo, u16 hi)
{
	return port >= lo && port <= hi;
}

static bool either_port(const struct sock_ports *p, u16 port)
{
	return p->sport == port || p->dport == port;
}

static bool mysql_packet(const u8 *d)
{
	return d[0] == 3 || d[1] == 3 || d[2] == 3 || d[3] == 3 || d[4] == 3 ||
	       (d[2] == 0 && d[3] == 0);
}

static bool postgres_packet(const u8 *d)
{
	return ((d[0] == 'P' || d[0] == 'Q') && d[1] == 0) ||
	       (d[4] == 0 && d[5] == 3 && d[6] == 0) ||
	       (d[0] == 'E' && d[1] == 0);
}

static bool mongodb_opcode(const u8 *d)
{
	__le32 raw;
	u32 op;

	memcpy(&raw, d + 12, sizeof(raw));
	op = le32_to_cpu(raw);
	return op == 1 || (op >= 2001 && op <= 2007);
}

static bool http_message(const u8 *d)
{
	u32 w = word_of((const char *)d);

	if (w == g_http_get_intval || w == g_http_post_intval ||
	    w == g_http_put_intval || w == g_http_delete_intval ||
	    w == g_http_trace_intval || w == g_http_connect_intval ||
	    w == g_http_options_intval || w == g_http_head_intval)
		return true;
	return w == g_http_resp_intval && d[4] == '/';
}

/*
 * The length the traffic earns by its ports and first bytes, 0 for none.
 * The first rule that recognises it decides, even when it grants nothing
 * more (a database port whose packet does not look like one).
 */
static u32 protocol_snaplen(const struct record_settings *c,
			    const struct sock_ports *p, const u8 *d, u32 len)
{
	u16 range_end = READ_ONCE(c->fullcapture_port_range_end);

	if (range_end) {
		u16 range_start = READ_ONCE(c->fullcapture_port_range_start);

		if (port_in_range(p->sport, range_start, range_end) ||
		    port_in_range(p->dport, range_start, range_end))
			return SNAPLEN_FULLCAPTURE;
	}
	if (p->dport == READ_ONCE(c->statsd_port))
		return SNAPLEN_PROTOCOL;
	if (p->dport == PORT_DNS)
		return SNAPLEN_DNS;
	if (either_port(p, PORT_MYSQL) && len > 4)
		return mysql_packet(d) ? SNAPLEN_PROTOCOL : 0;
	if (either_port(p, PORT_POSTGRES) && len > 6)
		return postgres_packet(d) ? SNAPLEN_PROTOCOL : 0;
	if (either_port(p, PORT_MONGODB))
		return SNAPLEN_PROTOCOL;
	if (len > 15 && mongodb_opcode(d))
		return SNAPLEN_PROTOCOL;
	if (len <= 4)
		return 0;
	return http_message(d) ? SNAPLEN_PROTOCOL : 0;
}

u32 compute_snaplen(struct filler_args *args, const char *buf, u32 len)
{
	const struct record_settings *c = args->settings;
	u32 snaplen = READ_ONCE(c->snaplen);
	struct sock_ports ports;

	if (!READ_ONCE(c->dynamic_snaplen) || args->fd == -1 ||
	    g_event_info[args->event_type].socket_ref == SOCKREF_NO_FD)
		return snaplen;
	if (!socket_ports(args->fd, &ports))
		return snaplen;
	/* An unconnected socket: the address the call sends to or came from. */
	if (!ports.dport &&
	    (ports.family == FAMILY_INET || ports.family == FAMILY_INET6))
		ports.dport = call_dest_port(args, ports.family);
	return max(snaplen, protocol_snaplen(c, &ports, (const u8 *)buf, len));
}
