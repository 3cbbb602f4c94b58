// SPDX-License-Identifier: GPL-2.0-only OR MIT
// Socket addresses, connection tuples, the vector walk and socket options,
// and the socket fillers through the recorder, over the stand-in's sockets
// and hostile user memory.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_net.h"
#include "sim_proc.h"
#include "support/filled_params.h"
#include "support/filler_env.h"
#include "support/kernel_nr.h"

extern "C" {
#include <linux/in.h>
#include <linux/in6.h>
#include <linux/un.h>

#include "capture/consumer.h"
#include "fillers/filler.h"
#include "fillers/fillers.h"
#include "fillers/iovec.h"
#include "fillers/sockaddr.h"
#include "uapi/morix_routing.h"
}

namespace {

using Bytes = std::vector<uint8_t>;
using filltest::kPage;

// Takes the view's own length, so NULs inside it are kept and none is added at the end.
// Expectations that need a closing NUL append {0} themselves.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A bytes parameter of a record as text.
std::string r_bytes(const rec::Record& r, uint32_t i) {
  Bytes b = r.param(i);
  return std::string(b.begin(), b.end());
}

// Joins the parts in order. A braced part such as {2} is one byte of value 2, while Bytes(12, 0)
// in parentheses is twelve zero bytes; swapping the two forms silently changes an expectation.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Low byte first by shifting, whatever the host's byte order: 41234 is 0xa112 and gives 0x12,
// 0xa1.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// Copies the value as the host holds it, so the result is low byte first only on a little-endian
// host, unlike le16 above.
Bytes le64(uint64_t v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

sockaddr_in in4(const char (&a)[5], uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(port);
  std::memcpy(&s.sin_addr, a, 4);
  return s;
}

// Builds fd00::last. Flow information and scope are set to non-zero values so that either of them
// leaking into a packed address or a tuple would change the bytes compared.
sockaddr_in6 in6(uint8_t last, uint16_t port) {
  sockaddr_in6 s{};
  s.sin6_family = AF_INET6;
  s.sin6_port = htons(port);
  s.sin6_addr.s6_addr[0] = 0xfd;
  s.sin6_addr.s6_addr[15] = last;
  s.sin6_flowinfo = 0x12345678;
  s.sin6_scope_id = 7;
  return s;
}

// A UNIX address of the given path bytes (a leading NUL for abstract ones),
// and its length as a caller passes it.
struct UnixName {
  sockaddr_un sun{};
  int len = 0;
};
// The path must fit sun_path, 108 bytes, as nothing here checks it. A path of exactly 108 bytes
// leaves no NUL behind it, which is how the cut to 107 is tested.
UnixName un(std::string_view path) {
  UnixName n;
  n.sun.sun_family = AF_UNIX;
  std::memcpy(n.sun.sun_path, path.data(), path.size());
  // The 2 is the size of the family field, and no closing NUL is counted: "/run/x.sock" has 11
  // characters and gives 13.
  n.len = int(2 + path.size());
  return n;
}

// Leaves out the literal's closing NUL, the fifth element of the array.
Bytes v4_bytes(const char (&a)[5]) { return Bytes(a, a + 4); }
// The 16 address bytes that in6(last, ...) stores, without port, flow information or scope.
Bytes v6_bytes(uint8_t last) {
  Bytes b(16, 0);
  b[0] = 0xfd;
  b[15] = last;
  return b;
}

// ---- packed addresses ------------------------------------------------------

// What the caller hands in, copied the way the fillers do.
struct Copied {
  // Room for the longest address accepted, 128 bytes, whatever type the constructor is given.
  sockaddr_storage area{};
  int len = 0;
  template <class T>
  Copied(const T& addr, int n = sizeof(T)) : len(n) {
    // When n is larger than the structure given, the bytes between the two keep 0x5a, as if the
    // caller had left rubbish there. Bytes from n on are cleared below. With a 16-byte sockaddr
    // and n = 128 nothing is cleared and bytes 16 to 127 stay 0x5a until the test overwrites them.
    std::memset(&area, 0x5a, sizeof(area));  // addr_to_kernel clears it
    std::memcpy(&area, &addr, std::min<size_t>(sizeof(addr), sizeof(area)));
    // Clearing from n on is what makes a short length cut a path: for "/tmp/abcdef" with n = 6,
    // the family and "/tmp" stay and "/abcdef" becomes zeros. At n = 128 there is nothing left to
    // clear.
    if (size_t(n) < sizeof(area))
      std::memset(reinterpret_cast<char*>(&area) + n, 0, sizeof(area) - n);
  }
};

// Takes its argument by value, so whatever pack_addr writes into the storage stays in this copy
// and the test's own address is unchanged.
Bytes packed(Copied c) {
  char out[PACKED_ADDR_MAX + 8];
  // The fill makes a byte that is counted in the result but was never written show up as 0x77,
  // where a zeroed buffer could match by chance. The 8 extra bytes keep a small overrun inside the
  // array.
  std::memset(out, 0x77, sizeof(out));
  uint16_t n = pack_addr(&c.area, c.len, out);
  EXPECT_LE(n, PACKED_ADDR_MAX);
  return Bytes(out, out + n);
}

// Pins the packed form for each family: one family byte, then 4 address bytes and the port (7
// bytes in all) for IPv4, 16 and the port (19 bytes) for IPv6, or the path and a NUL for UNIX. A
// family without an encoding gives length 0, not a lone family byte.
TEST(PackAddr, LayoutByFamily) {
  const std::string p108(108, 'p');
  struct Case {
    const char* name;
    Copied in;
    Bytes want;
  };
  // The lengths of the UNIX cases include the 2 family bytes: 6 for the abstract name is the
  // leading NUL and "abc", and 110 is the full 108-byte path. An unnamed address still packs to
  // two bytes, the family and an empty path, so it differs from a family with no encoding.
  const Case cases[] = {
      {"IPv4: address as held, port in host order", Copied(in4("\x0a\x00\x00\x01", 80)),
       cat({{2}, v4_bytes("\x0a\x00\x00\x01"), {0x50, 0x00}})},
      {"IPv6 drops flow information and scope", Copied(in6(1, 53)),
       cat({{10}, v6_bytes(1), le16(53)})},
      {"UNIX path", Copied(un("/run/x.sock").sun, un("/run/x.sock").len),
       cat({{1}, bytes("/run/x.sock"), {0}})},
      {"abstract name loses its leading NUL", Copied(un(std::string_view("\0abc", 4)).sun, 6),
       cat({{1}, bytes("abc"), {0}})},
      {"UNIX path of 108 characters is cut to 107", Copied(un(p108).sun, 110),
       cat({{1}, bytes(p108.substr(0, 107)), {0}})},
      {"UNIX path cut at the caller's length", Copied(un("/tmp/abcdef").sun, 2 + 4),
       cat({{1}, bytes("/tmp"), {0}})},
      {"unnamed UNIX address", Copied(un("").sun, 2), {1, 0}},
      {"netlink has no encoding", Copied(sockaddr{16, {}}), {}},
      {"unspecified family", Copied(sockaddr{0, {}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(packed(c.in), c.want);
  }
}

TEST(PackAddr, FullStorageIsCutAtItsLastByte) {
  // A caller's 128 bytes of non-NUL path: byte 127 becomes the NUL.
  Copied c(sockaddr{AF_UNIX, {}}, 128);
  // Fills bytes 2 to 127, so the storage holds no NUL at all after the family and a search for the
  // end of the path has nothing to stop it but the limit.
  std::memset(reinterpret_cast<char*>(&c.area) + 2, 'q', 126);
  EXPECT_EQ(packed(c), cat({{1}, bytes(std::string(107, 'q')), {0}}));
  Copied abstract(sockaddr{AF_UNIX, {}}, 128);
  // Starts one byte later, so byte 2 keeps its zero and the name is abstract. That NUL counts
  // towards the 107 path bytes kept but is not packed, which leaves 106 letters.
  std::memset(reinterpret_cast<char*>(&abstract.area) + 3, 'r', 125);
  EXPECT_EQ(packed(abstract), cat({{1}, bytes(std::string(106, 'r')), {0}}));
}

class UserMemory : public ::testing::Test {
 protected:
  static constexpr uint64_t kUser = 0x30000000;  // one page, then a hole
  // Maps a single page. Addresses from kUser + kPage on stay unmapped unless a test maps them, so
  // a copy that runs over the end faults.
  void SetUp() override { task_.memory().map(kUser, kPage); }
  // Declared before as_, which is built from it and is destroyed first.
  sim::Task task_{3100, "sock-user"};
  sim::ScopedTask as_{task_};
};

TEST_F(UserMemory, AddrToKernelLengthsAndFaults) {
  const sockaddr_in sin = in4("\x7f\x00\x00\x01", 8080);
  task_.memory().write(kUser, &sin, sizeof(sin));
  // The last 16 bytes of the page: a copy of 16 ends on its last byte, a copy of 17 touches the
  // hole.
  const uint64_t at_end = kUser + kPage - 16;
  task_.memory().write(at_end, &sin, 16);
  struct Case {
    const char* name;
    uint64_t addr;
    int len;
    int res;
    size_t copied;  // bytes that must equal the caller's
  };
  // The refused lengths, 129 and -1, use an address that is itself readable, so -EINVAL can only
  // come from the length check. A length of 0 succeeds and must leave the whole storage zero.
  const Case cases[] = {
      {"whole address", kUser, 16, 0, 16},
      {"shorter than the structure", kUser, 8, 0, 8},
      {"nothing to copy", kUser, 0, 0, 0},
      {"ends on the last mapped byte", at_end, 16, 0, 16},
      {"runs into the unmapped page", at_end, 17, -EFAULT, 0},
      {"longer than the storage", kUser, 129, -EINVAL, 0},
      {"negative length", kUser, -1, -EINVAL, 0},
      {"unmapped", kUser + 4 * kPage, 16, -EFAULT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockaddr_storage area;
    // Starts the storage dirty, so the zeros found past the caller's length must have been put
    // there by addr_to_kernel.
    std::memset(&area, 0x5a, sizeof(area));
    EXPECT_EQ(addr_to_kernel(sim::user_ptr(c.addr), c.len, &area), c.res);
    const auto* raw = reinterpret_cast<const uint8_t*>(&area);
    // What the storage holds after a failure is not checked, so these tests promise nothing about
    // it.
    if (c.res == 0) {
      EXPECT_EQ(std::memcmp(raw, &sin, c.copied), 0);
      // Stops at the first wrong byte instead of reporting up to 128 of them.
      for (size_t i = c.copied; i < sizeof(area); i++)
        ASSERT_EQ(raw[i], 0) << "byte " << i << " past the caller's length";
    }
  }
}

// ---- tuples ------------------------------------------------------------------

class Tuples : public UserMemory {
 protected:
  // The tuple of descriptor fd; checks that the socket's reference is back.
  Bytes tuple(int fd, bool inbound, const Copied* caller = nullptr) {
    char out[PACKED_TUPLE_MAX + 8];
    std::memset(out, 0x77, sizeof(out));
    // Without a caller's address a null pointer is passed, yet the length is still that of a plain
    // sockaddr, 16. The tuple must then come from the socket alone, whatever the length says.
    Copied c = caller ? *caller : Copied(sockaddr{});
    uint16_t n = fd_to_socktuple(fd, caller ? &c.area : nullptr, c.len, inbound, out);
    EXPECT_LE(n, PACKED_TUPLE_MAX);
    // Runs after each tuple, including those that end early with nothing packed. Only the three
    // sockets of the fixture are covered; a test with a socket of its own has to check that one
    // itself.
    for (sim::Socket* s : {&a_, &b_, &c6_}) EXPECT_EQ(s->file_references(), 0);
    return Bytes(out, out + n);
  }

  // Sets the fields a tuple is read from. Addresses are copied as raw network-order bytes and both
  // ports are stored in network order. The state matters as much as the remote end: tests change
  // it alone to make the same addresses count as not connected.
  void connect_v4(sim::Socket& s, const char (&local)[5], uint16_t lport, const char (&remote)[5],
                  uint16_t rport) {
    std::memcpy(&s.sk()->sk_rcv_saddr, local, 4);
    s.inet()->inet_sport = htons(lport);
    std::memcpy(&s.sk()->sk_daddr, remote, 4);
    s.sk()->sk_dport = htons(rport);
    s.sk()->sk_state = TCP_ESTABLISHED;
  }

  sim::Socket a_{AF_INET};
  sim::Socket b_{AF_UNIX};
  sim::Socket c6_{AF_INET6};
};

// The sending end comes first: local then remote for outbound, remote then local for inbound. A
// caller's address stands in for the remote end on a send, even on a connected socket, but on a
// receive only when the socket has no remote end of its own.
TEST_F(Tuples, Ipv4ByDirectionAndCallerAddress) {
  sim::install_socket(task_, 5, a_);
  connect_v4(a_, "\x0a\x00\x00\x01", 41234, "\x0a\x00\x00\x02", 8080);
  const Bytes local = cat({v4_bytes("\x0a\x00\x00\x01"), le16(41234)});
  const Bytes remote = cat({v4_bytes("\x0a\x00\x00\x02"), le16(8080)});
  const Copied caller(in4("\xc0\xa8\x00\x09", 53));
  const Bytes from_caller = cat({v4_bytes("\xc0\xa8\x00\x09"), le16(53)});

  EXPECT_EQ(tuple(5, false), cat({{2}, local, remote}));
  EXPECT_EQ(tuple(5, true), cat({{2}, remote, local}));
  EXPECT_EQ(tuple(5, false, &caller), cat({{2}, local, from_caller}));
  // A connected socket received from its remote end, whatever the caller says.
  EXPECT_EQ(tuple(5, true, &caller), cat({{2}, remote, local}));

  // Unconnected: no remote end; a receive takes the caller's sender.
  a_.sk()->sk_dport = 0;
  // With the remote port cleared as well, the socket has no peer, though sk_daddr still holds
  // 10.0.0.2. That leftover address must not show up in the tuples below.
  a_.sk()->sk_state = TCP_CLOSE;
  EXPECT_EQ(tuple(5, true, &caller), cat({{2}, from_caller, local}));
  // Twelve zero bytes are two ends of 4 address bytes and 2 port bytes. For IPv4 the local end is
  // dropped too when there is no remote end and no caller's address.
  EXPECT_EQ(tuple(5, false), cat({{2}, Bytes(12, 0)}));
  // A connection under way has no remote end for the name query either.
  a_.sk()->sk_dport = htons(8080);
  // Address and port of the remote end are now both set, so the state alone decides that the tuple
  // is empty.
  a_.sk()->sk_state = TCP_SYN_SENT;
  EXPECT_EQ(tuple(5, false), cat({{2}, Bytes(12, 0)}));
  // The caller's address is used although the connection is not up yet, and the local end comes
  // back with it.
  EXPECT_EQ(tuple(5, false, &caller), cat({{2}, local, from_caller}));
}

TEST_F(Tuples, Ipv4LocalAddressFallsBackToTheSourceChosen) {
  sim::install_socket(task_, 5, a_);
  connect_v4(a_, "\x00\x00\x00\x00", 999, "\x0a\x00\x00\x02", 80);
  std::memcpy(&a_.inet()->inet_saddr, "\x0a\x00\x00\x07", 4);
  EXPECT_EQ(
      tuple(5, false),
      cat({{2}, v4_bytes("\x0a\x00\x00\x07"), le16(999), v4_bytes("\x0a\x00\x00\x02"), le16(80)}));
}

TEST_F(Tuples, Ipv6KeepsTheLocalHalfWhenUnconnected) {
  sim::install_socket(task_, 6, c6_);
  std::memcpy(&c6_.sk()->sk_v6_rcv_saddr, v6_bytes(1).data(), 16);
  c6_.inet()->inet_sport = htons(53);
  const Bytes local = cat({v6_bytes(1), le16(53)});
  // The missing end is 18 zero bytes, 16 of address and 2 of port, while the local end stays. IPv4
  // zeroes both ends in the same situation, so the two families cannot share one expectation.
  EXPECT_EQ(tuple(6, false), cat({{10}, local, Bytes(18, 0)}));
  EXPECT_EQ(tuple(6, true), cat({{10}, Bytes(18, 0), local}));

  std::memcpy(&c6_.sk()->sk_v6_daddr, v6_bytes(2).data(), 16);
  c6_.sk()->sk_dport = htons(4000);
  c6_.sk()->sk_state = TCP_ESTABLISHED;
  const Bytes remote = cat({v6_bytes(2), le16(4000)});
  EXPECT_EQ(tuple(6, false), cat({{10}, local, remote}));
  const Copied caller(in6(9, 7));
  EXPECT_EQ(tuple(6, true, &caller), cat({{10}, remote, local}));
  // The flow information and scope that in6 sets in the caller's address must not appear here
  // either; the end is 18 bytes, address and port.
  EXPECT_EQ(tuple(6, false, &caller), cat({{10}, local, v6_bytes(9), le16(7)}));
}

// A UNIX tuple is the family byte, two 8-byte identities and a path with its NUL. The identities
// change places with the direction, so both sides of one connection give the same bytes for one
// message: descriptor 7 outbound and descriptor 8 inbound compare equal.
TEST_F(Tuples, UnixIdentitiesAndPaths) {
  sim::Socket server{AF_UNIX};
  const UnixName srv = un("/run/x.sock");
  server.bind_unix(&srv.sun, srv.len);
  // Each socket gets its own link to the other: the tuple of descriptor 7 follows the link of b_,
  // that of descriptor 8 the link of the server.
  b_.set_peer(&server);
  server.set_peer(&b_);
  sim::install_socket(task_, 7, b_);
  sim::install_socket(task_, 8, server);
  const uint64_t me = sock_identity(b_.sk()), them = sock_identity(server.sk());

  // Outbound: the peer first, and the peer's path.
  EXPECT_EQ(tuple(7, false), cat({{1}, le64(them), le64(me), bytes("/run/x.sock"), {0}}));
  // Inbound: this socket first, and its own (empty) name.
  EXPECT_EQ(tuple(7, true), cat({{1}, le64(me), le64(them), {0}}));
  // The server's side of the same connection pairs with it.
  EXPECT_EQ(tuple(8, true), cat({{1}, le64(them), le64(me), bytes("/run/x.sock"), {0}}));

  // Unconnected datagram socket sending to a named address.
  b_.set_peer(nullptr);
  const UnixName dst = un("/tmp/dgram");
  const Copied caller(dst.sun, dst.len);
  // With no peer the first identity is 0, and the path comes from the destination passed in the
  // call.
  EXPECT_EQ(tuple(7, false, &caller), cat({{1}, le64(0), le64(me), bytes("/tmp/dgram"), {0}}));
  // A receive never names its sender's path from the caller's buffer.
  EXPECT_EQ(tuple(7, true, &caller), cat({{1}, le64(me), le64(0), {0}}));
}

TEST_F(Tuples, UnixAbstractPeerWithoutTheStateLock) {
  sim::Socket server{AF_UNIX};
  const UnixName abs = un(std::string_view("\0abc", 4));
  server.bind_unix(&abs.sun, abs.len);
  b_.set_peer(&server);
  sim::install_socket(task_, 7, b_);
  const uint64_t me = sock_identity(b_.sk()), them = sock_identity(server.sk());
  // Kept as the reference for the tuple taken again below with the lock marked as held.
  Bytes t = tuple(7, false);
  // 1 + 8 + 8 + 3 + 1 = 21. The abstract name's leading NUL is not among them.
  EXPECT_EQ(t.size(), 21u) << "family, two identities, three letters and the NUL";
  EXPECT_EQ(t, cat({{1}, le64(them), le64(me), bytes("abc"), {0}}));

  // The state lock is never taken (it sleeps on PREEMPT_RT): held by
  // another, it changes nothing.
  b_.unx()->lock.locked = 1;
  EXPECT_EQ(tuple(7, false), t);
  // Put back at once, so the next check depends on the unreadable address record and on nothing
  // else.
  b_.unx()->lock.locked = 0;
  // A peer released meanwhile: its address record no longer readable
  // gives no path, and no fault.
  sim::poison_kernel(unix_sk(server.sk())->addr, sizeof(struct unix_address));
  // Only the path is lost. Both identities remain, because the socket records themselves can still
  // be reached, and the path shrinks to its NUL.
  EXPECT_EQ(tuple(7, false), cat({{1}, le64(them), le64(me), {0}}));
  // Lifted by hand so that later reads of the server's address record do not fail.
  sim::unpoison_kernel();
}

TEST_F(Tuples, IdentitiesHideKernelAddresses) {
  sock_identity_init();  // as the module's load does, before any probe
  sim::Socket more[3] = {sim::Socket{AF_UNIX}, sim::Socket{AF_UNIX}, sim::Socket{AF_UNIX}};
  std::set<uint64_t> seen;
  // Compares one socket of the fixture with three that lie side by side in an array, where
  // identities made straight from the addresses would be close together.
  for (sim::Socket* s : {&b_, &more[0], &more[1], &more[2]}) {
    const uint64_t id = sock_identity(s->sk());
    const uint64_t addr = uint64_t(uintptr_t(s->sk()));
    // 0 is kept for the absence of a socket, as the null case at the end shows, so a real socket
    // must never get it.
    EXPECT_NE(id, 0u);
    // Asked twice for the same socket, the answer must agree; otherwise the two ends of a
    // connection could not be matched between records.
    EXPECT_EQ(id, sock_identity(s->sk())) << "stable while loaded";
    EXPECT_NE(id, addr);
    // Neighbouring records must not give neighbouring identities.
    EXPECT_GT(__builtin_popcountll(id ^ addr), 8);
    seen.insert(id);
  }
  // The set drops duplicates, so four members mean that no two of the four sockets share an
  // identity.
  EXPECT_EQ(seen.size(), 4u);
  // This is the 0 that a tuple holds in place of a missing peer.
  EXPECT_EQ(sock_identity(nullptr), 0u);
}

TEST_F(Tuples, NoTupleWithoutAnEncodedSocket) {
  sim::Socket netlink{AF_NETLINK};
  sim::install_socket(task_, 9, netlink);
  sim::install_non_socket(task_, 10);
  // Descriptor 11 is an ordinary IPv4 socket until its internal record is taken away, so the empty
  // tuple is due to the missing record and not to the family.
  sim::install_socket(task_, 11, a_);
  a_.detach_record();
  EXPECT_EQ(tuple(9, false), Bytes{});
  // Checked separately because tuple() looks only at the fixture's own sockets. The reference must
  // come back even though the family ends the work early.
  EXPECT_EQ(netlink.file_references(), 0);
  EXPECT_EQ(tuple(10, false), Bytes{}) << "not a socket";
  EXPECT_EQ(tuple(11, false), Bytes{}) << "no internal record";
  EXPECT_EQ(tuple(12, false), Bytes{}) << "no such descriptor";
  EXPECT_EQ(tuple(-1, true), Bytes{});
}

// ---- the vector walk and socket options ------------------------------------------

// A record of readv exit (res, size, data, fd) under construction, with the
// walk's scratch page and the registers of the call.
class Walk : public UserMemory {
 protected:
  static constexpr uint64_t kBufs = kUser + 0x100000;  // 4 pages of buffers, then a hole

  void SetUp() override {
    UserMemory::SetUp();
    task_.memory().map(kBufs, 4 * kPage);
    // Far above one page, so in most walks the page or the call's result is the limit and not the
    // snapshot length.
    consumer_.snaplen = 65000;
    regs_.orig_x0 = 0xffffffff00000009ull;  // descriptor 9, high bits set
    // Each test begins with a record ready at its size parameter. Tests that need several walks or
    // another amount of room call start again.
    start(4096);
  }

  // Starts a record of type with room bytes for its parameters, the first
  // `before` of them empty.
  void start(uint32_t type, uint32_t room, uint32_t before) {
    // Neither the record nor the scratch page starts as zeros: the 0xee and 0xcc fills make bytes
    // that were never written visible. The previous record's contents are discarded.
    mem_.assign(EVENT_HEADER_LEN + room, '\xee');
    scratch_.assign(kPage, '\xcc');
    args_ = {};
    args_.regs = &regs_;
    args_.scratch_page = scratch_.data();
    // An impossible descriptor, so a test that finds 9 here knows that the walk put it there.
    args_.fd = -1;
    // The parameters begin after the event header, so room counts only the table of 2-byte lengths
    // and the values behind it. The number of parameters comes from the event table and fixes the
    // size of that length table.
    filler_args_start(&args_, &consumer_.settings, mem_.data() + EVENT_HEADER_LEN, room, type,
                      g_event_info[type].nparams);
    // Pushing empty parameters moves curarg to the one under test without adding value bytes,
    // which is why size_param can read its value straight after the length table.
    for (uint32_t i = 0; i < before; i++) ASSERT_EQ(push_empty_param(&args_), FILL_OK);
  }
  // A readv exit at its size parameter, res before it.
  void start(uint32_t room) { start(PPME_READV_X, room, 1); }

  // Writes vectors of the given lengths (buffers filled with 'a', 'b', ...)
  // and returns the array's user address.
  uint64_t vectors(const std::vector<uint64_t>& lens) {
    // Buffers lie one after the other from kBufs: lengths {4, 4, 100} put "aaaa" at offset 0,
    // "bbbb" at 4 and a hundred 'c' at 8. The array must fit the single page at kUser, which 255
    // entries of 16 bytes do with 16 bytes to spare.
    std::vector<user_iov> iov;
    uint64_t at = kBufs;
    char fill = 'a';
    for (uint64_t len : lens) {
      iov.push_back({at, len});
      // An empty vector has nothing to write, and one past the four mapped pages cannot be
      // written. Both still get their entry in the array, and both still use up a letter.
      if (len && at + len <= kBufs + 4 * kPage) task_.memory().write(at, std::string(len, fill));
      at += len;
      fill++;
    }
    task_.memory().write(kUser, iov.data(), iov.size() * sizeof(user_iov));
    return kUser;
  }

  uint16_t len_of(uint32_t i) const { return filled::len_of(args_, i); }
  std::string data_of(uint32_t i) const { return filled::data_of(args_, i); }
  uint32_t size_param() const {
    uint32_t v;
    // Skips the length table, 2 bytes for each parameter, and reads the first value. That is the
    // size only while the parameters before it are empty, and only after the walk has appended it.
    std::memcpy(&v, args_.buffer + 2 * args_.nargs, 4);
    return v;
  }

  capture_consumer consumer_{};
  pt_regs regs_{};
  filler_args args_{};
  std::vector<char> mem_, scratch_;
};

// Without IOV_WRITE_MODE the walk is that of a read, whose limit argument is the number of bytes
// the call moved.
constexpr unsigned kBoth = IOV_WANT_SIZE | IOV_WANT_DATA;

// The vectors offer 108 bytes but the call returned 10, so both size and data stop there: 4 + 4 +
// 2. Bytes beyond that were not written by the call and must not be recorded as if they had been.
TEST_F(Walk, ReadIsCutToWhatTheCallMoved) {
  uint64_t iov = vectors({4, 4, 100});
  ASSERT_EQ(parse_readv_writev_bufs(&args_, iov, 3, 10, kBoth), FILL_OK);
  // Started at 1, so the size and the data were both appended.
  EXPECT_EQ(args_.curarg, 3u);
  EXPECT_EQ(size_param(), 10u);
  EXPECT_EQ(data_of(2), "aaaabbbbcc");
  EXPECT_EQ(args_.fd, 9) << "the snapshot length looks at the call's descriptor";
  EXPECT_TRUE(args_.apply_snaplen);
}

TEST_F(Walk, WriteGathersWhatFitsTheScratchPage) {
  // Together 6000 bytes, more than the scratch page holds, while the limit of 65000 stays out of
  // the way.
  uint64_t iov = vectors({3000, 3000});
  ASSERT_EQ(parse_readv_writev_bufs(&args_, iov, 2, 65000, kBoth | IOV_WRITE_MODE), FILL_OK);
  EXPECT_EQ(size_param(), 6000u);
  // The vector array takes the first 2 * 16 = 32 bytes of the page and 4095 - 32 = 4063 remain for
  // data: the whole first buffer and 1063 bytes of the second. The size still reports all 6000.
  EXPECT_EQ(data_of(2), std::string(3000, 'a') + std::string(4095 - 32 - 3000, 'b'));
}

TEST_F(Walk, DataIsCutToTheSnapshotLength) {
  consumer_.snaplen = 80;
  uint64_t iov = vectors({50, 50});
  // For a write the limit argument cuts only the data. The size stays at 100, the sum of the
  // vectors, while 50 + 30 bytes are kept.
  ASSERT_EQ(parse_readv_writev_bufs(&args_, iov, 2, 80, kBoth | IOV_WRITE_MODE), FILL_OK);
  EXPECT_EQ(size_param(), 100u);
  EXPECT_EQ(data_of(2), std::string(50, 'a') + std::string(30, 'b'));
}

TEST_F(Walk, EmptyVectorsAreSkipped) {
  // The empty vector in the middle uses up the letter 'b', so "aaccc" shows that the third vector
  // was read from its own buffer and not from a shifted place.
  uint64_t iov = vectors({2, 0, 3});
  ASSERT_EQ(parse_readv_writev_bufs(&args_, iov, 3, 100, kBoth), FILL_OK);
  EXPECT_EQ(size_param(), 5u);
  EXPECT_EQ(data_of(2), "aaccc");
}

TEST_F(Walk, NothingMovedGivesTheTotalAndNoData) {
  struct Case {
    const char* name;
    s64 limit;
    unsigned switches;
    uint32_t size;
  };
  // The vectors offer 10 + 20 = 30 bytes. A failed read reports that total, a read that returned 0
  // reports 0, and a write reports the total even when no data is wanted. Read and write therefore
  // treat a limit of 0 differently.
  const Case cases[] = {
      {"failed read", -14, kBoth, 30},
      {"read of nothing", 0, kBoth, 0},
      {"write with snapshot length 0", 0, kBoth | IOV_WRITE_MODE, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each walk moves curarg on, so each case needs a new record.
    start(4096);
    uint64_t iov = vectors({10, 20});
    ASSERT_EQ(parse_readv_writev_bufs(&args_, iov, 2, c.limit, c.switches), FILL_OK);
    EXPECT_EQ(size_param(), c.size);
    // The data parameter is appended with length 0 and not left out, as curarg below confirms; the
    // parameters after it keep their places.
    EXPECT_EQ(len_of(2), 0);
    EXPECT_EQ(args_.curarg, 3u);
  }
}

// 255 entries fill 4080 of the page's 4095 usable bytes. The data is cut to the remaining 15 while
// the size still counts all 255, so a full array costs data and not the event.
TEST_F(Walk, VectorCountLimit) {
  uint64_t iov = vectors(std::vector<uint64_t>(255, 1));
  ASSERT_EQ(parse_readv_writev_bufs(&args_, iov, 255, 1000, kBoth), FILL_OK);
  EXPECT_EQ(size_param(), 255u);
  EXPECT_EQ(len_of(2), 15) << "4095 - 255 * 16 bytes of data";
}

// A call may pass up to 1024 vectors (the kernel's limit). An array longer
// than the 255 the page takes whole is read in parts: the size is the total
// of every vector, the data what fits beside one part (4095 - 64 * 16
// bytes), and the event is kept. A larger count belongs to a failed call,
// whose walk stops at 1024 vectors.
TEST_F(Walk, LongVectorArraysAreReadInParts) {
  constexpr uint64_t kLong = kUser + 0x200000;
  constexpr uint64_t kLongPages = 32;  // 2048 vectors
  task_.memory().map(kLong, kLongPages * kPage);
  std::string bytes(4 * kPage, 0);
  // Four equal letters for each vector, changing from one vector to the next, so a part read
  // twice, skipped or out of order shows in the data.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char('a' + (i / 4) % 26);
  task_.memory().write(kBufs, bytes);
  std::vector<user_iov> iov(2048);
  // The 1024 buffers of 4 bytes are used in turn, so entry 1024 points where entry 0 does and no
  // entry leads to unmapped memory. A wrong count then shows as a wrong size, not as a fault.
  for (size_t i = 0; i < iov.size(); i++) iov[i] = {kBufs + 4 * (i % 1024), 4};
  task_.memory().write(kLong, iov.data(), iov.size() * sizeof(user_iov));

  // 4095 - 1024 = 3071 bytes: 767 whole vectors and 3 bytes of the next, so the cut falls inside a
  // vector.
  constexpr uint64_t kData = 4095 - 64 * 16;
  struct Case {
    const char* name;
    uint64_t count;
    s64 limit;
    unsigned switches;
    uint32_t size;
    uint64_t data;
  };
  // Sizes are the number of vectors times 4, up to 1024 * 4 = 4096. That is why counts of 2048 and
  // of -1 report the same 4096, and why 256 vectors, one more than the page takes whole, still
  // yield all of their 1024 bytes. The read that moved 100 bytes is cut to 100 in both size and
  // data.
  const Case cases[] = {
      {"256 written", 256, 65000, kBoth | IOV_WRITE_MODE, 1024, 1024},
      {"1024 written", 1024, 65000, kBoth | IOV_WRITE_MODE, 4096, kData},
      {"1024 read, 100 bytes moved", 1024, 100, kBoth, 100, 100},
      {"1024 read, all moved", 1024, 4096, kBoth, 4096, kData},
      {"size only", 1024, 4096, IOV_WANT_SIZE, 4096, 0},
      {"2048, a failed call", 2048, -22, kBoth, 4096, 0},
      {"a count of -1", ~0ull, -22, kBoth, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(4096);
    ASSERT_EQ(parse_readv_writev_bufs(&args_, kLong, c.count, c.limit, c.switches), FILL_OK);
    EXPECT_EQ(size_param(), c.size);
    // When only the size is wanted no data parameter is appended, so there is no length or content
    // to look at.
    if (c.switches & IOV_WANT_DATA) {
      EXPECT_EQ(data_of(2).size(), c.data);
      EXPECT_EQ(data_of(2), bytes.substr(0, c.data));
    }
  }

  // A part past the first that cannot be read: an unreadable array.
  const uint64_t near_end = kLong + kLongPages * kPage - 300 * sizeof(user_iov);
  start(4096);
  // Only 300 entries are readable. Reading 64 at a time, four parts pass (256 entries) and the
  // fifth runs over the end. The size must not have been appended by then, since a partial total
  // would look like a real one.
  EXPECT_EQ(parse_readv_writev_bufs(&args_, near_end, 1024, 100, kBoth), FILL_BAD_USER_MEMORY);
  EXPECT_EQ(args_.curarg, 1u) << "nothing appended";
  // A record without room for the data: the ring is full.
  start(2 * 4 + 4 + 100);
  // The data would take 3071 bytes and the record has 100 left after its length table and the
  // size.
  EXPECT_EQ(parse_readv_writev_bufs(&args_, kLong, 1024, 65000, kBoth | IOV_WRITE_MODE),
            FILL_BUFFER_FULL);
}

TEST_F(Walk, HostileVectors) {
  // The array itself ends at the unmapped page.
  const uint64_t edge = kUser + kPage - sizeof(user_iov);
  // Put in the last 16 bytes of the page: a count of 1 reads exactly to the end, a count of 2
  // needs an entry from the hole.
  user_iov one{kBufs, 8};
  task_.memory().write(kBufs, "12345678");
  task_.memory().write(edge, &one, sizeof(one));
  ASSERT_EQ(parse_readv_writev_bufs(&args_, edge, 1, 8, kBoth), FILL_OK);
  EXPECT_EQ(data_of(2), "12345678");
  start(4096);
  EXPECT_EQ(parse_readv_writev_bufs(&args_, edge, 2, 8, kBoth), FILL_BAD_USER_MEMORY);
  EXPECT_EQ(args_.curarg, 1u) << "an unreadable array appends nothing";

  // An entry whose buffer is unmapped, or runs past the mapped pages.
  for (uint64_t bad_base : {uint64_t(0), kUser + 64 * kPage, kBufs + 4 * kPage - 4}) {
    SCOPED_TRACE(bad_base);
    start(4096);
    // The first entry is good in each round, so the failure comes from the second one after some
    // data has already been gathered. The last base leaves 4 of the 8 bytes readable, and a partly
    // readable buffer counts as unreadable.
    user_iov iov[2] = {{kBufs, 4}, {bad_base, 8}};
    task_.memory().write(kUser, iov, sizeof(iov));
    EXPECT_EQ(parse_readv_writev_bufs(&args_, kUser, 2, 100, kBoth | IOV_WRITE_MODE),
              FILL_BAD_USER_MEMORY);
    EXPECT_EQ(args_.curarg, 2u) << "the size stays, the data is not appended";
    // 4 + 8: the size is added up from the lengths in the array, so it does not need the buffers
    // to be readable.
    EXPECT_EQ(size_param(), 12u);
  }
  // A length larger than the buffer behind it, cut by the bytes moved, reads only those.
  start(4096);
  // Claims 1 MiB with 8 bytes mapped behind it. Trusting that length would fault; the 8 bytes the
  // call moved are all that may be read.
  user_iov big{kBufs + 4 * kPage - 8, 1u << 20};
  task_.memory().write(kBufs + 4 * kPage - 8, "tailtail");
  task_.memory().write(kUser, &big, sizeof(big));
  ASSERT_EQ(parse_readv_writev_bufs(&args_, kUser, 1, 8, kBoth), FILL_OK);
  EXPECT_EQ(size_param(), 8u);
  EXPECT_EQ(data_of(2), "tailtail");
}

TEST_F(Walk, FullRecordFailsTheAppend) {
  start(2 * 4 + 4 + 100);  // the length table, the size and 100 bytes
  // 200 bytes of data against 100 bytes of room.
  uint64_t iov = vectors({200});
  EXPECT_EQ(parse_readv_writev_bufs(&args_, iov, 1, 200, kBoth), FILL_BUFFER_FULL);
  // The size was already in place when the data did not fit, so curarg stops at the data
  // parameter.
  EXPECT_EQ(args_.curarg, 2u);
}

TEST(SockoptNumbers, LevelsAndNames) {
  struct Case {
    int level, optname;
    uint32_t want_level, want_name;
  };
  // Level 1 stays 1, level 6 becomes 2, and the other levels tried become 0. Names are translated
  // only at level 1 and are 0 elsewhere. Most known numbers stay as they are, but some move: 55
  // becomes 52, 57 becomes 53 and 59 becomes 51. The new-style time-outs 66 and 67 are reported as
  // the old 20 and 21. Numbers without an entry, negative ones included, give 0.
  const Case cases[] = {
      {1, 1, 1, 1},   {1, 28, 1, 28}, {1, 29, 1, 0},  {1, 30, 1, 30}, {1, 35, 1, 0},
      {1, 36, 1, 36}, {1, 37, 1, 0},  {1, 50, 1, 50}, {1, 51, 1, 0},  {1, 54, 1, 0},
      {1, 55, 1, 52}, {1, 56, 1, 0},  {1, 57, 1, 53}, {1, 58, 1, 0},  {1, 59, 1, 51},
      {1, 65, 1, 0},  {1, 66, 1, 20}, {1, 67, 1, 21}, {1, 68, 1, 0},  {1, 0, 1, 0},
      {1, -1, 1, 0},  {1, 64, 1, 0},  {6, 1, 2, 0},   {0, 4, 0, 0},   {41, 20, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "/" << c.optname);
    EXPECT_EQ(sockopt_level(c.level), c.want_level);
    EXPECT_EQ(sockopt_name(c.level, c.optname), c.want_name);
  }
}

class Sockopt : public Walk {
 protected:
  // Starts a setsockopt exit record at its val parameter (number 4).
  void at_val() { start(PPME_SETSOCKOPT_X, 512, 4); }
};

// The recorded value starts with a selector byte that tells a reader how to take the rest: 0 raw
// bytes, 1 an error, 2 a 32-bit word, 3 a 64-bit cookie, 4 a time in nanoseconds. Level and option
// choose the selector, not the length.
TEST_F(Sockopt, ValueFormByOption) {
  // 1 second and 500000 microseconds, which is 1500000000 nanoseconds in the expected value.
  const int64_t tv[2] = {1, 500000};
  const int32_t err = 111, word = 0x01020304;
  const uint64_t cookie = 0x1122334455667788ull;
  const uint8_t linger[8] = {1, 0, 0, 0, 30, 0, 0, 0};
  task_.memory().write(kUser, tv, sizeof(tv));
  task_.memory().write(kUser + 16, &err, 4);
  task_.memory().write(kUser + 20, &word, 4);
  task_.memory().write(kUser + 24, &cookie, 8);
  task_.memory().write(kUser + 32, linger, 8);
  const uint64_t hole = kUser + 64 * kPage;
  auto with_sel = [](uint8_t sel, Bytes v) { return cat({{sel}, v}); };
  // The low w bytes of v in the host's order. w must not exceed 8, the size of v.
  auto num = [](uint64_t v, int w) {
    Bytes b(w);
    std::memcpy(b.data(), &v, w);
    return b;
  };
  struct Case {
    const char* name;
    int level, optname;
    uint64_t val;
    uint32_t len;
    Bytes want;
  };
  // The pending error 111 is recorded as -111, widened to 64 bits. An unreadable number keeps its
  // selector and full width with value 0, whereas unreadable raw bytes leave the selector alone;
  // in neither case is the event lost.
  const Case cases[] = {
      {"receive time-out", 1, 20, kUser, 16, with_sel(4, num(1500000000, 8))},
      {"new-style send time-out", 1, 67, kUser, 16, with_sel(4, num(1500000000, 8))},
      {"pending error", 1, 4, kUser + 16, 4, with_sel(1, num(uint64_t(-111), 8))},
      {"a word", 1, 7, kUser + 20, 4, with_sel(2, num(0x01020304, 4))},
      {"cookie", 1, 57, kUser + 24, 8, with_sel(3, num(cookie, 8))},
      {"linger as raw bytes", 1, 13, kUser + 32, 8, with_sel(0, Bytes(linger, linger + 8))},
      {"old-style timestamp as raw bytes", 1, 29, kUser + 20, 4, with_sel(0, num(0x01020304, 4))},
      {"TCP level as raw bytes", 6, 1, kUser + 20, 4, with_sel(0, num(0x01020304, 4))},
      {"unreadable word is 0", 1, 7, hole, 4, with_sel(2, num(0, 4))},
      {"unreadable time-out is 0", 1, 21, hole, 16, with_sel(4, num(0, 8))},
      {"unreadable bytes are none", 6, 1, hole, 4, with_sel(0, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    at_val();
    ASSERT_EQ(parse_sockopt(&args_, c.level, c.optname, c.val, c.len), FILL_OK);
    std::string got = data_of(4);
    EXPECT_EQ(Bytes(got.begin(), got.end()), c.want);
  }
}

// ---- the fillers, through the recorder ------------------------------------------------------

using rec::Record;
using rec::SyscallHit;

class NetFillers : public filltest::FillerEnv {
 protected:
  static constexpr uint64_t kUser = 0x40000000;  // two mapped pages, then a hole
  // The first address past the mapping: an object at kEnd - sizeof(object) is the last that can be
  // read whole.
  static constexpr uint64_t kEnd = kUser + 2 * kPage;

  // Both system call tracepoints are needed, as the connect test offers an enter event and the
  // others offer exits.
  NetFillers() : FillerEnv({.user = kUser, .tracepoints = {TP_SYS_ENTER, TP_SYS_EXIT}}) {}

  void SetUp() override {
    FillerEnv::SetUp();
    // fd 3: a connected TCP socket 10.0.0.1:41234 -> 10.0.0.2:8080.
    std::memcpy(&tcp_.sk()->sk_rcv_saddr, "\x0a\x00\x00\x01", 4);
    tcp_.inet()->inet_sport = htons(41234);
    std::memcpy(&tcp_.sk()->sk_daddr, "\x0a\x00\x00\x02", 4);
    tcp_.sk()->sk_dport = htons(8080);
    tcp_.sk()->sk_state = TCP_ESTABLISHED;
    // Only descriptor 3 is installed here. Tests that use the UDP or UNIX sockets install them
    // under numbers of their own.
    sim::install_socket(actor_, 3, tcp_);
  }
  void TearDown() override {
    // The references are counted after the base class has finished. Each lookup a filler makes
    // must have been given back, on its failing paths too.
    FillerEnv::TearDown();
    for (sim::Socket* s : {&tcp_, &udp_, &ux_, &ux_peer_}) EXPECT_EQ(s->file_references(), 0);
  }

  // The records one hit produced (several for the multi-message calls).
  // The hit is the caller's: the multi-message fillers write their count into it.
  std::vector<Record> records(uint32_t type, SyscallHit&& hit, uint32_t tp = TP_SYS_EXIT) {
    // A named rvalue reference is an lvalue, so this picks the overload below and does not call
    // itself.
    return records(type, hit, tp);
  }
  std::vector<Record> records(uint32_t type, SyscallHit& hit, uint32_t tp = TP_SYS_EXIT) {
    // Leaves what was recorded in the buffer; the drain that follows takes it out, so the next
    // call starts with an empty one.
    offer(type, hit, tp);
    return cap_->drain(0);
  }
  // A hit that must lose its event as a page fault.
  void faults(uint32_t type, SyscallHit&& hit) {
    // The counter keeps growing over a test, so the difference is checked. Exactly one more also
    // rules out an event that was dropped for some other reason.
    const uint64_t pf = cap_->info(0)->dr_pf;
    EXPECT_TRUE(records(type, hit).empty());
    EXPECT_EQ(cap_->info(0)->dr_pf - pf, 1u) << g_event_info[type].name;
  }

  // The connection of descriptor 3 as a send reports it: local end first.
  Bytes tcp_out() const {
    return cat(
        {{2}, v4_bytes("\x0a\x00\x00\x01"), le16(41234), v4_bytes("\x0a\x00\x00\x02"), le16(8080)});
  }
  // The same connection as a receive or an accept reports it: remote end first.
  Bytes tcp_in() const {
    return cat(
        {{2}, v4_bytes("\x0a\x00\x00\x02"), le16(8080), v4_bytes("\x0a\x00\x00\x01"), le16(41234)});
  }

  sim::Socket tcp_{AF_INET};
  sim::Socket udp_{AF_INET, SOCK_DGRAM};
  sim::Socket ux_{AF_UNIX};
  sim::Socket ux_peer_{AF_UNIX};
};

TEST_F(NetFillers, SocketDomainTypeAndFlags) {
  struct Case {
    uint64_t domain, type;
    uint32_t want_domain, want_type, want_flags;
  };
  // The flags are translated while the type is recorded with its flag bits still in it: 0x800
  // becomes 0x40 and 0x80000 becomes 0x1000, together 0x1040. Only the low 32 bits of the type and
  // the low 8 of the domain count, so 0x102 is domain 2. Domains 27, 28 and 40 have no number of
  // their own and give 0.
  const Case cases[] = {
      {2, 1, 2, 1, 0},
      {10, 0x80801, 10, 0x80801, 0x1040},  // SOCK_CLOEXEC | SOCK_NONBLOCK
      {1, 0x100000802, 1, 0x802, 0x40},    // the type's low 32 bits
      {26, 2, 26, 2, 0},
      {27, 2, 0, 2, 0},
      {28, 2, 0, 2, 0},
      {29, 2, 29, 2, 0},
      {39, 2, 39, 2, 0},
      {40, 2, 0, 2, 0},
      {0x102, 2, 2, 2, 0},  // the low 8 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    Record r =
        one_record(PPME_SOCKET_X, SyscallHit::exit(kernel_nr::socket, 5, {c.domain, c.type, 17}));
    EXPECT_EQ(int64_t(r.num(0)), 5);
    EXPECT_EQ(r.num(1), c.want_domain);
    EXPECT_EQ(r.num(2), c.want_type);
    EXPECT_EQ(r.num(3), 17u);
    EXPECT_EQ(r.num(4), c.want_flags);
  }
}

TEST_F(NetFillers, SocketpairIdentitiesAndFailures) {
  ux_.set_peer(&ux_peer_);
  ux_peer_.set_peer(&ux_);
  sim::install_socket(actor_, 7, ux_);
  sim::install_socket(actor_, 8, ux_peer_);
  const int32_t fds[2] = {7, 8};
  const uint64_t sv = put(kUser, fds);

  // Domain 28 is recorded unchanged here, while the socket event turns the same number into 0.
  Record r =
      one_record(PPME_SOCKETPAIR_X, SyscallHit::exit(kernel_nr::socketpair, 0, {28, 1, 0, sv}));
  EXPECT_EQ(int64_t(r.num(1)), 7);
  EXPECT_EQ(int64_t(r.num(2)), 8);
  EXPECT_EQ(r.num(3), sock_identity(ux_.sk()));
  EXPECT_EQ(r.num(4), sock_identity(ux_peer_.sk()));
  EXPECT_EQ(r.num(5), 28u) << "the domain as passed";

  // The array still holds 7 and 8, but after a failed call its contents mean nothing, so the
  // descriptors are -1 and no identity is looked up.
  r = one_record(PPME_SOCKETPAIR_X, SyscallHit::exit(kernel_nr::socketpair, -24, {1, 1, 0, sv}));
  EXPECT_EQ(int64_t(r.num(1)), -1);
  EXPECT_EQ(int64_t(r.num(2)), -1);
  EXPECT_EQ(r.num(3), 0u);
  EXPECT_EQ(r.num(4), 0u);

  // The array must be readable; the 8 bytes end right at the hole.
  faults(PPME_SOCKETPAIR_X, SyscallHit::exit(kernel_nr::socketpair, 0, {1, 1, 0, kEnd - 4}));
  // Closed by another thread in between: the event stays, without identities.
  sim::remove_descriptor(actor_, 7);
  // Only descriptor 7 is gone, yet both identities are 0: they are recorded as a pair or not at
  // all. The descriptor numbers still come from the user's array.
  r = one_record(PPME_SOCKETPAIR_X, SyscallHit::exit(kernel_nr::socketpair, 0, {1, 1, 0, sv}));
  EXPECT_EQ(int64_t(r.num(1)), 7);
  EXPECT_EQ(r.num(3), 0u);
  EXPECT_EQ(r.num(4), 0u);
}

TEST_F(NetFillers, BindAddressFromHostileMemory) {
  const sockaddr_in sin = in4("\x7f\x00\x00\x01", 8080);
  const Bytes packed = cat({{2}, v4_bytes("\x7f\x00\x00\x01"), le16(8080)});
  const uint64_t at = put(kUser, sin);
  // A second copy in the last 16 bytes before the hole, so that a length 8 larger has to fail.
  const uint64_t at_end = put(kEnd - sizeof(sin), sin);
  const UnixName named = un("/run/x.sock");
  const uint64_t unix_at = put(kUser + 256, named.sun);
  struct Case {
    const char* name;
    uint64_t addr, len;
    Bytes want;
  };
  // A bad address costs the parameter and never the event: each case still produces its one
  // record. The lengths cover both sides of the limit: 129 is one more than the storage, -16 is
  // negative once taken as an int, and 0 leaves no address to pack.
  const Case cases[] = {
      {"readable", at, sizeof(sin), packed},
      {"ends at the unmapped page", at_end, sizeof(sin), packed},
      {"length larger than the buffer, into the hole", at_end, sizeof(sin) + 8, {}},
      {"length larger than any address", at, 129, {}},
      {"negative length", at, uint64_t(-16), {}},
      {"null pointer", 0, sizeof(sin), {}},
      {"zero length", at, 0, {}},
      {"unmapped", kEnd + kPage, sizeof(sin), {}},
      {"UNIX path", unix_at, uint64_t(named.len), cat({{1}, bytes("/run/x.sock"), {0}})},
      {"UNIX path cut by the length", unix_at, 2 + 4, cat({{1}, bytes("/run"), {0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bind fails with -98 in each case and the address is recorded all the same, which is what
    // shows the address that was refused.
    Record r = one_record(PPME_BIND_X, SyscallHit::exit(kernel_nr::bind, -98,
                                                        {0xffffffff00000003ull, c.addr, c.len}));
    EXPECT_EQ(int64_t(r.num(0)), -98);
    EXPECT_EQ(r.param(1), c.want);
    EXPECT_EQ(int64_t(r.num(2)), 3) << "the descriptor's low 32 bits";
  }
}

TEST_F(NetFillers, ConnectTupleOnlyWhenUnderWay) {
  const sockaddr_in sin = in4("\x0a\x00\x00\x02", 8080);
  const uint64_t at = put(kUser, sin);
  const Bytes packed = cat({{2}, v4_bytes("\x0a\x00\x00\x02"), le16(8080)});

  // The enter event already carries the address, before the result is known.
  Record e = one_record(PPME_CONNECT_E, SyscallHit::enter(203, {3, at, sizeof(sin)}), TP_SYS_ENTER);
  EXPECT_EQ(int64_t(e.num(0)), 3);
  EXPECT_EQ(e.param(1), packed);

  struct Case {
    int64_t res;
    bool tuple;
  };
  // A tuple is recorded for success and for -115, a connection still in progress. The other errors
  // leave it empty, although the socket itself is connected here and could supply one.
  for (Case c : {Case{0, true}, Case{-115, true}, Case{-111, false}, Case{-9, false}}) {
    SCOPED_TRACE(c.res);
    Record r = one_record(PPME_CONNECT_X,
                          SyscallHit::exit(kernel_nr::connect, c.res, {3, at, sizeof(sin)}));
    EXPECT_EQ(int64_t(r.num(0)), c.res);
    EXPECT_EQ(r.param(1), c.tuple ? tcp_out() : Bytes{});
    EXPECT_EQ(int64_t(r.num(2)), 3);
    EXPECT_EQ(r.param(3), packed) << "the address, whatever the result";
  }
}

// send and recv have no system call of their own on arm64: only here.
TEST_F(NetFillers, SendAndRecvData) {
  std::string data(100, 'x');
  for (int i = 0; i < 100; i++) data[i] = char('A' + i % 26);
  const uint64_t buf = put(kUser, data.data(), data.size());
  // The fixture's snapshot length is 80, so 100 bytes are cut to the first 80.
  const Bytes snap(data.begin(), data.begin() + 80);

  // With no count of bytes sent, the size asked for (100) decides how much data is looked at.
  Record r = one_record(PPME_SEND_X, SyscallHit::exit(0, -32, {3, buf, 100}));
  EXPECT_EQ(int64_t(r.num(0)), -32);
  EXPECT_EQ(r.param(1), snap) << "the data meant to go, to the snapshot length";
  EXPECT_EQ(r.num(3), 100u);
  EXPECT_EQ(r.param_len(4), 0) << "no tuple for a failed send";

  // A short send records only the 10 bytes that went out.
  r = one_record(PPME_SEND_X, SyscallHit::exit(0, 10, {3, buf, 100}));
  EXPECT_EQ(r.param(1), Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(r.param(4), tcp_out());

  // 0 counts as success for the tuple but moves no data.
  r = one_record(PPME_RECV_X, SyscallHit::exit(0, 0, {3, buf, 100}));
  EXPECT_EQ(r.param_len(1), 0);
  EXPECT_EQ(r.param(4), tcp_in()) << "end of stream still names the connection";
  r = one_record(PPME_RECV_X, SyscallHit::exit(0, -11, {3, buf, 100}));
  EXPECT_EQ(r.param_len(1), 0);
  EXPECT_EQ(r.param_len(4), 0);
  // A full receive is cut to the snapshot length just as a send is.
  r = one_record(PPME_RECV_X, SyscallHit::exit(0, 100, {3, buf, 100}));
  EXPECT_EQ(r.param(1), snap);
  EXPECT_EQ(r.param(4), tcp_in());
  // Data that cannot be read leaves the parameter empty, not the event.
  r = one_record(PPME_RECV_X, SyscallHit::exit(0, 100, {3, kEnd - 50, 100}));
  EXPECT_EQ(r.param_len(1), 0);
}

TEST_F(NetFillers, SendtoAndRecvfromAddresses) {
  // This socket gets a local end and no remote one, so the far address in each tuple can come only
  // from the call.
  sim::install_socket(actor_, 4, udp_);
  std::memcpy(&udp_.sk()->sk_rcv_saddr, "\x0a\x00\x00\x01", 4);
  udp_.inet()->inet_sport = htons(5353);
  const sockaddr_in peer = in4("\x0a\x00\x00\x09", 53);
  const uint64_t addr = put(kUser, peer);
  // 4096 exceeds any address, so it serves as a length that can be read but must be refused.
  const uint32_t good_len = sizeof(peer), huge_len = 4096;
  const uint64_t len_at = put(kUser + 64, good_len);
  const uint64_t huge_at = put(kUser + 72, huge_len);
  const uint64_t len_at_end = put(kEnd - 4, good_len);
  const uint64_t buf = put(kUser + 128, "answer", 6);
  const Bytes local = cat({v4_bytes("\x0a\x00\x00\x01"), le16(5353)});
  const Bytes remote = cat({v4_bytes("\x0a\x00\x00\x09"), le16(53)});

  // sendto passes the address length by value, recvfrom below by pointer, so only recvfrom can
  // lose its event to an unreadable length.
  Record s = one_record(PPME_SENDTO_X,
                        SyscallHit::exit(kernel_nr::sendto, 6, {4, buf, 6, 0, addr, sizeof(peer)}));
  EXPECT_EQ(r_bytes(s, 1), "answer");
  EXPECT_EQ(s.param(4), cat({{2}, local, remote}));

  // The sender comes first, so the user's address leads the tuple.
  Record r = one_record(PPME_RECVFROM_X,
                        SyscallHit::exit(kernel_nr::recvfrom, 6, {4, buf, 65536, 0, addr, len_at}));
  EXPECT_EQ(r_bytes(r, 1), "answer");
  EXPECT_EQ(r.param(2), cat({{2}, remote, local}));
  EXPECT_EQ(int64_t(r.num(3)), 4);
  EXPECT_EQ(r.num(4), 65536u) << "all 32 bits of the size";

  // The 4-byte length ending at the hole is read; a length past any address is
  // no address (and this socket has no remote end either).
  r = one_record(PPME_RECVFROM_X,
                 SyscallHit::exit(kernel_nr::recvfrom, 6, {4, buf, 64, 0, addr, len_at_end}));
  EXPECT_EQ(r.param(2), cat({{2}, remote, local}));
  r = one_record(PPME_RECVFROM_X,
                 SyscallHit::exit(kernel_nr::recvfrom, 6, {4, buf, 64, 0, addr, huge_at}));
  // Without a usable sender the tuple falls back to the socket, which has no remote end: the
  // family and two zero ends.
  EXPECT_EQ(r.param(2), cat({{2}, Bytes(12, 0)}));
  // An unreadable length is a lost event.
  faults(PPME_RECVFROM_X,
         SyscallHit::exit(kernel_nr::recvfrom, 6, {4, buf, 64, 0, addr, kEnd + 64}));
  // The same unreadable pointer after a failed call does no harm: there is no sender to report, so
  // the length is not needed and the event stays.
  r = one_record(PPME_RECVFROM_X,
                 SyscallHit::exit(kernel_nr::recvfrom, -11, {4, buf, 64, 0, addr, kEnd + 64}));
  EXPECT_EQ(r.param_len(1), 0);
  EXPECT_EQ(r.param_len(2), 0);
}

TEST_F(NetFillers, AcceptQueueAndFlags) {
  sim::Socket listener{AF_INET};
  // 3 waiting out of 4 is the 75 per cent expected below.
  listener.sk()->sk_ack_backlog = 3;
  listener.sk()->sk_max_ack_backlog = 4;
  sim::install_socket(actor_, 9, listener);

  Record r = one_record(PPME_ACCEPT_3_X, SyscallHit::exit(kernel_nr::accept, 3, {9}));
  EXPECT_EQ(int64_t(r.num(0)), 3);
  EXPECT_EQ(r.param(1), tcp_in());
  EXPECT_EQ(r.num(2), 75u);
  EXPECT_EQ(r.num(3), 3u);
  EXPECT_EQ(r.num(4), 4u);

  // The result is cut to 32 bits like a descriptor argument, and 0x80800 carries both flags, hence
  // 0x1040.
  r = one_record(PPME_ACCEPT4_X,
                 SyscallHit::exit(kernel_nr::accept4, 0x100000003ll, {9, 0, 0, 0x80800}));
  EXPECT_EQ(int64_t(r.num(0)), 3) << "the new descriptor's low 32 bits";
  EXPECT_EQ(r.num(5), 0x1040u);

  // The queue figures are 0 although the listener is still there with 3 waiting; they are recorded
  // only for a call that succeeded. The flags come from the arguments and so survive the failure.
  r = one_record(PPME_ACCEPT4_X, SyscallHit::exit(kernel_nr::accept4, -11, {9, 0, 0, 0x800}));
  EXPECT_EQ(int64_t(r.num(0)), -11);
  EXPECT_EQ(r.param_len(1), 0);
  EXPECT_EQ(r.num(2), 0u);
  EXPECT_EQ(r.num(3), 0u);
  EXPECT_EQ(r.num(4), 0u);
  EXPECT_EQ(r.num(5), 0x40u);

  // A listener gone (or without a limit): no queue figures.
  listener.sk()->sk_max_ack_backlog = 0;
  // A limit of 0 must not be divided by: the percentage is 0 while the 3 waiting are still
  // reported.
  r = one_record(PPME_ACCEPT_3_X, SyscallHit::exit(kernel_nr::accept, 3, {9}));
  EXPECT_EQ(r.num(2), 0u);
  EXPECT_EQ(r.num(3), 3u);
  sim::remove_descriptor(actor_, 9);
  // The accepted connection on descriptor 3 still exists, but the figures belong to descriptor 9.
  r = one_record(PPME_ACCEPT_3_X, SyscallHit::exit(kernel_nr::accept, 3, {9}));
  EXPECT_EQ(r.num(3), 0u);
  EXPECT_EQ(r.num(4), 0u);
}

TEST_F(NetFillers, ShutdownListenAndOptions) {
  for (auto [how, want] :
       {std::pair{0ull, 0u}, {2ull, 2u}, {3ull, 0xffu}, {7ull, 0xffu}, {0x101ull, 1u}}) {
    // Only the low 8 bits of the argument count, so 0x101 is taken as 1; values without a meaning,
    // here 3 and 7, become 0xff.
    Record r = one_record(PPME_SHUTDOWN_X, SyscallHit::exit(kernel_nr::shutdown, 0, {3, how}));
    EXPECT_EQ(r.param_len(2), 1);
    EXPECT_EQ(r.num(2), want) << how;
  }
  // The backlog is taken as a signed 32-bit number, so 0xffffffff is recorded as -1.
  Record l = one_record(PPME_LISTEN_X, SyscallHit::exit(kernel_nr::listen, 0, {3, 0xffffffffull}));
  EXPECT_EQ(int32_t(l.num(2)), -1);

  const uint8_t raw[4] = {1, 0, 0, 0};
  const uint64_t val = put(kUser, raw);
  // At the TCP level the option name is 0 and the value is raw, so a reader has selector 0 and the
  // 4 bytes to go by.
  Record s =
      one_record(PPME_SETSOCKOPT_X, SyscallHit::exit(kernel_nr::setsockopt, 0, {3, 6, 1, val, 4}));
  EXPECT_EQ(s.num(2), 2u) << "SOL_TCP";
  EXPECT_EQ(s.num(3), 0u);
  EXPECT_EQ(s.param(4), cat({{0}, Bytes(raw, raw + 4)}));
  EXPECT_EQ(s.num(5), 4u);

  // getsockopt: the length the kernel wrote back, 0 when it cannot be read.
  const int32_t err = 111;
  const uint64_t err_at = put(kUser + 16, err);
  const uint32_t four = 4;
  const uint64_t len_at = put(kUser + 32, four);
  // Reports the option's value as the kernel left it in the buffer, so the address of the length
  // is passed, not the length itself.
  Record g = one_record(PPME_GETSOCKOPT_X,
                        SyscallHit::exit(kernel_nr::getsockopt, 0, {3, 1, 4, err_at, len_at}));
  EXPECT_EQ(g.param(4), cat({{1}, le64(uint64_t(-111))}));
  EXPECT_EQ(g.num(5), 4u);
  // An unreadable length is taken as 0 and leaves the selector byte alone. The event is kept,
  // unlike recvfrom's.
  g = one_record(PPME_GETSOCKOPT_X,
                 SyscallHit::exit(kernel_nr::getsockopt, 0, {3, 6, 2, err_at, kEnd + 8}));
  EXPECT_EQ(g.param(4), Bytes{0}) << "no length, no bytes";
  EXPECT_EQ(g.num(5), 0u);
}

struct Msg {
  user_msg hdr{};
  std::vector<user_iov> iov;
};

class NetMessages : public NetFillers {
 protected:
  // A message header at at with its vectors after it, over the texts given.
  uint64_t message(uint64_t at, const std::vector<std::string>& parts, uint64_t name = 0,
                   uint32_t namelen = 0) {
    // Places everything relative to at: the header at 0, the vector array at 64 and the texts from
    // 512 on. The array therefore has room for 28 entries before it would run into the texts, and
    // the caller must leave enough space before the next object.
    std::vector<user_iov> iov;
    uint64_t data = at + 512;
    for (const std::string& p : parts) {
      put(data, p.data(), p.size());
      iov.push_back({data, p.size()});
      // Texts follow each other directly, so reading past one vector would show the next text and
      // not zeros.
      data += p.size();
    }
    put(at + 64, iov.data(), iov.size() * sizeof(user_iov));
    user_msg m{};
    m.name = name;
    m.namelen = namelen;
    m.iov = at + 64;
    m.iovlen = iov.size();
    put(at, m);
    return at;
  }
};

TEST_F(NetMessages, SendmsgAndRecvmsg) {
  const sockaddr_in dst = in4("\x0a\x00\x00\x02", 8080);
  // Clear of the message, whose texts end at offset 520.
  const uint64_t name = put(kUser + 3000, dst);
  const uint64_t m = message(kUser, {"abc", "defgh"}, name, sizeof(dst));

  Record s = one_record(PPME_SENDMSG_X, SyscallHit::exit(kernel_nr::sendmsg, 8, {3, m}));
  EXPECT_EQ(r_bytes(s, 1), "abcdefgh");
  EXPECT_EQ(int64_t(s.num(2)), 3);
  EXPECT_EQ(s.num(3), 8u);
  EXPECT_EQ(s.param(4), tcp_out());

  // An unreadable header still makes an event, with empty parameters.
  s = one_record(PPME_SENDMSG_X, SyscallHit::exit(kernel_nr::sendmsg, 8, {3, kEnd - 16}));
  // The descriptor is an argument of the call and needs no user memory, so it alone survives;
  // size, data and tuple are empty.
  EXPECT_EQ(s.param_len(1), 0);
  EXPECT_EQ(int64_t(s.num(2)), 3);
  EXPECT_EQ(s.param_len(3), 0);
  EXPECT_EQ(s.param_len(4), 0);

  // The vectors offer 8 bytes and 5 were received, so the second vector gives only "de".
  Record r = one_record(PPME_RECVMSG_X, SyscallHit::exit(kernel_nr::recvmsg, 5, {3, m}));
  EXPECT_EQ(r.num(1), 5u) << "cut to what was received";
  EXPECT_EQ(r_bytes(r, 2), "abcde");
  EXPECT_EQ(r.param(3), tcp_in());
  EXPECT_EQ(r.param_len(4), 0) << "no control data";
  EXPECT_EQ(int64_t(r.num(5)), 3);
  faults(PPME_RECVMSG_X, SyscallHit::exit(kernel_nr::recvmsg, 5, {3, kEnd - 16}));
  // After a failed receive the header is not needed: the event stays, and its size is a real
  // 4-byte 0, not an empty parameter.
  r = one_record(PPME_RECVMSG_X, SyscallHit::exit(kernel_nr::recvmsg, -11, {3, kEnd - 16}));
  EXPECT_EQ(r.param_len(1), 4);
  EXPECT_EQ(r.num(1), 0u);

  // A vector array with an unreadable entry loses the event.
  user_iov bad[2] = {{kUser + 512, 3}, {kEnd + kPage, 5}};
  // Replaces the vectors of the message at m, whose header still points to them. The first entry
  // stays readable, so the failure comes in the middle of the walk.
  put(kUser + 64, bad);
  faults(PPME_SENDMSG_X, SyscallHit::exit(kernel_nr::sendmsg, 8, {3, m}));
  faults(PPME_RECVMSG_X, SyscallHit::exit(kernel_nr::recvmsg, 8, {3, m}));
}

TEST_F(NetMessages, RecvmsgControlData) {
  const uint8_t ctl[24] = {24, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};
  const uint64_t m = message(kUser, {"payload"});
  user_msg hdr{};
  // message() sets no control data, so the header is read back, extended and written to the same
  // place.
  std::vector<uint8_t> raw = actor_.memory().read(kUser, sizeof(hdr));
  std::memcpy(&hdr, raw.data(), sizeof(hdr));
  hdr.control = put(kUser + 4000, ctl);
  hdr.controllen = sizeof(ctl);
  put(kUser, hdr);
  Record r = one_record(PPME_RECVMSG_X, SyscallHit::exit(kernel_nr::recvmsg, 7, {3, m}));
  // The control data is recorded byte for byte, over the full length given in the header.
  EXPECT_EQ(r.param(4), Bytes(ctl, ctl + sizeof(ctl)));
}

TEST_F(NetMessages, OneRecordPerMessage) {
  const sockaddr_in dst = in4("\x0a\x00\x00\x02", 8080);
  const uint64_t name = put(kUser + 3500, dst);
  // Three entries: two with the destination, one without.
  const std::vector<std::string> texts = {"one", "second", "3"};
  // Zeroed, so entry 1 really has no name and no entry has control data.
  user_mmsg e[3] = {};
  for (int i = 0; i < 3; i++) {
    // Each message gets 1024 bytes of its own from offset 4096; the array of entries at 2048 and
    // the name at 3500 lie below them.
    message(kUser + 4096 + i * 1024, {texts[i]});
    // Each entry of the array holds a whole header, not a pointer to one, so the header just
    // written is copied into it.
    std::vector<uint8_t> raw = actor_.memory().read(kUser + 4096 + i * 1024, sizeof(user_msg));
    std::memcpy(&e[i].hdr, raw.data(), sizeof(user_msg));
    if (i != 1) {
      e[i].hdr.name = name;
      e[i].hdr.namelen = sizeof(dst);
    }
    // The length the kernel would have stored for this message; the records below report it as
    // their result.
    e[i].len = uint32_t(texts[i].size());
  }
  const uint64_t vec = put(kUser + 2048, e);

  // The hit names a count of 3, but its index selects a single message.
  std::vector<Record> sent =
      records(PPME_SENDMMSG_X, SyscallHit::exit(kernel_nr::sendmmsg, 3, {3, vec, 3}));
  ASSERT_EQ(sent.size(), 1u) << "the recorder alone records one index";
  // The probe's loop: index by index, each record its own message.
  for (uint32_t type : {PPME_SENDMMSG_X, PPME_RECVMMSG_X}) {
    SCOPED_TRACE(g_event_info[type].name);
    const bool recv = type == PPME_RECVMMSG_X;
    SyscallHit hit = SyscallHit::exit(recv ? 243 : 269, 3, {3, vec, 3});
    for (uint64_t i = 0; i < 3; i++) {
      // The one hit is offered again with a new index, which makes each round read another entry
      // of the same array.
      hit.mmsg_index = i;
      Record r = one_record(type, hit);
      EXPECT_EQ(r.num(0), texts[i].size()) << "res: this message's length";
      EXPECT_EQ(int64_t(r.num(1)), 3);
      EXPECT_EQ(r.num(2), texts[i].size());
      EXPECT_EQ(r_bytes(r, 3), texts[i]);
      // Message 1 has no name, so its tuple is empty even though descriptor 3 is connected.
      EXPECT_EQ(r.param(4), i == 1 ? Bytes{} : recv ? tcp_in() : tcp_out());
      if (recv) {
        EXPECT_EQ(r.param_len(5), 0);
      }
    }
  }
  // An entry that cannot be read: sendmmsg reports the call, recvmmsg loses it.
  SyscallHit hit = SyscallHit::exit(kernel_nr::sendmmsg, 3, {3, kEnd - 32, 3});
  Record r = one_record(PPME_SENDMMSG_X, hit);
  // Here the result is the call's own 3, since no length could be read from an entry.
  EXPECT_EQ(int64_t(r.num(0)), 3);
  EXPECT_EQ(r.param_len(3), 0);
  faults(PPME_RECVMMSG_X, SyscallHit::exit(kernel_nr::recvmmsg, 3, {3, kEnd - 32, 3}));
  // A failed call: its one record carries the error.
  hit = SyscallHit::exit(kernel_nr::recvmmsg, -9, {3, vec, 3});
  r = one_record(PPME_RECVMMSG_X, hit);
  // The entries hold good lengths, but after a failure the call's error takes their place as the
  // result.
  EXPECT_EQ(int64_t(r.num(0)), -9);
}

}  // namespace
