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

// A TCP connection over loopback: client and the accepted server end.
struct TcpPair {
	int listener = -1, client = -1, server = -1;

	explicit TcpPair(uint16_t port)
	{
		sockaddr_in a = Loopback(port);
		int one = 1;
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		if (bind(listener, (sockaddr *)&a, sizeof(a)) || listen(listener, 1))
			return;
		client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (connect(client, (sockaddr *)&a, sizeof(a)))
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

const std::string kHttpGet = Filler("GET /index.html HTTP/1.1\r\nHost: guest\r\n\r\n", 300);
const std::string kHttpResp = Filler("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n", 3000);
const std::string kPlain = Filler("just some bytes ", 300);
const std::string kBig = Filler("bulk ", 20000);

constexpr uint16_t kRangeStart = 20000, kRangeEnd = 20010, kStatsd = 9125;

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
		ASSERT_EQ(calls_.Cap().Command(PPM_IOCTL_SET_STATSD_PORT, kStatsd), 0);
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
	};
	const Case cases[] = {
		{ "HTTP request", 18080, &kHttpGet, 300 },
		{ "HTTP response", 18081, &kHttpResp, 2000 },
		{ "other traffic", 18082, &kPlain, 80 },
		{ "full-capture range, first port", kRangeStart, &kBig, 16000 },
		{ "full-capture range, last port", kRangeEnd, &kPlain, 300 },
		{ "just past the range", kRangeEnd + 1, &kBig, 80 },
		{ "MongoDB port", 27017, &kPlain, 300 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TcpPair tcp(c.port);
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
		{ "statsd, the configured port", kStatsd, &kPlain, 300 },
		{ "statsd's default port, moved away", 8125, &kPlain, 80 },
		{ "DNS", 53, &kBig, 512 },
		{ "another port", 5300, &kPlain, 80 },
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
