// SPDX-License-Identifier: GPL-2.0-only
/*
 * The dynamic snapshot length in the real kernel: traffic over loopback
 * sockets that the module recognises by its ports or its first bytes is
 * captured longer than the snapshot length, other traffic is not.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"

namespace {

// The guest boots with lo down: bring it up once.
bool LoopbackUp()
{
	static int ok = -1;
	if (ok >= 0)
		return ok;
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct ifreq ifr = {};
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
	if (ok && !(ifr.ifr_flags & IFF_UP)) {
		ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
		ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
	}
	if (s >= 0)
		close(s);
	return ok;
}

sockaddr_in Loopback(uint16_t port)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

sockaddr_in6 Loopback6(uint16_t port)
{
	sockaddr_in6 a = {};
	a.sin6_family = AF_INET6;
	a.sin6_port = htons(port);
	a.sin6_addr = in6addr_loopback;
	return a;
}

// A TCP connection over loopback (127.0.0.1, or ::1 for AF_INET6): client
// and the accepted server end.
struct TcpPair {
	int listener = -1, client = -1, server = -1;

	explicit TcpPair(uint16_t port, int family = AF_INET)
	{
		sockaddr_in a4 = Loopback(port);
		sockaddr_in6 a6 = Loopback6(port);
		sockaddr *a = family == AF_INET6 ? (sockaddr *)&a6 : (sockaddr *)&a4;
		socklen_t len = family == AF_INET6 ? sizeof(a6) : sizeof(a4);
		int one = 1;
		listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
		setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		if (bind(listener, a, len) || listen(listener, 1))
			return;
		client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (connect(client, a, len))
			return;
		server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	}
	~TcpPair()
	{
		for (int fd : { listener, client, server })
			if (fd >= 0)
				close(fd);
	}
	bool Ok() const { return server >= 0; }
};

// A UDP socket connected to a loopback port (nothing needs to listen).
int UdpTo(uint16_t port)
{
	sockaddr_in a = Loopback(port);
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (s >= 0 && connect(s, (sockaddr *)&a, sizeof(a))) {
		close(s);
		return -1;
	}
	return s;
}

std::string Filler(std::string head, size_t n)
{
	while (head.size() < n)
		head += (char)('a' + head.size() % 26);
	return head.substr(0, n);
}

// A DNS query (id 0x1234, recursion desired) for a long name, A record.
std::string DnsQuery()
{
	std::string q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
	for (int i = 0; i < 3; i++) {
		q += (char)40;
		q += std::string(40, (char)('a' + i));
	}
	q += std::string("\x07" "example" "\x03" "com" "\x00" "\x00\x01" "\x00\x01", 17);
	return q;
}

// statsd lines, one datagram.
std::string StatsdLines()
{
	std::string s;
	for (int i = 0; s.size() < 250; i++)
		s += "guest.requests." + std::to_string(i) + ":1|c\nguest.latency:" +
		     std::to_string(100 + i) + "|ms\n";
	return s;
}

// A MySQL COM_QUERY packet: 3-byte length, sequence 0, command 3.
std::string MysqlQuery()
{
	std::string body = "\x03select * from guests where name like '%morix%' order by id";
	while (body.size() < 299)
		body += ' ';
	std::string p(4, '\0');
	p[0] = (char)(body.size() & 0xff);
	p[1] = (char)(body.size() >> 8);
	return p + body;
}

// A PostgreSQL simple query: 'Q', a 4-byte big-endian length, the text.
std::string PostgresQuery()
{
	std::string text = "select * from guests where name like '%morix%'";
	while (text.size() < 294)
		text += ' ';
	text += '\0';
	uint32_t len = text.size() + 4;
	std::string p = "Q";
	p += (char)(len >> 24);
	p += (char)(len >> 16);
	p += (char)(len >> 8);
	p += (char)len;
	return p + text;
}

const std::string kDnsQuery = DnsQuery();
const std::string kStatsd = StatsdLines();
const std::string kMysql = MysqlQuery();
const std::string kPostgres = PostgresQuery();
const std::string kHttpGet = Filler("GET /index.html HTTP/1.1\r\nHost: guest\r\n\r\n", 300);
const std::string kHttpResp = Filler("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n", 3000);
const std::string kPlain = Filler("just some bytes ", 300);
const std::string kBig = Filler("bulk ", 20000);

constexpr uint16_t kRangeStart = 20000, kRangeEnd = 20010, kStatsdPort = 9125;

// A consumer with the dynamic snapshot length, the full-capture range and
// the statsd port set by its commands.
class DynamicSnaplen : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(LoopbackUp()) << "bringing lo up: " << strerror(errno);
		ASSERT_TRUE(calls_.Ok()) << calls_.Error();
		ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0), 0);
		ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE,
					       kRangeStart | (kRangeEnd << 16)),
			  0);
		ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_SET_STATSD_PORT, kStatsdPort), 0);
	}

	// Bytes of data the write event of data on fd carried.
	size_t Written(int fd, const std::string &data)
	{
		auto evs = calls_.Run({ SYS_write }, [&] {
			EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
		});
		const morix::DecodedEvent &x = gt::One(evs, PPME_WRITE_X);
		std::vector<uint8_t> got = gt::B(x, "data");
		EXPECT_TRUE(std::string(got.begin(), got.end()) == data.substr(0, got.size()));
		return got.size();
	}

	// Bytes of data the read event of what arrived on fd carried.
	size_t ReadBack(int fd, size_t n)
	{
		std::string buf(n, '\0');
		auto evs = calls_.Run({ SYS_read }, [&] {
			size_t got = 0;
			while (got < n) {
				ssize_t r = read(fd, &buf[got], n - got);
				if (r <= 0)
					break;
				got += r;
			}
			EXPECT_EQ(got, n);
		});
		auto reads = gt::Of(evs, PPME_READ_X, ct::Tid());
		EXPECT_GE(reads.size(), 1u);
		return reads.empty() ? 0 : gt::B(reads[0], "data").size();
	}

	gt::Calls calls_;
};

TEST_F(DynamicSnaplen, TcpByPortAndContent)
{
	struct Case {
		const char *name;
		uint16_t port; // the server's
		const std::string *data;
		size_t written; // bytes the client's write carries
		int family = AF_INET;
	};
	const Case cases[] = {
		{ "HTTP request", 18080, &kHttpGet, 300 },
		{ "HTTP request over IPv6", 18083, &kHttpGet, 300, AF_INET6 },
		{ "other traffic over IPv6", 18084, &kPlain, 80, AF_INET6 },
		{ "full-capture range over IPv6", kRangeStart + 1, &kBig, 16000, AF_INET6 },
		{ "HTTP response", 18081, &kHttpResp, 2000 },
		{ "other traffic", 18082, &kPlain, 80 },
		{ "full-capture range, first port", kRangeStart, &kBig, 16000 },
		{ "full-capture range, last port", kRangeEnd, &kPlain, 300 },
		{ "just past the range", kRangeEnd + 1, &kBig, 80 },
		{ "MongoDB port", 27017, &kPlain, 300 },
		{ "MySQL query", 3306, &kMysql, kMysql.size() },
		{ "MySQL port, other bytes", 3306, &kPlain, 80 },
		{ "PostgreSQL query", 5432, &kPostgres, kPostgres.size() },
		{ "PostgreSQL port, other bytes", 5432, &kPlain, 80 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TcpPair tcp(c.port, c.family);
		ASSERT_TRUE(tcp.Ok()) << strerror(errno);
		EXPECT_EQ(Written(tcp.client, *c.data), c.written);
		// The server end has the port as its local one, and reads the
		// same first bytes.
		EXPECT_EQ(ReadBack(tcp.server, c.data->size()), c.written);
	}
}

TEST_F(DynamicSnaplen, ServerReadOfARequest)
{
	TcpPair tcp(18090);
	ASSERT_TRUE(tcp.Ok()) << strerror(errno);
	ASSERT_EQ(write(tcp.client, kHttpGet.data(), kHttpGet.size()), (ssize_t)kHttpGet.size());
	EXPECT_EQ(ReadBack(tcp.server, kHttpGet.size()), kHttpGet.size());
}

TEST_F(DynamicSnaplen, DatagramsByPort)
{
	struct Case {
		const char *name;
		uint16_t port;
		const std::string *data;
		size_t written;
	};
	const Case cases[] = {
		{ "statsd, the configured port", kStatsdPort, &kStatsd, kStatsd.size() },
		{ "statsd's default port, moved away", 8125, &kStatsd, 80 },
		{ "DNS query", 53, &kDnsQuery, kDnsQuery.size() },
		{ "DNS, a long datagram", 53, &kBig, 512 },
		{ "a query to another port", 5300, &kDnsQuery, 80 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int s = UdpTo(c.port);
		ASSERT_GE(s, 0) << strerror(errno);
		// A datagram of more than 512 bytes: only DNS over TCP may be
		// that long, the module does not care.
		EXPECT_EQ(Written(s, c.data->substr(0, 1400)), c.written);
		close(s);
	}
}

// An unconnected socket has no remote port: the address the call names
// tells the port, for sendto as for sendmsg.
TEST_F(DynamicSnaplen, UnconnectedDatagramsByTheAddressGiven)
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(s, 0);
	struct Case {
		const char *name;
		uint16_t port;
		size_t captured;
	};
	const Case cases[] = {
		{ "DNS", 53, kDnsQuery.size() },
		{ "another port", 5300, 80 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sockaddr_in to = Loopback(c.port);
		iovec iov = { (void *)kDnsQuery.data(), kDnsQuery.size() };
		msghdr m = {};
		m.msg_name = &to;
		m.msg_namelen = sizeof(to);
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		auto evs = calls_.Run({ SYS_sendto, SYS_sendmsg }, [&] {
			EXPECT_EQ(sendto(s, kDnsQuery.data(), kDnsQuery.size(), 0, (sockaddr *)&to,
					 sizeof(to)),
				  (ssize_t)kDnsQuery.size());
			EXPECT_EQ(sendmsg(s, &m, 0), (ssize_t)kDnsQuery.size());
		});
		const morix::DecodedEvent &st = gt::One(evs, PPME_SENDTO_X);
		EXPECT_EQ(gt::B(st, "data").size(), c.captured) << "sendto";
		const morix::DecodedEvent &sm = gt::One(evs, PPME_SENDMSG_X);
		EXPECT_EQ(gt::B(sm, "data").size(), c.captured) << "sendmsg";
	}
	close(s);
}

TEST_F(DynamicSnaplen, OffMeansTheSnapshotLength)
{
	ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0), 0);
	TcpPair tcp(18100);
	ASSERT_TRUE(tcp.Ok()) << strerror(errno);
	EXPECT_EQ(Written(tcp.client, kHttpGet), 80u);
	int s = UdpTo(53);
	ASSERT_GE(s, 0);
	EXPECT_EQ(Written(s, kPlain), 80u);
	close(s);

	// Back on, with a larger snapshot length: the protocol lengths only raise.
	ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0), 0);
	ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_SET_SNAPLEN, 3000), 0);
	TcpPair tcp2(18101);
	ASSERT_TRUE(tcp2.Ok()) << strerror(errno);
	EXPECT_EQ(Written(tcp2.client, kBig.substr(0, 5000)), 3000u);
}

TEST_F(DynamicSnaplen, FilesAndPipesAreNotJudged)
{
	int p[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	EXPECT_EQ(Written(p[1], kHttpGet), 80u) << "a request through a pipe";
	close(p[0]);
	close(p[1]);
}

} // namespace
