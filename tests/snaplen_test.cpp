// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The snapshot length of data buffers: the consumer's snaplen, and with the
// dynamic snapshot length the lengths that traffic earns by the ports of the
// socket behind the descriptor and by its first bytes.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_net.h"
#include "support/kernel_nr.h"
#include "support/recorder_harness.h"

extern "C" {
// Of module/main.c: naming it links the module's load in.
extern unsigned int g_max_consumers;
#include "capture/consumer.h"
#include "encode/encoder.h"
#include "schema/schema.h"
}

namespace {

// Sockets a test puts under descriptors of its tasks; each lives as long as
// the test, so a reference a lookup kept shows in references().
class Sockets {
 public:
  // Builds a simulated socket, sets its ports and puts it at fd of the task. The socket is owned
  // here and not by the descriptor table, so one whose descriptor is taken over by a later install
  // stays alive and is still counted by references(). The returned reference also survives later
  // installs: the vector may move its pointers, but the sockets stay where they are.
  sim::Socket& install(sim::Task& task, int fd, uint16_t family, short type, uint16_t local,
                       uint16_t remote) {
    auto s = std::make_unique<sim::Socket>(family, type);
    // Only AF_INET (2) and AF_INET6 (10) sockets carry ports. For another family, such as AF_UNIX,
    // local and remote are ignored, which is why the cases for such sockets pass 0 for both.
    if (family == 2 || family == 10) {
      // The kernel keeps sk_dport and inet_sport in network byte order but sk_num in host order,
      // so two of the three are swapped. Port 80, 0x0050, is stored as 0x5000 on the little-endian
      // host that the unconditional swap assumes.
      s->sk()->sk_dport = __builtin_bswap16(remote);
      s->sk()->sk_num = local;
      s->inet()->inet_sport = __builtin_bswap16(local);
    }
    sim::install_socket(task, fd, *s);
    all_.push_back(std::move(s));
    return *all_.back();
  }
  // Sums over all sockets installed so far, including those replaced at their descriptor, so one
  // check at the end of a loop covers the lookups of all its cases.
  int references() const {
    int n = 0;
    for (const auto& s : all_) n += s->file_references();
    return n;
  }

 private:
  std::vector<std::unique_ptr<sim::Socket>> all_;
};

// These are Linux's own numbers for the address families and socket types; Sockets::install
// compares against the same 2 and 10 to decide whether a socket has ports.
constexpr int kAfUnix = 1, kAfInet = 2, kAfInet6 = 10;
constexpr short kStream = 1, kDgram = 2;
constexpr int kSock = 7;  // the descriptor the cases look up
constexpr uint64_t kUser = 0x30000000;
constexpr uint64_t kPage = sim::AddressSpace::page_size;

TEST(Lookahead, WordsAreTheFirstFourBytesAsTheyLieInMemory) {
  ASSERT_EQ(dpi_lookahead_init(), 0);
  struct Case {
    const u32* word;
    uint32_t value;
    const char* text;
  };
  // The values are little-endian readings of the text: "GET " is the bytes 47 45 54 20, which load
  // as 0x20544547. Methods longer than four letters are held by their first four, so DELETE
  // appears as "DELE".
  const Case cases[] = {
      {&g_http_get_intval, 0x20544547, "GET "},     {&g_http_head_intval, 0x44414548, "HEAD"},
      {&g_http_post_intval, 0x54534f50, "POST"},    {&g_http_put_intval, 0x20545550, "PUT "},
      {&g_http_delete_intval, 0x454c4544, "DELE"},  {&g_http_trace_intval, 0x43415254, "TRAC"},
      {&g_http_connect_intval, 0x4e4e4f43, "CONN"}, {&g_http_options_intval, 0x4954504f, "OPTI"},
      {&g_http_resp_intval, 0x50545448, "HTTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(*c.word, c.value);
    // The second comparison loads the text the way a four-byte read of a data buffer would, so it
    // ties the word to memory order and not just to the constant in the table.
    uint32_t in_memory;
    std::memcpy(&in_memory, c.text, 4);
    EXPECT_EQ(*c.word, in_memory);
  }
}

TEST(Lookahead, WordsAreSetAtLoad) {
  (void)g_max_consumers;
  // Clears what an earlier dpi_lookahead_init in the same process may have left, so the values
  // checked below can only come from the module's load.
  g_http_get_intval = g_http_resp_intval = 0;
  ASSERT_EQ(sim::load_module(), 0);
  EXPECT_EQ(g_http_get_intval, 0x20544547u);
  EXPECT_EQ(g_http_resp_intval, 0x50545448u);
  EXPECT_EQ(sim::unload_module(), 0);
}

// compute_snaplen on its own: a consumer's settings, the socket at kSock of
// the current task, and the first bytes of the data.
class SnaplenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This fixture does not load the module, so the words that the HTTP rules compare with have to
    // be set up by hand before the first compute_snaplen.
    ASSERT_EQ(dpi_lookahead_init(), 0);
    consumer_.snaplen = SNAPLEN_DEFAULT;
    consumer_.statsd_port = STATSD_PORT_DEFAULT;
    consumer_.dynamic_snaplen = true;
    task_.memory().map(kUser, 2 * kPage);
    sim::require_pagefault_disabled_reads(true);
    // args_ points at the settings inside consumer_, so a test can change a field of consumer_
    // between two calls and the next snaplen() goes by the new value without further wiring.
    args_.settings = &consumer_.settings;
    args_.fd = kSock;
    // A read has no address argument, so the ports come from the socket alone and args_.regs can
    // stay null. A test that switches to an event type whose call names an address has to supply
    // regs as well.
    args_.event_type = PPME_READ_X;
  }

