// SPDX-License-Identifier: GPL-2.0-only
/*
 * Socket events in the real kernel, decoded by the library: TCP and UDP over
 * the loopback interface (IPv4 and IPv6), the message and multi-message
 * calls, UNIX stream and datagram sockets (named, abstract, pairs), failing
 * connects and socket options. Every parameter is checked against what the
 * program passed and what the kernel told it (getsockname, results, the
 * bytes it received).
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"

namespace {

using morix::DecodedEvent;

// The loopback interface is down in a fresh guest.
class LoopbackUp : public ::testing::Environment {
public:
	void SetUp() override
	{
		// The socket is only a handle for the interface ioctls. It is neither bound nor used to
		// send.
		int s = socket(AF_INET, SOCK_DGRAM, 0);
		ASSERT_GE(s, 0);
		ifreq ifr{};
		std::strcpy(ifr.ifr_name, "lo");
		// The flags are read first and written back with two bits added, so whatever else was set
		// on the interface stays set.
		ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0) << strerror(errno);
		ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
		ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0) << strerror(errno);
		close(s);
	}
};
// The initializer does the registration before main runs. googletest takes ownership of the object
// and deletes it, so nothing here may free it.
[[maybe_unused]] const auto *const kLoopback = ::testing::AddGlobalTestEnvironment(new LoopbackUp);

// ---- decoded values ----------------------------------------------------------------------

const morix::SockTuple &Tuple(const DecodedEvent &e, const char *name = "tuple")
{
	// Static, so that the reference handed back after a failure stays valid. The failure is
	// non-fatal: the caller goes on and compares against this empty tuple.
	static const morix::SockTuple none;
	// get_if gives null when the variant holds another alternative, so a parameter of the wrong
	// kind is reported as a test failure and does not throw.
	const auto *t = std::get_if<morix::SockTuple>(&gt::P(e, name).value);
	if (!t) {
		ADD_FAILURE() << e.name << "'s " << name << " is not a tuple";
		return none;
	}
	return *t;
}

const morix::SockAddr &Addr(const DecodedEvent &e, const char *name = "addr")
{
	static const morix::SockAddr none;
	const auto *a = std::get_if<morix::SockAddr>(&gt::P(e, name).value);
	if (!a) {
		ADD_FAILURE() << e.name << "'s " << name << " is not an address";
		return none;
	}
	return *a;
}

// Builds the string from the whole range and not up to a NUL, so a zero byte in captured data
// would show up as a difference.
std::string Str(const std::vector<uint8_t> &b)
{
	return std::string(b.begin(), b.end());
}

// A PARAM_DYNAMIC value: its selector, and the number it holds.
void ExpectDynamic(const DecodedEvent &e, int selector, uint64_t value)
{
	const morix::DecodedParam &p = gt::P(e, "val");
	EXPECT_EQ(p.selector, selector) << e.name;
	EXPECT_EQ(gt::U(e, "val"), value) << e.name;
}

// ---- IP endpoints ------------------------------------------------------------------------

struct Family {
	const char *name;
	int af;
	const char *loopback; // as the decoder writes it
};
const Family kV4{ "IPv4", AF_INET, "127.0.0.1" };
const Family kV6{ "IPv6", AF_INET6, "::1" };

// Holds an address of either family in storage large enough for both. The accessors read only ss,
// and len matters only when the endpoint is handed to a socket call.
struct Endpoint {
	sockaddr_storage ss{};
	socklen_t len = 0;
	const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&ss); }
	sockaddr *sa() { return reinterpret_cast<sockaddr *>(&ss); }
	// Returns the port in host byte order. Any family other than AF_INET is read as IPv6, so ss
	// must be filled in before this is called.
	uint16_t port() const
	{
		return ntohs(ss.ss_family == AF_INET ?
				     reinterpret_cast<const sockaddr_in *>(&ss)->sin_port :
				     reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_port);
	}
	// The address as morixdump writes it.
	std::string address() const
	{
		// INET6_ADDRSTRLEN is the longer of the two text sizes, so one buffer serves both
		// families.
		char buf[INET6_ADDRSTRLEN];
		const void *a = ss.ss_family == AF_INET ?
					(const void *)&reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr :
					(const void *)&reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_addr;
		// inet_ntop returns null for a family it does not know. An endpoint still zeroed therefore
		// yields "?".
		return inet_ntop(ss.ss_family, a, buf, sizeof(buf)) ? buf : "?";
	}
	std::string text() const
	{
		std::string a = address();
		return (ss.ss_family == AF_INET6 ? "[" + a + "]" : a) + ":" + std::to_string(port());
	}
};

// Port 0 passed to bind lets the kernel choose a free port. The tests then read the real one back
// with Name. len is the exact size of the family's structure, not that of the storage.
Endpoint Loopback(const Family &f, uint16_t port)
{
	Endpoint e;
	if (f.af == AF_INET) {
		auto *sin = reinterpret_cast<sockaddr_in *>(&e.ss);
		sin->sin_family = AF_INET;
		sin->sin_port = htons(port);
		sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		e.len = sizeof(*sin);
	} else {
		auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&e.ss);
		sin6->sin6_family = AF_INET6;
		sin6->sin6_port = htons(port);
		sin6->sin6_addr = in6addr_loopback;
		e.len = sizeof(*sin6);
	}
	return e;
}

// Asks the kernel which local address fd has. getsockname uses len both ways: it must hold the
// capacity beforehand and holds the real size afterwards. A failure is recorded, and the zeroed
// endpoint is still returned.
Endpoint Name(int fd)
{
	Endpoint e;
	e.len = sizeof(e.ss);
	EXPECT_EQ(getsockname(fd, e.sa(), &e.len), 0) << strerror(errno);
	return e;
}

void ExpectTuple(const DecodedEvent &e, const Endpoint &src, const Endpoint &dst)
{
	const morix::SockTuple &t = Tuple(e);
	EXPECT_EQ(t.family, src.ss.ss_family) << e.name;
	EXPECT_EQ(t.src_addr, src.address()) << e.name;
	EXPECT_EQ(t.src_port, src.port()) << e.name;
	EXPECT_EQ(t.dst_addr, dst.address()) << e.name;
	EXPECT_EQ(t.dst_port, dst.port()) << e.name;
	EXPECT_EQ(gt::Text(e, "tuple"), src.text() + " -> " + dst.text()) << e.name;
}

void ExpectAddr(const DecodedEvent &e, const Endpoint &a)
{
	const morix::SockAddr &s = Addr(e);
	EXPECT_EQ(s.family, a.ss.ss_family) << e.name;
	EXPECT_EQ(s.address, a.address()) << e.name;
	EXPECT_EQ(s.port, a.port()) << e.name;
	EXPECT_EQ(gt::Text(e, "addr"), a.text()) << e.name;
}

// Has no state of its own. It only carries the family, so each TEST_P on it runs once for IPv4 and
// once for IPv6.
class Ip : public ::testing::TestWithParam<Family> {};

// The family's name becomes the suffix of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Families, Ip, ::testing::Values(kV4, kV6),
			 [](const auto &info) { return std::string(info.param.name); });

// ---- TCP -----------------------------------------------------------------------------------

TEST_P(Ip, TcpServerAndClient)
{
	const Family &f = GetParam();
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Declared outside the lambda because the checks that follow the capture compare the events
	// with these descriptors and results.
	int srv = -1, c1 = -1, c2 = -1, acc = -1;
	long sent = 0, got = 0, shut = 0;
	Endpoint server, client;
	const std::string msg = "hello over tcp";
	char buf[64] = {};
	const int one = 1;
	// The C library issues send and recv as sendto and recvfrom, hence those names in the list.
	// getsockname is not listed, so Name can be called inside the body without adding to the calls
	// under test.
	auto evs = calls.Run({ SYS_socket, SYS_setsockopt, SYS_bind, SYS_listen, SYS_connect,
			       SYS_accept4, SYS_sendto, SYS_recvfrom, SYS_shutdown },
			     [&] {
				     // Only this socket asks for close-on-exec. The clients do not, which lets the
				     // checks tell a set flag from a clear one.
				     srv = socket(f.af, SOCK_STREAM | SOCK_CLOEXEC, 0);
				     setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
				     Endpoint any = Loopback(f, 0);
				     bind(srv, any.sa(), any.len);
				     // Must come after bind, which picks the port, and before the connects, which
				     // need it.
				     server = Name(srv);
				     listen(srv, 4);
				     c1 = socket(f.af, SOCK_STREAM, 0);
				     connect(c1, server.sa(), server.len);
				     // This second connection is not accepted. It stays in the queue so that
				     // accept has a length other than zero to report.
				     c2 = socket(f.af, SOCK_STREAM, 0);
				     connect(c2, server.sa(), server.len);
				     // A client's connect can return before the server side has queued the
				     // connection. Without the pause the queue length seen by accept could be too
				     // small.
				     usleep(20000); // both handshakes done
				     // No peer address is asked for, so the tuple in the event cannot come from an
				     // address buffer of the caller.
				     acc = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
				     sent = gt::Result(send(c1, msg.data(), msg.size(), 0));
				     got = gt::Result(recv(acc, buf, sizeof(buf), 0));
				     shut = gt::Result(shutdown(c1, SHUT_WR));
			     });
	// The client has no local address until connect gives it one, so this can be read only after
	// the body has run.
	client = Name(c1);
	ASSERT_GE(srv, 0);
	ASSERT_GE(acc, 0);
	ASSERT_EQ(sent, (long)msg.size());
	ASSERT_EQ(got, sent);

	// The sockets are matched by position, in the order of the calls: srv, c1, c2.
	auto sockets = gt::Of(evs, PPME_SOCKET_X, ct::Tid());
	ASSERT_EQ(sockets.size(), 3u);
	EXPECT_EQ(gt::I(sockets[0], "fd"), srv);
	EXPECT_EQ(gt::U(sockets[0], "domain"), (uint64_t)f.af);
	// The type is the argument as passed, with SOCK_CLOEXEC still in it. The flags parameter uses
	// the event's own encoding, which is why a literal and not the system's O_CLOEXEC is expected
	// there.
	EXPECT_EQ(gt::U(sockets[0], "type"), (uint64_t)(SOCK_STREAM | SOCK_CLOEXEC));
	EXPECT_EQ(gt::U(sockets[0], "proto"), 0u);
	EXPECT_EQ(gt::U(sockets[0], "flags"), 0x1000u) << "O_CLOEXEC";
	EXPECT_EQ(gt::I(sockets[1], "fd"), c1);
	EXPECT_EQ(gt::U(sockets[1], "flags"), 0u);
	EXPECT_EQ(gt::I(sockets[2], "fd"), c2);

	const DecodedEvent &so = gt::One(evs, PPME_SETSOCKOPT_X);
	EXPECT_EQ(gt::Res(so), 0);
	EXPECT_EQ(gt::I(so, "fd"), srv);
	EXPECT_EQ(gt::U(so, "level"), 1u) << "SOL_SOCKET";
	EXPECT_EQ(gt::U(so, "optname"), 2u) << "SO_REUSEADDR";
	ExpectDynamic(so, 2, 1);
	EXPECT_EQ(gt::U(so, "optlen"), 4u);

	const DecodedEvent &b = gt::One(evs, PPME_BIND_X);
	EXPECT_EQ(gt::Res(b), 0);
	// The event shows the address passed to bind, so the port is 0 here and not the one the kernel
	// chose.
	ExpectAddr(b, Loopback(f, 0));
	EXPECT_EQ(gt::I(b, "fd"), srv);

	const DecodedEvent &l = gt::One(evs, PPME_LISTEN_X);
	EXPECT_EQ(gt::Res(l), 0);
	EXPECT_EQ(gt::I(l, "fd"), srv);
	EXPECT_EQ(gt::I(l, "backlog"), 4);

	// On entry only the descriptor and target address are checked. The source port is chosen
	// during the call, so the full tuple is checked on exit.
	auto enters = gt::Of(evs, PPME_CONNECT_E, ct::Tid());
	auto exits = gt::Of(evs, PPME_CONNECT_X, ct::Tid());
	ASSERT_EQ(enters.size(), 2u);
	ASSERT_EQ(exits.size(), 2u);
	EXPECT_EQ(gt::I(enters[0], "fd"), c1);
	ExpectAddr(enters[0], server);
	EXPECT_EQ(gt::Res(exits[0]), 0);
	ExpectTuple(exits[0], client, server);
	EXPECT_EQ(gt::I(exits[0], "fd"), c1);
	ExpectAddr(exits[0], server);
	ExpectTuple(exits[1], Name(c2), server);

	// c2 still waits in the queue of four.
	const DecodedEvent &a = gt::One(evs, PPME_ACCEPT4_X);
	EXPECT_EQ(gt::I(a, "fd"), acc);
	// The accepted socket's own address is the server's, yet the client is expected as the source.
	ExpectTuple(a, client, server);
	EXPECT_EQ(gt::U(a, "queuelen"), 1u);
	EXPECT_EQ(gt::U(a, "queuemax"), 4u);
	// One connection waiting in a queue of four: 1 * 100 / 4 = 25.
	EXPECT_EQ(gt::U(a, "queuepct"), 25u);
	EXPECT_EQ(gt::I(a, "flags"), 0x1000) << "O_CLOEXEC";

	const DecodedEvent &s = gt::One(evs, PPME_SENDTO_X);
	EXPECT_EQ(gt::Res(s), sent);
	EXPECT_EQ(Str(gt::B(s, "data")), msg);
	EXPECT_EQ(gt::I(s, "fd"), c1);
	EXPECT_EQ(gt::U(s, "size"), msg.size());
	ExpectTuple(s, client, server);

	const DecodedEvent &r = gt::One(evs, PPME_RECVFROM_X);
	EXPECT_EQ(gt::Res(r), got);
	EXPECT_EQ(Str(gt::B(r, "data")), msg);
	EXPECT_EQ(gt::I(r, "fd"), acc);
	// The size is the room the caller offered, 64 bytes, while the result is the 14 bytes that
	// arrived.
	EXPECT_EQ(gt::U(r, "size"), sizeof(buf));
	ExpectTuple(r, client, server);

	const DecodedEvent &sh = gt::One(evs, PPME_SHUTDOWN_X);
	EXPECT_EQ(gt::Res(sh), shut);
	EXPECT_EQ(gt::I(sh, "fd"), c1);
	EXPECT_EQ(gt::U(sh, "how"), 1u) << "SHUT_WR";

	for (int fd : { srv, c1, c2, acc })
		close(fd);
}

// ---- UDP --------------------------------------------------------------------------------------

TEST_P(Ip, UdpSendtoRecvfromAndMessages)
{
	const Family &f = GetParam();
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// Both sockets are made before the capture, so the body holds only the sends and receives
	// being checked.
	int srv = socket(f.af, SOCK_DGRAM, 0), cli = socket(f.af, SOCK_DGRAM, 0);
	ASSERT_GE(srv, 0);
	ASSERT_GE(cli, 0);
	Endpoint any = Loopback(f, 0);
	ASSERT_EQ(bind(srv, any.sa(), any.len), 0);
	const Endpoint server = Name(srv);

	const std::string one = "datagram one";
	const std::vector<std::string> many = { "first", "second message", "3rd" };
	char in[64] = {};
	Endpoint from;
	// recvfrom reads this as the room available and overwrites it with the sender's address size,
	// so it must be set before the call.
	from.len = sizeof(from.ss);
	long sent = 0, got = 0, msent = 0, mgot = 0, msgsent = 0, msggot = 0;
	mmsghdr out[3] = {}, back[3] = {};
	iovec out_iov[3], back_iov[3];
	char back_buf[3][64] = {};
	sockaddr_storage back_name[3] = {};
	std::string msg_a = "abc", msg_b = "defgh";
	iovec two[2] = { { msg_a.data(), msg_a.size() }, { msg_b.data(), msg_b.size() } };
	msghdr m{}, rm{};
	char rbuf[64] = {};
	iovec riov = { rbuf, sizeof(rbuf) };
	sockaddr_storage rname{};

	auto evs = calls.Run({ SYS_sendto, SYS_recvfrom, SYS_sendmmsg, SYS_recvmmsg, SYS_sendmsg,
			       SYS_recvmsg },
			     [&] {
				     // The client is neither bound nor connected: this first send gives it its
				     // port, and each later send has to name the server again.
				     sent = gt::Result(sendto(cli, one.data(), one.size(), 0,
							       server.sa(), server.len));
				     got = gt::Result(recvfrom(srv, in, sizeof(in), 0, from.sa(),
							       &from.len));
				     for (int i = 0; i < 3; i++) {
					     out_iov[i] = { (void *)many[i].data(), many[i].size() };
					     out[i].msg_hdr.msg_name = (void *)server.sa();
					     out[i].msg_hdr.msg_namelen = server.len;
					     out[i].msg_hdr.msg_iov = &out_iov[i];
					     out[i].msg_hdr.msg_iovlen = 1;
					     back_iov[i] = { back_buf[i], sizeof(back_buf[i]) };
					     back[i].msg_hdr.msg_name = &back_name[i];
					     // Like from.len, this is capacity on the way in and real size on the way
					     // out, separately for each message.
					     back[i].msg_hdr.msg_namelen = sizeof(back_name[i]);
					     back[i].msg_hdr.msg_iov = &back_iov[i];
					     back[i].msg_hdr.msg_iovlen = 1;
				     }
				     // The result counts messages, not bytes. The kernel puts each message's byte
				     // count into its own msg_len, which the checks below use.
				     msent = gt::Result(sendmmsg(cli, out, 3, 0));
				     // The three datagrams should be waiting already. MSG_DONTWAIT turns a lost
				     // one into a short count or an error, where a blocking call would hang.
				     mgot = gt::Result(recvmmsg(srv, back, 3, MSG_DONTWAIT, nullptr));
				     m.msg_name = (void *)server.sa();
				     m.msg_namelen = server.len;
				     // The message is gathered from two pieces of 3 and 5 bytes, so the event has
				     // to join them into the 8 bytes "abcdefgh".
				     m.msg_iov = two;
				     m.msg_iovlen = 2;
				     msgsent = gt::Result(sendmsg(cli, &m, 0));
				     rm.msg_name = &rname;
				     rm.msg_namelen = sizeof(rname);
				     rm.msg_iov = &riov;
				     rm.msg_iovlen = 1;
				     msggot = gt::Result(recvmsg(srv, &rm, 0));
			     });
	// Read after the sends because the port does not exist before them. Its address is the
	// wildcard, while from holds the loopback address the receiver saw. That is why only the ports
	// are compared below, and why sends are checked against client but receives against from.
	const Endpoint client = Name(cli);
	ASSERT_EQ(sent, (long)one.size());
	ASSERT_EQ(got, sent);
	ASSERT_EQ(msent, 3);
	ASSERT_EQ(mgot, 3);
	ASSERT_EQ(msgsent, 8);
	ASSERT_EQ(msggot, 8);
	EXPECT_EQ(from.port(), client.port());

	// The client is bound to the wildcard address on its first send.
	const DecodedEvent &s = gt::One(evs, PPME_SENDTO_X);
	EXPECT_EQ(gt::Res(s), sent);
	EXPECT_EQ(Str(gt::B(s, "data")), one);
	EXPECT_EQ(gt::I(s, "fd"), cli);
	EXPECT_EQ(gt::U(s, "size"), one.size());
	ExpectTuple(s, client, server);

	const DecodedEvent &r = gt::One(evs, PPME_RECVFROM_X);
	EXPECT_EQ(gt::Res(r), got);
	EXPECT_EQ(Str(gt::B(r, "data")), one);
	EXPECT_EQ(gt::I(r, "fd"), srv);
	EXPECT_EQ(gt::U(r, "size"), sizeof(in));
	ExpectTuple(r, from, server);

	auto ms = gt::Of(evs, PPME_SENDMMSG_X, ct::Tid());
	ASSERT_EQ(ms.size(), 3u) << "one event per message";
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		// Each event carries the byte count of its own message, not the 3 that the call returned.
		EXPECT_EQ(gt::Res(ms[i]), (int64_t)out[i].msg_len);
		EXPECT_EQ(gt::I(ms[i], "fd"), cli);
		EXPECT_EQ(gt::U(ms[i], "size"), many[i].size());
		EXPECT_EQ(Str(gt::B(ms[i], "data")), many[i]);
		ExpectTuple(ms[i], client, server);
	}
	auto mr = gt::Of(evs, PPME_RECVMMSG_X, ct::Tid());
	ASSERT_EQ(mr.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(gt::Res(mr[i]), (int64_t)back[i].msg_len);
		EXPECT_EQ(gt::I(mr[i], "fd"), srv);
		// For the message calls the size is what was received, not the buffer: 5 for "first",
		// although 64 bytes were offered. recvfrom above reports the buffer size instead.
		EXPECT_EQ(gt::U(mr[i], "size"), many[i].size());
		EXPECT_EQ(Str(gt::B(mr[i], "data")), many[i]);
		ExpectTuple(mr[i], from, server);
		// No control buffer was supplied, so there is no control data to report.
		EXPECT_TRUE(gt::Empty(mr[i], "msgcontrol"));
	}

	const DecodedEvent &sm = gt::One(evs, PPME_SENDMSG_X);
	EXPECT_EQ(gt::Res(sm), 8);
	EXPECT_EQ(Str(gt::B(sm, "data")), "abcdefgh");
	EXPECT_EQ(gt::I(sm, "fd"), cli);
	EXPECT_EQ(gt::U(sm, "size"), 8u);
	ExpectTuple(sm, client, server);

	const DecodedEvent &rmx = gt::One(evs, PPME_RECVMSG_X);
	EXPECT_EQ(gt::Res(rmx), 8);
	EXPECT_EQ(gt::U(rmx, "size"), 8u);
	EXPECT_EQ(Str(gt::B(rmx, "data")), "abcdefgh");
	ExpectTuple(rmx, from, server);
	EXPECT_TRUE(gt::Empty(rmx, "msgcontrol"));
	EXPECT_EQ(gt::I(rmx, "fd"), srv);

	close(srv);
	close(cli);
}

// Addresses and lengths that end on the last byte before an unmapped page are
// read whole: the sender's length is a 4-byte socklen_t.
TEST(Udp, AddressesEndingAtAnUnmappedPage)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const long page = sysconf(_SC_PAGESIZE);
	// Two pages are mapped and the second is removed again, so that the first one ends at a hole.
	// Reading even one byte too many from its end then fails.
	char *map = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
				 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(munmap(map + page, page), 0);
	int srv = socket(AF_INET, SOCK_DGRAM, 0), cli = socket(AF_INET, SOCK_DGRAM, 0);
	Endpoint any = Loopback(kV4, 0);
	ASSERT_EQ(bind(srv, any.sa(), any.len), 0);
	const Endpoint server = Name(srv);
	// A sockaddr_in is 16 bytes, so with 4096-byte pages it fills offsets 4080 to 4095.
	auto *dst = (sockaddr_in *)(map + page - sizeof(sockaddr_in));
	std::memcpy(dst, &server.ss, sizeof(*dst));
	// These 4 bytes overlap the last 4 of dst, which are only padding in sockaddr_in. The length
	// must be written after dst is copied, or the copy would overwrite it.
	auto *from_len = (socklen_t *)(map + page - sizeof(socklen_t));
	*from_len = sizeof(sockaddr_in);
	// Placed 64 bytes before the end, so that the address written by recvfrom touches neither dst
	// nor the length.
	auto *from = (sockaddr_in *)(map + page - 64);
	char buf[16];
	long sent = 0, got = 0;
	auto evs = calls.Run({ SYS_sendto, SYS_recvfrom }, [&] {
		sent = gt::Result(sendto(cli, "edge", 4, 0, (sockaddr *)dst, sizeof(*dst)));
		got = gt::Result(recvfrom(srv, buf, sizeof(buf), 0, (sockaddr *)from, from_len));
	});
	ASSERT_EQ(sent, 4);
	ASSERT_EQ(got, 4);
	const Endpoint client = Name(cli);
	ExpectTuple(gt::One(evs, PPME_SENDTO_X), client, server);
	// Only ss is copied and len stays 0, which is enough because the comparison does not use it.
	Endpoint sender;
	std::memcpy(&sender.ss, from, sizeof(*from));
	ExpectTuple(gt::One(evs, PPME_RECVFROM_X), sender, server);
	// The second page is already gone, so only the first is left to unmap.
	munmap(map, page);
	close(srv);
	close(cli);
}

// ---- failing and unfinished connects ---------------------------------------------------

TEST_P(Ip, RefusedAndInProgressConnects)
{
	const Family &f = GetParam();
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// A port nobody listens on: bound once, then given up.
	int probe = socket(f.af, SOCK_STREAM, 0);
	Endpoint any = Loopback(f, 0);
	ASSERT_EQ(bind(probe, any.sa(), any.len), 0);
	// The port has to be read while probe still holds it. After the close the number is known but
	// nothing listens there, so a connect is refused.
	const Endpoint closed = Name(probe);
	close(probe);
	int srv = socket(f.af, SOCK_STREAM, 0);
	ASSERT_EQ(bind(srv, any.sa(), any.len), 0);
	ASSERT_EQ(listen(srv, 2), 0);
	const Endpoint server = Name(srv);

	int refused = socket(f.af, SOCK_STREAM, 0);
	// Non-blocking, so connect may return before the handshake is finished. Both outcomes are
	// accepted below, and the event must then agree with the one that happened.
	int nb = socket(f.af, SOCK_STREAM | SOCK_NONBLOCK, 0);
	long r1 = 0, r2 = 0;
	auto evs = calls.Run({ SYS_connect }, [&] {
		r1 = gt::Result(connect(refused, closed.sa(), closed.len));
		r2 = gt::Result(connect(nb, server.sa(), server.len));
	});
	ASSERT_EQ(r1, -ECONNREFUSED);
	ASSERT_TRUE(r2 == 0 || r2 == -EINPROGRESS) << r2;

	auto x = gt::Of(evs, PPME_CONNECT_X, ct::Tid());
	ASSERT_EQ(x.size(), 2u);
	EXPECT_EQ(gt::Res(x[0]), -ECONNREFUSED);
	EXPECT_EQ(gt::Text(x[0], "res"), "-111(ECONNREFUSED)");
	// A refused connect has no tuple, yet the event still carries the address that was tried.
	EXPECT_TRUE(gt::Empty(x[0], "tuple"));
	EXPECT_EQ(gt::I(x[0], "fd"), refused);
	ExpectAddr(x[0], closed);

	EXPECT_EQ(gt::Res(x[1]), r2);
	// The tuple is expected even if the connect is still in progress, because the source port has
	// been chosen by then.
	ExpectTuple(x[1], Name(nb), server);
	ExpectAddr(x[1], server);
	for (int fd : { srv, refused, nb })
		close(fd);
}

// ---- UNIX sockets ----------------------------------------------------------------------------

struct UnixName {
	const char *name;
	// The first byte tells the two kinds apart throughout: if it is not NUL, the name is a file
	// that must be unlinked and whose terminator counts in the address length.
	std::string path; // with a leading NUL for an abstract name
	std::string text; // as events carry it
};

class UnixStream : public ::testing::TestWithParam<UnixName> {};

// The abstract name needs its explicit length of 15, one NUL and 14 letters and signs. Built from
// the literal alone, the string would end at the leading NUL and be empty.
INSTANTIATE_TEST_SUITE_P(Names, UnixStream,
			 ::testing::Values(UnixName{ "named", "/tmp/morix-stream.sock",
						     "/tmp/morix-stream.sock" },
					   UnixName{ "abstract", std::string("\0morix-abstract", 15),
						     "morix-abstract" }),
			 [](const auto &info) { return std::string(info.param.name); });

// Fills in sun and returns the length to pass with it. The path must fit in sun_path, with room
// for a terminator if it names a file.
socklen_t UnixAddr(const std::string &path, sockaddr_un *sun)
{
	*sun = {};
	sun->sun_family = AF_UNIX;
	std::memcpy(sun->sun_path, path.data(), path.size());
	// A file name counts its terminating NUL, which the zeroed structure supplies. An abstract
	// name must not, since every byte within the length is part of it. With sun_path at offset 2,
	// the named case gives 2 + 22 + 1 = 25 and the abstract one 2 + 15 = 17.
	return offsetof(sockaddr_un, sun_path) + path.size() + (path[0] ? 1 : 0);
}

TEST_P(UnixStream, ConnectAcceptPairTheirEnds)
{
	const UnixName &n = GetParam();
	// bind fails if the file already exists, for instance after an aborted run. An abstract name
	// leaves no file behind.
	if (n.path[0])
		unlink(n.path.c_str());
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	sockaddr_un sun;
	const socklen_t len = UnixAddr(n.path, &sun);
	int srv = -1, cli = -1, acc = -1;
	long sent = 0, got = 0;
	char buf[32] = {};
	auto evs = calls.Run({ SYS_socket, SYS_bind, SYS_listen, SYS_connect, SYS_accept,
			       SYS_sendto, SYS_recvfrom },
			     [&] {
				     srv = socket(AF_UNIX, SOCK_STREAM, 0);
				     bind(srv, (sockaddr *)&sun, len);
				     listen(srv, 2);
				     cli = socket(AF_UNIX, SOCK_STREAM, 0);
				     connect(cli, (sockaddr *)&sun, len);
				     // Called directly so that it is certainly accept and not accept4, which has a
				     // different event type.
				     acc = syscall(SYS_accept, srv, nullptr, nullptr);
				     sent = gt::Result(send(cli, "ping", 4, 0));
				     got = gt::Result(recv(acc, buf, sizeof(buf), 0));
			     });
	ASSERT_GE(acc, 0);
	ASSERT_EQ(sent, 4);
	ASSERT_EQ(got, 4);

	const DecodedEvent &b = gt::One(evs, PPME_BIND_X);
	EXPECT_EQ(Addr(b).family, AF_UNIX);
	EXPECT_EQ(Addr(b).path, n.text);
	EXPECT_EQ(gt::Text(b, "addr"), n.text);

	// The client's view: the peer first, itself second, the server's name.
	const DecodedEvent &c = gt::One(evs, PPME_CONNECT_X);
	EXPECT_EQ(gt::Res(c), 0);
	const morix::SockTuple &ct = Tuple(c);
	EXPECT_EQ(ct.family, AF_UNIX);
	EXPECT_EQ(ct.path, n.text);
	// The program has no way to know the identities themselves. They are only required to be
	// non-zero and distinct, and are then compared from event to event.
	EXPECT_NE(ct.src_id, 0u);
	EXPECT_NE(ct.dst_id, 0u);
	EXPECT_NE(ct.src_id, ct.dst_id);
	EXPECT_EQ(Addr(c).path, n.text);

	// The accepted socket's view names the same two sockets in that order.
	const DecodedEvent &a = gt::One(evs, PPME_ACCEPT_3_X);
	EXPECT_EQ(gt::I(a, "fd"), acc);
	const morix::SockTuple &at = Tuple(a);
	// The client's peer is the socket created for this connection, not the listening one, so the
	// identity seen at connect turns up again at accept.
	EXPECT_EQ(at.src_id, ct.src_id) << "the accepted socket";
	EXPECT_EQ(at.dst_id, ct.dst_id) << "the client";
	EXPECT_EQ(at.path, n.text);
	// The only connection has just been taken, so none of the two places is in use.
	EXPECT_EQ(gt::U(a, "queuelen"), 0u);
	EXPECT_EQ(gt::U(a, "queuemax"), 2u);
	EXPECT_EQ(gt::U(a, "queuepct"), 0u);

	const DecodedEvent &s = gt::One(evs, PPME_SENDTO_X);
	EXPECT_EQ(Str(gt::B(s, "data")), "ping");
	// A send puts the peer first and itself second. Since a receive does the reverse, both ends of
	// one transfer show the same pair.
	EXPECT_EQ(Tuple(s).src_id, ct.src_id);
	EXPECT_EQ(Tuple(s).dst_id, ct.dst_id);
	EXPECT_EQ(Tuple(s).path, n.text);
	const DecodedEvent &r = gt::One(evs, PPME_RECVFROM_X);
	EXPECT_EQ(Str(gt::B(r, "data")), "ping");
	EXPECT_EQ(gt::I(r, "fd"), acc);
	EXPECT_EQ(Tuple(r).src_id, ct.src_id) << "a receive puts its own socket first";
	EXPECT_EQ(Tuple(r).dst_id, ct.dst_id);
	EXPECT_EQ(Tuple(r).path, n.text);

	for (int fd : { srv, cli, acc })
		close(fd);
	// Closing a bound UNIX socket does not remove its file.
	if (n.path[0])
		unlink(n.path.c_str());
}

TEST(Unix, DatagramToANamedSocket)
{
	const std::string path = "/tmp/morix-dgram.sock";
	unlink(path.c_str());
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	sockaddr_un sun;
	const socklen_t len = UnixAddr(path, &sun);
	// The client is left unbound, so it has no name for the receiver to see.
	int srv = socket(AF_UNIX, SOCK_DGRAM, 0), cli = socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_EQ(bind(srv, (sockaddr *)&sun, len), 0);
	sockaddr_un from{};
	socklen_t fromlen = sizeof(from);
	char buf[16] = {};
	long sent = 0, got = 0;
	auto evs = calls.Run({ SYS_sendto, SYS_recvfrom }, [&] {
		sent = gt::Result(sendto(cli, "dgram", 5, 0, (sockaddr *)&sun, len));
		got = gt::Result(recvfrom(srv, buf, sizeof(buf), 0, (sockaddr *)&from, &fromlen));
	});
	ASSERT_EQ(sent, 5);
	ASSERT_EQ(got, 5);

	// Unconnected: no peer, and the path of the address sent to.
	const DecodedEvent &s = gt::One(evs, PPME_SENDTO_X);
	const morix::SockTuple &st = Tuple(s);
	EXPECT_EQ(st.family, AF_UNIX);
	// The order is the same as for connected sends, peer and then self. With no peer the first
	// identity is 0, and the second is the client's own.
	EXPECT_EQ(st.src_id, 0u);
	EXPECT_NE(st.dst_id, 0u);
	EXPECT_EQ(st.path, path);
	EXPECT_EQ(Str(gt::B(s, "data")), "dgram");

	// The receiver keeps its own name; the unnamed sender has no path.
	const DecodedEvent &r = gt::One(evs, PPME_RECVFROM_X);
	const morix::SockTuple &rt = Tuple(r);
	EXPECT_NE(rt.src_id, 0u);
	// Here the first identity is the receiving socket, and in the send event the second was the
	// client, so the two must differ.
	EXPECT_NE(rt.src_id, st.dst_id);
	EXPECT_EQ(rt.dst_id, 0u);
	EXPECT_EQ(rt.path, path);
	EXPECT_EQ(Str(gt::B(r, "data")), "dgram");
	close(srv);
	close(cli);
	unlink(path.c_str());
}

TEST(Unix, PairAndMessagesWithADescriptor)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	int sv[2] = { -1, -1 };
	long pr = 0, sent = 0, got = 0;
	const std::string payload = "fd here";
	// Any open descriptor would do. The receiver gets a new number that refers to the same open
	// file.
	int passed = STDIN_FILENO;
	// The buffers are accessed as cmsghdr and so need its alignment. CMSG_SPACE includes the
	// trailing padding, whereas the cmsg_len set below uses CMSG_LEN, which does not.
	alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
	alignas(cmsghdr) char rctl[CMSG_SPACE(sizeof(int))] = {};
	char rbuf[32] = {};
	iovec iov = { (void *)payload.data(), payload.size() }, riov = { rbuf, sizeof(rbuf) };
	msghdr m{}, rm{};
	auto evs = calls.Run({ SYS_socketpair, SYS_sendmsg, SYS_recvmsg }, [&] {
		pr = gt::Result(socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		m.msg_control = ctl;
		m.msg_controllen = sizeof(ctl);
		// CMSG_FIRSTHDR works from msg_control and msg_controllen, so both must be set before it
		// is called.
		cmsghdr *c = CMSG_FIRSTHDR(&m);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
		sent = gt::Result(sendmsg(sv[0], &m, 0));
		rm.msg_iov = &riov;
		rm.msg_iovlen = 1;
		rm.msg_control = rctl;
		rm.msg_controllen = sizeof(rctl);
		got = gt::Result(recvmsg(sv[1], &rm, 0));
	});
	ASSERT_EQ(pr, 0);
	ASSERT_EQ(sent, (long)payload.size());
	ASSERT_EQ(got, sent);
	// Shows that control data arrived, which the CMSG_FIRSTHDR at the end of the test relies on.
	ASSERT_GT(rm.msg_controllen, 0u);

	const DecodedEvent &p = gt::One(evs, PPME_SOCKETPAIR_X);
	EXPECT_EQ(gt::Res(p), 0);
	EXPECT_EQ(gt::I(p, "fd1"), sv[0]);
	EXPECT_EQ(gt::I(p, "fd2"), sv[1]);
	const uint64_t source = gt::U(p, "source"), peer = gt::U(p, "peer");
	EXPECT_NE(source, 0u);
	EXPECT_NE(peer, 0u);
	EXPECT_NE(source, peer);
	EXPECT_EQ(gt::U(p, "domain"), (uint64_t)AF_UNIX);
	EXPECT_EQ(gt::U(p, "type"), (uint64_t)SOCK_STREAM);
	EXPECT_EQ(gt::U(p, "proto"), 0u);

	// Tuples name the pair's sockets by the identities socketpair gave.
	const DecodedEvent &s = gt::One(evs, PPME_SENDMSG_X);
	EXPECT_EQ(gt::Res(s), sent);
	EXPECT_EQ(Str(gt::B(s, "data")), payload);
	EXPECT_EQ(gt::I(s, "fd"), sv[0]);
	EXPECT_EQ(gt::U(s, "size"), payload.size());
	// The sender is sv[0], known as source, so its peer comes first. The receive on sv[1] puts
	// itself first, which gives the same order.
	EXPECT_EQ(Tuple(s).src_id, peer);
	EXPECT_EQ(Tuple(s).dst_id, source);
	EXPECT_EQ(Tuple(s).path, "");

	const DecodedEvent &r = gt::One(evs, PPME_RECVMSG_X);
	EXPECT_EQ(gt::Res(r), got);
	EXPECT_EQ(gt::U(r, "size"), (uint64_t)got);
	EXPECT_EQ(Str(gt::B(r, "data")), payload);
	EXPECT_EQ(Tuple(r).src_id, peer);
	EXPECT_EQ(Tuple(r).dst_id, source);
	// recvmsg has set msg_controllen to the length it really wrote, so only that part of rctl is
	// compared.
	EXPECT_EQ(gt::B(r, "msgcontrol"),
		  std::vector<uint8_t>(rctl, rctl + rm.msg_controllen))
		<< "the control data as the receiver got it, its new descriptor in it";
	EXPECT_EQ(gt::I(r, "fd"), sv[1]);

	int newfd;
	// Receiving the message installed a new descriptor in this process. It has to be taken out of
	// the control data and closed, or it would leak.
	std::memcpy(&newfd, CMSG_DATA(CMSG_FIRSTHDR(&rm)), sizeof(int));
	close(newfd);
	close(sv[0]);
	close(sv[1]);
}

// ---- multi-message calls that fail ------------------------------------------------------

// A failed call is one event, whatever count of messages it asked for.
TEST(Mmsg, FailedCallIsOneEvent)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// A valid descriptor that is not a socket makes both calls fail before any message is handled,
	// while the event still has a real fd to show.
	int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	mmsghdr m[4] = {};
	auto evs = calls.Run({ SYS_sendmmsg, SYS_recvmmsg }, [&] {
		// Three rounds with four messages each: one event per call gives 3 of each type, whereas
		// one per requested message would give 12.
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(gt::Result(syscall(SYS_sendmmsg, fd, m, 4, 0)), -ENOTSOCK);
			EXPECT_EQ(gt::Result(syscall(SYS_recvmmsg, fd, m, 4, 0, nullptr)), -ENOTSOCK);
		}
	});
	for (uint16_t type : { PPME_SENDMMSG_X, PPME_RECVMMSG_X }) {
		auto x = gt::Of(evs, type, ct::Tid());
		ASSERT_EQ(x.size(), 3u) << g_event_info[type].name;
		for (const DecodedEvent &e : x) {
			EXPECT_EQ(gt::Res(e), -ENOTSOCK);
			EXPECT_EQ(gt::I(e, "fd"), fd);
			EXPECT_EQ(gt::U(e, "size"), 0u);
			EXPECT_TRUE(gt::Empty(e, "data"));
			EXPECT_TRUE(gt::Empty(e, "tuple"));
		}
	}
	// Nothing may have been dropped for lack of room, since the counts above would then prove
	// nothing.
	EXPECT_EQ(calls.Sum(&ring_info::dr_buf), 0u);
	close(fd);
}

// Into a full ring, where no filler runs, each call is offered once per
// message it moved (a failed one once), not as often as the most messages
// a call could move. The thread stays on one CPU, so one ring sees it all.
TEST(Mmsg, FullRingIsOfferedEachMessageOnce)
{
	const int cpu = ct::CpuList("online").at(0);
	ct::PinToCpu pin(cpu);
	ASSERT_TRUE(pin.Ok());
	ct::DimOverride dim(16384);
	ASSERT_EQ(dim.Status(), 0);
	ct::Capture cap;
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	// Points at the live counters of this CPU's ring, so later reads through it see the current
	// values. It stays null if no ring belongs to the CPU.
	const ring_info *info = nullptr;
	for (const ct::Capture::Ring &r : cap.Rings())
		if (r.cpu == cpu)
			info = r.info;
	ASSERT_NE(info, nullptr);
	int sv[2];
	// Nothing reads from sv[1]. The two short datagrams sent later simply wait in its queue.
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
	char a[] = "one", b[] = "two";
	iovec va = { a, 3 }, vb = { b, 3 };
	mmsghdr m[2] = {};
	m[0].msg_hdr.msg_iov = &va;
	m[0].msg_hdr.msg_iovlen = 1;
	m[1].msg_hdr.msg_iov = &vb;
	m[1].msg_hdr.msg_iovlen = 1;

	// getppid serves only to fill the ring, and sendmmsg is the call being measured.
	ASSERT_TRUE(cap.EnableSyscalls({ SYS_getppid, SYS_sendmmsg }));
	// Only the exit tracepoint is enabled, so no enter events are mixed into the counts.
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
	// Nothing is read: the ring fills up with getppid's records.
	for (int i = 0; i < 100000 && info->dr_buf == 0; i++)
		syscall(SYS_getppid);
	// The loop stops after 100000 calls, so a ring that does not fill ends in this failure and not
	// in an endless loop.
	ASSERT_GT(info->dr_buf, 0u) << "the ring did not fill";
	struct Case {
		const char *name;
		int fd;
		long want_ret;
		// How much both ev and dr_buf must grow during the one call.
		uint64_t offers;
	};
	const Case cases[] = {
		{ "2 messages", sv[0], 2, 2 },
		{ "a failed call", -1, -EBADF, 1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Taken right before the call, because the counters already include the getppid records
		// and the previous case.
		const uint64_t ev = info->ev, dr_buf = info->dr_buf;
		EXPECT_EQ(gt::Result(syscall(SYS_sendmmsg, c.fd, m, 2, 0)), c.want_ret);
		// Both counters must grow by the same amount: each event offered is also one dropped,
		// which shows that the ring was full throughout.
		EXPECT_EQ(info->ev - ev, c.offers) << "ev";
		EXPECT_EQ(info->dr_buf - dr_buf, c.offers) << "dr_buf";
	}
	ASSERT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));
	close(sv[0]);
	close(sv[1]);
}

// ---- socket options ------------------------------------------------------------------------

TEST(Sockopt, SetAndReadBack)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	int s = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(s, 0);
	// 1 s and 500000 us make 1500000000 ns, the value expected for the set call. The kernel may
	// round the time-out, so the one read back is kept separately.
	timeval tv = { 1, 500000 }, tv_back{};
	// err starts at -1 so that a 0 afterwards proves getsockopt wrote it.
	int rcvbuf = 65536, rcvbuf_back = 0, type = 0, err = -1, nodelay = 1;
	linger lg = { 1, 30 };
	socklen_t l_tv = sizeof(tv_back), l_buf = sizeof(rcvbuf_back), l_type = sizeof(type),
		  l_err = sizeof(err);
	auto evs = calls.Run({ SYS_setsockopt, SYS_getsockopt }, [&] {
		setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
		getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv_back, &l_tv);
		setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
		getsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf_back, &l_buf);
		getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &l_type);
		getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &l_err);
		setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));
		setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
	});
	ASSERT_EQ(tv_back.tv_sec, 1);
	ASSERT_EQ(type, SOCK_STREAM);
	ASSERT_EQ(err, 0);

	// By position, the sets are SO_RCVTIMEO, SO_RCVBUF, TCP_NODELAY and SO_LINGER, and the gets
	// are SO_RCVTIMEO, SO_RCVBUF, SO_TYPE and SO_ERROR. Reordering the calls above shifts these
	// indexes.
	auto set = gt::Of(evs, PPME_SETSOCKOPT_X, ct::Tid());
	auto get = gt::Of(evs, PPME_GETSOCKOPT_X, ct::Tid());
	ASSERT_EQ(set.size(), 4u);
	ASSERT_EQ(get.size(), 4u);
	for (const DecodedEvent &e : set) {
		EXPECT_EQ(gt::Res(e), 0);
		EXPECT_EQ(gt::I(e, "fd"), s);
	}

	// Time-outs in nanoseconds, whichever of the two kernel numberings.
	EXPECT_EQ(gt::U(set[0], "optname"), 20u) << "SO_RCVTIMEO";
	ExpectDynamic(set[0], 4, 1500000000);
	EXPECT_EQ(gt::U(set[0], "optlen"), sizeof(tv));
	EXPECT_EQ(gt::U(get[0], "optname"), 20u);
	// Computed from what the kernel returned and not from tv, so rounding does not break the
	// comparison.
	ExpectDynamic(get[0], 4, (uint64_t)tv_back.tv_sec * 1000000000 + tv_back.tv_usec * 1000);
	EXPECT_EQ(gt::U(get[0], "optlen"), l_tv);

	EXPECT_EQ(gt::U(set[1], "optname"), 8u) << "SO_RCVBUF";
	ExpectDynamic(set[1], 2, 65536);
	// Linux doubles the requested buffer size, so the value read back is expected here and not
	// 65536.
	ExpectDynamic(get[1], 2, (uint64_t)rcvbuf_back);
	EXPECT_EQ(gt::U(get[1], "optlen"), 4u);

	EXPECT_EQ(gt::U(get[2], "optname"), 3u) << "SO_TYPE";
	ExpectDynamic(get[2], 2, SOCK_STREAM);
	EXPECT_EQ(gt::U(get[3], "optname"), 4u) << "SO_ERROR";
	// The pending error has a selector of its own and is read as a signed number, unlike the plain
	// integer options.
	EXPECT_EQ(gt::P(get[3], "val").selector, 1);
	EXPECT_EQ(gt::I(get[3], "val"), 0);

	// TCP options and linger carry their bytes.
	EXPECT_EQ(gt::U(set[2], "level"), 2u) << "SOL_TCP";
	// The event uses its own numbering: IPPROTO_TCP, passed as 6, appears as level 2, and
	// TCP_NODELAY appears as 0.
	EXPECT_EQ(gt::U(set[2], "optname"), 0u);
	EXPECT_EQ(gt::P(set[2], "val").selector, 0);
	// The int 1 as it lies in memory on a little-endian machine, lowest byte first.
	EXPECT_EQ(gt::B(set[2], "val"), (std::vector<uint8_t>{ 1, 0, 0, 0 }));
	EXPECT_EQ(gt::U(set[3], "optname"), 13u) << "SO_LINGER";
	EXPECT_EQ(gt::B(set[3], "val"),
		  std::vector<uint8_t>((uint8_t *)&lg, (uint8_t *)&lg + sizeof(lg)));
	close(s);
}

} // namespace