  // Replaces whatever socket was at kSock, so a test can call this repeatedly and the next
  // snaplen() is judged by the latest one.
  void socket(uint16_t family, short type, uint16_t local, uint16_t remote) {
    socks_.install(task_, kSock, family, type, local, remote);
  }
  void tcp(uint16_t local, uint16_t remote) { socket(kAfInet, kStream, local, remote); }

  // Passes the exact size along with the pointer, so data may contain NUL bytes and the rules'
  // minimum lengths can be tested: "GET " with its four bytes is too short to count as a request.
  uint32_t snaplen(std::string_view data) {
    return compute_snaplen(&args_, data.data(), uint32_t(data.size()));
  }

  sim::Task task_{4100, "client"};
  // Makes task_ the current task for the whole test, so that kSock is looked up among its
  // descriptors. It refers to task_ and therefore has to be declared after it.
  sim::ScopedTask as_task_{task_};
  Sockets socks_;
  capture_consumer consumer_{};
  filler_args args_{};
};

// 16 bytes of data that match no content rule.
const std::string kPlain = "plain bytes here";
const std::string kGet = std::string("GET /index.html ");
// The explicit length keeps the NUL bytes; without it the string would end after the first byte.
// The opcode is the little-endian word at offset 12: d4 07 00 00 is 0x7d4, or 2004.
const std::string kMongoQuery = std::string("\x30\0\0\0\x01\0\0\0\0\0\0\0\xd4\x07\0\0", 16);  // op 2004

TEST_F(SnaplenTest, FixedSnaplenWhateverTheTraffic) {
  consumer_.dynamic_snaplen = false;
  consumer_.snaplen = 123;
  // The range takes in both ports of the socket and the data is a GET, so either rule would give
  // more than 123 if the dynamic snapshot length were on.
  consumer_.fullcapture_port_range_start = 1;
  consumer_.fullcapture_port_range_end = 65535;
  tcp(8080, 80);
  EXPECT_EQ(snaplen(kGet), 123u);
  EXPECT_EQ(sim::socket_lookups(), 0u) << "no lookup without the dynamic snapshot length";
}

struct RuleCase {
  const char* name;
  uint16_t family;
  short type;
  uint16_t local, remote;
  std::string data;
  uint32_t want;
};

// Ports and first bytes, with snaplen 80, statsd on 8125, and the
// full-capture range 8000 to 8080.
TEST_F(SnaplenTest, PortsAndFirstBytes) {
  // The rows also pin down the order of the rules. Full capture comes first: a GET to port 8000
  // gets 16000, not 2000. A database port then decides alone once there is enough data, and with
  // less the content rules still apply: on port 5432 the six bytes "GET /x" earn 2000 as HTTP,
  // while the seven of "QUERY12" stay at 80.
  const RuleCase cases[] = {
      {"nothing recognised", kAfInet, kStream, 40000, 9000, kPlain, 80},
      {"HTTP GET to port 80", kAfInet, kStream, 40000, 80, kGet, 2000},
      {"HTTP GET on any port", kAfInet, kStream, 40000, 9000, kGet, 2000},
      {"HEAD", kAfInet, kStream, 40000, 80, "HEAD / HTTP/1.0", 2000},
      {"POST", kAfInet, kStream, 40000, 80, "POST /form", 2000},
      {"PUT", kAfInet, kStream, 40000, 80, "PUT /x HTTP", 2000},
      {"PUTX is no method", kAfInet, kStream, 40000, 80, "PUTX /x", 80},
      {"DELETE", kAfInet, kStream, 40000, 80, "DELETE /x", 2000},
      {"TRACE", kAfInet, kStream, 40000, 80, "TRACE /", 2000},
      {"CONNECT", kAfInet, kStream, 40000, 80, "CONNECT h:443", 2000},
      {"OPTIONS", kAfInet, kStream, 40000, 80, "OPTIONS *", 2000},
      {"lower-case get", kAfInet, kStream, 40000, 80, "get /index", 80},
      {"response", kAfInet, kStream, 80, 40000, "HTTP/1.1 200 OK", 2000},
      {"HTTPX is no response", kAfInet, kStream, 80, 40000, "HTTPX 200", 80},
      {"GET in four bytes only", kAfInet, kStream, 40000, 80, "GET ", 80},
      {"IPv6 request", kAfInet6, kStream, 40000, 80, kGet, 2000},
      {"request on a UNIX socket", kAfUnix, kStream, 0, 0, kGet, 2000},
      {"statsd to its port", kAfInet, kDgram, 40000, 8125, "page.views:1|c", 2000},
      {"statsd port as the local one", kAfInet, kDgram, 8125, 40000, "page.views:1|c", 80},
      {"DNS to port 53", kAfInet, kDgram, 40000, 53, kPlain, 512},
      {"DNS port as the local one", kAfInet, kDgram, 53, 40000, kPlain, 80},
      {"full capture, local port at the range's end", kAfInet, kStream, 8080, 40000, kPlain,
       16000},
      {"full capture, remote port at its start", kAfInet, kStream, 40000, 8000, kPlain, 16000},
      {"just past the range", kAfInet, kStream, 8081, 7999, kPlain, 80},
      {"full capture before the HTTP rule", kAfInet, kStream, 40000, 8000, kGet, 16000},
      {"MySQL packet with a 3", kAfInet, kStream, 40000, 3306, std::string("\x21\0\0\0\x03", 5),
       2000},
      {"MySQL, bytes 2 and 3 zero", kAfInet, kStream, 3306, 40000,
       std::string("\x10\x11\0\0\x01", 5), 2000},
      {"MySQL port, other bytes", kAfInet, kStream, 40000, 3306, "abcdefgh", 80},
      {"MySQL port decides: a request is not looked at", kAfInet, kStream, 40000, 3306, kGet, 80},
      {"MySQL port, four bytes fall through", kAfInet, kStream, 40000, 3306,
       std::string("\x03\0\0\0", 4), 80},
      {"PostgreSQL query", kAfInet, kStream, 40000, 5432, std::string("Q\0\0\0\x10select", 11),
       2000},
      {"PostgreSQL parse", kAfInet, kStream, 40000, 5432, std::string("P\0\0\0\x10xyz", 8), 2000},
      {"PostgreSQL startup", kAfInet, kStream, 40000, 5432,
       std::string("\0\0\0\x29\0\x03\0\0", 8), 2000},
      {"PostgreSQL execute", kAfInet, kStream, 5432, 40000, std::string("E\0\0\0\x09\0\0", 7),
       2000},
      {"PostgreSQL port, other bytes", kAfInet, kStream, 40000, 5432, "QUERY12", 80},
      {"PostgreSQL port, six bytes fall through to HTTP", kAfInet, kStream, 40000, 5432,
       "GET /x", 2000},
      {"MongoDB by port", kAfInet, kStream, 40000, 27017, kPlain, 2000},
      {"MongoDB by its opcode", kAfInet, kStream, 40000, 9000, kMongoQuery, 2000},
      {"opcode 1 (reply)", kAfInet, kStream, 40000, 9000,
       std::string("\x30\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 16), 2000},
      {"opcode 2008 is none", kAfInet, kStream, 40000, 9000,
       std::string("\x30\0\0\0\0\0\0\0\0\0\0\0\xd8\x07\0\0", 16), 80},
      {"opcode needs sixteen bytes", kAfInet, kStream, 40000, 9000, kMongoQuery.substr(0, 15), 80},
  };
  // Both ends belong to the range, and either port of the socket may match: local 8080 and remote
  // 8000 get 16000, while the pair 8081 and 7999 gets 80. The statsd port 8125 lies outside, so
  // its rows test their own rule.
  consumer_.fullcapture_port_range_start = 8000;
  consumer_.fullcapture_port_range_end = 8080;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    socket(c.family, c.type, c.local, c.remote);
    EXPECT_EQ(snaplen(c.data), c.want);
  }
  EXPECT_EQ(socks_.references(), 0) << "every lookup's reference dropped";
}

TEST_F(SnaplenTest, ProtocolLengthsOnlyRaise) {
  // The result is the larger of the consumer's snaplen and the protocol's length. With 5000
  // neither HTTP's 2000 nor DNS's 512 shows; with 300 the DNS socket, still installed from the
  // step before, raises it to 512.
  consumer_.snaplen = 5000;
  tcp(40000, 80);
  EXPECT_EQ(snaplen(kGet), 5000u);
  socket(kAfInet, kDgram, 40000, 53);
  EXPECT_EQ(snaplen(kPlain), 5000u);
  consumer_.snaplen = 300;
  EXPECT_EQ(snaplen(kPlain), 512u);
}

TEST_F(SnaplenTest, ConfiguredPorts) {
  struct Case {
    const char* name;
    uint16_t range_start, range_end, statsd;
    uint16_t family, local, remote;
    uint32_t want;
  };
  // A UNIX socket counts as having port 0 on both sides, so a range of 0 to 10 takes it in and one
  // of 1 to 10 does not. An end of 0 turns the range off instead of meaning port 0 alone: the last
  // row has the range 0 to 0 and gets statsd's 2000, not 16000.
  const Case cases[] = {
      {"no range (end 0)", 0, 0, 8125, kAfInet, 40000, 9000, 80},
      {"a range of one port", 9000, 9000, 8125, kAfInet, 40000, 9000, 16000},
      {"a UNIX socket in a range from 0", 0, 10, 8125, kAfUnix, 0, 0, 16000},
      {"a UNIX socket, range from 1", 1, 10, 8125, kAfUnix, 0, 0, 80},
      {"statsd moved to 9125", 0, 0, 9125, kAfInet, 40000, 9125, 2000},
      {"the default statsd port after the move", 0, 0, 9125, kAfInet, 40000, 8125, 80},
      {"statsd port 0 matches a UNIX socket", 0, 0, 0, kAfUnix, 0, 0, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    consumer_.fullcapture_port_range_start = c.range_start;
    consumer_.fullcapture_port_range_end = c.range_end;
    consumer_.statsd_port = c.statsd;
    // The statsd rows use a stream socket too and still expect 2000: that rule goes by the port
    // and not by the socket type.
    socket(c.family, kStream, c.local, c.remote);
    EXPECT_EQ(snaplen(kPlain), c.want);
  }
}

// A request through a pipe or a file is not judged: only sockets are.
TEST_F(SnaplenTest, NoSocketBehindTheDescriptor) {
  sim::Task other{4200, "other"};
  struct Case {
    const char* name;
    std::function<void()> setup;
    int32_t fd;
  };
  const Case cases[] = {
      {"descriptor -1 is not looked up", [] {}, -1},
      {"no such descriptor", [] {}, kSock},
      {"a file that is no socket", [&] { sim::install_non_socket(task_, kSock); }, kSock},
      {"a socket without its sock",
       [&] { socks_.install(task_, kSock, kAfInet, kDgram, 40000, 53).detach_record(); }, kSock},
      {"another task's socket",
       [&] { socks_.install(other, kSock, kAfInet, kDgram, 40000, 53); }, kSock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the slot so that a socket left by the previous case cannot answer the lookup. The
    // last case depends on this, as its socket belongs to the other task and kSock of task_ must
    // hold nothing.
    sim::remove_descriptor(task_, kSock);
    c.setup();
    args_.fd = c.fd;
    // On a socket this request would earn 2000 bytes, so 80 shows that no rule was applied.
    EXPECT_EQ(snaplen(kGet), 80u) << "the content rules are for sockets only";
    EXPECT_EQ(socks_.references(), 0);
  }
}

// An unconnected IP socket is judged by the address the call names:
// argument 4 of sendto and recvfrom, the header's name of sendmsg and
// recvmsg.
TEST_F(SnaplenTest, UnconnectedSocketTakesTheCallsAddress) {
  auto& mem = task_.memory();
  const uint64_t sin = kUser, sin6 = kUser + 64, hdr = kUser + 128, hdr_noname = kUser + 256;
  const uint64_t edge = kUser + 2 * kPage - 8;  // an address cut by the unmapped page
  // sockaddr_in to port 5432 (network order at offset 2), sockaddr_in6 to 53.
  mem.write(sin, std::string("\x02\x00\x15\x38\x7f\x00\x00\x01", 8) + std::string(8, '\0'));
  // A sockaddr_in6 is 28 bytes: family 10 in host order, the port in network order (00 35 is 53),
  // and 24 bytes that are left zero here.
  mem.write(sin6, std::string("\x0a\x00\x00\x35", 4) + std::string(24, '\0'));
  // Only the first 8 of the 16 bytes of this sockaddr_in are mapped. They already hold port 53,
  // which would earn 512 if a partly copied address were used; the case expects 80.
  mem.write(edge, std::string("\x02\x00\x00\x35\x7f\x00\x00\x01", 8));
  // A 64-bit user msghdr is 56 bytes and begins with the pointer to the name. The other fields,
  // the name's length among them, stay zero, and the cases still expect the address to be found
  // through the pointer.
  auto msghdr = [&](uint64_t at, uint64_t name) {
    std::string h(56, '\0');
    std::memcpy(h.data(), &name, 8);
    mem.write(at, h);
  };
  msghdr(hdr, sin);
  msghdr(hdr_noname, 0);
  const std::string pg_query("Q\0\0\0\x10select", 11);

  struct Case {
    const char* name;
    uint32_t type;
    uint16_t family;
    uint16_t remote;  // of the socket itself
    std::array<uint64_t, 6> call_args;
    std::string data;
    uint32_t want;
  };
  const Case cases[] = {
      {"sendto to PostgreSQL", PPME_SENDTO_X, kAfInet, 0, {kSock, 0, 0, 0, sin, 16}, pg_query,
       2000},
      {"recvfrom from PostgreSQL", PPME_RECVFROM_X, kAfInet, 0, {kSock, 0, 0, 0, sin, 16},
       pg_query, 2000},
      {"sendto an IPv6 DNS server", PPME_SENDTO_X, kAfInet6, 0, {kSock, 0, 0, 0, sin6, 28},
       kPlain, 512},
      {"sendto without an address", PPME_SENDTO_X, kAfInet, 0, {kSock, 0, 0, 0, 0, 0}, pg_query,
       80},
      {"sendto an unreadable address", PPME_SENDTO_X, kAfInet, 0,
       {kSock, 0, 0, 0, kUser + 16 * kPage, 16}, kPlain, 80},
      {"a sockaddr_in cut by the page end", PPME_SENDTO_X, kAfInet, 0, {kSock, 0, 0, 0, edge, 16},
       kPlain, 80},
      {"a connected socket keeps its own port", PPME_SENDTO_X, kAfInet, 9000,
       {kSock, 0, 0, 0, sin, 16}, pg_query, 80},
      {"sendmsg to PostgreSQL", PPME_SENDMSG_X, kAfInet, 0, {kSock, hdr, 0}, pg_query, 2000},
      {"recvmsg from PostgreSQL", PPME_RECVMSG_X, kAfInet, 0, {kSock, hdr, 0}, pg_query, 2000},
      {"sendmsg without a name", PPME_SENDMSG_X, kAfInet, 0, {kSock, hdr_noname, 0}, pg_query, 80},
      {"sendmsg with an unreadable header", PPME_SENDMSG_X, kAfInet, 0,
       {kSock, kUser + 16 * kPage, 0}, pg_query, 80},
      {"a write names no address", PPME_WRITE_X, kAfInet, 0, {kSock, sin, 16}, pg_query, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    socket(c.family, kDgram, 40000, c.remote);
    // args_.regs points into hit, so hit has to live until snaplen() has returned; each case
    // builds a fresh one with its own call arguments.
    rec::SyscallHit hit = rec::SyscallHit::exit(0, 16, c.call_args);
    args_.regs = &hit.regs;
    args_.event_type = c.type;
    // Clearing the log first ties any line found below to this case. An address or header that
    // cannot be read has to end quietly in the plain snaplen, without a message.
    sim::clear_log();
    EXPECT_EQ(snaplen(c.data), c.want);
    EXPECT_TRUE(sim::log_lines().empty()) << sim::log_text();
  }
}

// Through the control commands, the read filler and the encoder: a user
// buffer longer than 16 bytes is judged by its first 16.
class DynamicCapture : public ::testing::Test {
 protected:
  static constexpr uint64_t kBuf = 0x40000000;

  void SetUp() override {
    rec::set_ring_size(1u << 16);
    ASSERT_EQ(dpi_lookahead_init(), 0);  // as the module's load does
    // Probe context reads user memory with page faults disabled, only.
    sim::require_pagefault_disabled_reads(true);
    actor_.memory().map(kBuf, 16 * kPage);
    cap_ = std::make_unique<rec::Capture>(owner_);
    cap_->enable_tracepoints({TP_SYS_EXIT});
    cap_->enable_syscalls(
        {kernel_nr::read, kernel_nr::write, kernel_nr::writev, kernel_nr::process_vm_readv});
  }
  void TearDown() override { cap_.reset(); }

  // A read of data.size() bytes into kBuf on descriptor kSock: the bytes
  // the record's data parameter carries.
  std::string read_event(const std::string& data) {
    actor_.memory().write(kBuf, data);
    // The call asks for 100 bytes more than it returns. The record has to be bounded by the return
    // value: for 300 bytes of data the count argument is 400, yet only the 300 may appear.
    rec::SyscallHit hit = rec::SyscallHit::exit(kernel_nr::read, int64_t(data.size()),
                                                {kSock, kBuf, data.size() + 100});
    EXPECT_EQ(rec::offer(cap_->consumer(), PPME_READ_X, UF_USED, 1000, hit.data(), TP_SYS_EXIT),
              1)
        << sim::log_text();
    std::vector<rec::Record> recs = cap_->drain(0);
    // The helper returns a string, and the ASSERT macros work only in functions that return void,
    // so a wrong count is reported with ADD_FAILURE and an empty result.
    if (recs.size() != 1) {
      ADD_FAILURE() << recs.size() << " records";
      return {};
    }
    std::vector<uint8_t> p = recs[0].param(1);
    return std::string(p.begin(), p.end());
  }

  // The data parameter (index data) of one exit of type with this frame.
  std::string data_of(uint32_t type, long nr, int64_t ret, std::array<uint64_t, 6> args,
                      unsigned data) {
    // Unlike read_event, this writes nothing to user memory: the caller places the buffers and the
    // iovec first. The index of the data parameter differs by event, 1 for writev and 2 for
    // process_vm_readv here.
    rec::SyscallHit hit = rec::SyscallHit::exit(nr, ret, args);
    EXPECT_EQ(rec::offer(cap_->consumer(), type, UF_USED, 1000, hit.data(), TP_SYS_EXIT), 1)
        << sim::log_text();
    std::vector<rec::Record> recs = cap_->drain(0);
    if (recs.size() != 1) {
      ADD_FAILURE() << recs.size() << " records";
      return {};
    }
    std::vector<uint8_t> p = recs[0].param(data);
    return std::string(p.begin(), p.end());
  }

  sim::Task owner_{2000, "capture"};
  sim::Task actor_{3000, "actor"};
  // The actor is the current task, so the descriptors and user memory of the events are its own
  // and not those of the capturing task.
  sim::ScopedTask as_actor_{actor_};
  Sockets socks_;
  std::unique_ptr<rec::Capture> cap_;
};

std::string request(size_t n) {
  // The header lines take 41 bytes and the rest is filled with x; a smaller n cuts them short. The
  // text depends on n only in its length, so request(2000) is exactly the first 2000 bytes of
  // request(2500), as the test below relies on.
  std::string s = "GET /index.html HTTP/1.1\r\nHost: example\r\n";
  while (s.size() < n) s += 'x';
  return s.substr(0, n);
}

TEST_F(DynamicCapture, ControlCommandsSteerTheLength) {
  socks_.install(actor_, kSock, kAfInet, kStream, 40000, 80);
  const std::string req = request(300);
  EXPECT_EQ(read_event(req), req.substr(0, 80)) << "dynamic snapshot length is off by default";

  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN), 0);
  EXPECT_EQ(read_event(req), req) << "a request earns 2000 bytes";
  EXPECT_EQ(read_event(request(2500)), request(2000));
  std::string plain(300, 'p');
  EXPECT_EQ(read_event(plain), plain.substr(0, 80));

  // Port 9125 means nothing until the command below moves the statsd port there. After that the
  // same plain 300 bytes fit within 2000 and are recorded whole.
  socks_.install(actor_, kSock, kAfInet, kStream, 40000, 9125);
  EXPECT_EQ(read_event(plain), plain.substr(0, 80));
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_SET_STATSD_PORT, 9125), 0);
  EXPECT_EQ(read_event(plain), plain);

  socks_.install(actor_, kSock, kAfInet, kStream, 8080, 50000);
  std::string big(20000, 'b');
  EXPECT_EQ(read_event(big), big.substr(0, 80));
  // The argument packs the range into one word, the start in the low 16 bits and the end in the
  // high 16: 8000 and 8080 make 0x1f901f40. The socket's local port 8080 is the end of the range
  // and still counts.
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 8000 | (8080u << 16)), 0);
  EXPECT_EQ(read_event(big), big.substr(0, 16000));

  // The port range stays set, but with the dynamic length off it no longer has any effect, and the
  // same read falls back to 80 bytes.
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN), 0);
  EXPECT_EQ(read_event(big), big.substr(0, 80));
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_SET_SNAPLEN, 0), 0);
  // A snaplen of 0 empties the data parameter but does not drop the event: read_event still
  // insists on exactly one record.
  EXPECT_EQ(read_event(big), "");
  EXPECT_EQ(socks_.references(), 0);
}

// Vector data is gathered into the kernel first and judged whole. The
// process_vm calls name a process, not a descriptor: a socket of the caller
// with that number does not count.
TEST_F(DynamicCapture, VectorData) {
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN), 0);
  socks_.install(actor_, kSock, kAfInet, kStream, 40000, 80);
  const std::string req = request(300);
  actor_.memory().write(kBuf, req);
  const uint64_t iov = kBuf + 8 * kPage;
  // This is one struct iovec as a 64-bit process lays it out, base then length. It sits eight
  // pages above the data, so the two do not overlap.
  uint64_t entry[2] = {kBuf, req.size()};
  actor_.memory().write(iov, entry, sizeof entry);
  EXPECT_EQ(data_of(PPME_WRITEV_X, kernel_nr::writev, 300, {kSock, iov, 1}, 1), req);
  // The same iovec serves as the local and the remote vector, and the first argument is a process
  // id that happens to equal kSock. The gathered bytes are the same request that earned 300 above,
  // so the 80 comes from having no descriptor to judge by.
  EXPECT_EQ(data_of(PPME_PROCESS_VM_READV_X, kernel_nr::process_vm_readv, 300,
                    {kSock, iov, 1, iov, 1}, 2),
            req.substr(0, 80));
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN), 0);
  EXPECT_EQ(data_of(PPME_WRITEV_X, kernel_nr::writev, 300, {kSock, iov, 1}, 1), req.substr(0, 80));
}

TEST_F(DynamicCapture, ShortBuffersAreNeverJudged) {
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN), 0);
  // With a snaplen of 8, below the 16 bytes needed for judging, the two limits can be told apart:
  // 16 bytes are recorded whole although they exceed the snaplen, while 17 are cut to 8.
  ASSERT_EQ(cap_->ioctl(PPM_IOCTL_SET_SNAPLEN, 8), 0);
  socks_.install(actor_, kSock, kAfInet, kStream, 40000, 80);
  // The lookup counter only has meaning as a difference here: it must not move for the 16-byte
  // read and must rise by one for each of the two longer reads.
  uint64_t before = sim::socket_lookups();
  EXPECT_EQ(read_event("sixteen bytes!!!"), "sixteen bytes!!!") << "16 bytes go whole";
  EXPECT_EQ(sim::socket_lookups(), before);
  EXPECT_EQ(read_event("seventeen bytes!!"), "seventee");
  EXPECT_EQ(read_event("seventeen bytes!!").size(), 8u);
  EXPECT_EQ(sim::socket_lookups(), before + 2);
}

}  // namespace
