// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The event decoder: the bounds-checked byte reader, golden records of every
// parameter type class with their text and JSON, malformed records counted
// by reason, the error-number names, reuse of a decoded event, and records
// written by the module's own encoder for every row of the event table.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/byte_reader.h"
#include "lib/decoder.h"
#include "lib/render.h"
#include "support/records.h"
#include "lib/errno_names.h"
#include "sim.h"

extern "C" {
#include "uapi/morix_abi.h"
#include "capture/recorder.h"
#include "encode/encoder.h"
#include "capture/consumer.h"
}

namespace {

using morix::ByteReader;
using morix::DecodedEvent;
using morix::DecodedParam;
using morix::Decoder;
using morix::DecodeStatus;
using Bytes = std::vector<uint8_t>;

// "0a 1b2c" -> {0x0a, 0x1b, 0x2c}; spaces are ignored.
Bytes unhex(std::string_view hex) {
  // Joins digits in pairs. For "1b" the first digit is kept in hi as 1, the second gives v = 11,
  // and 1 << 4 | 11 is 0x1b. Spaces may stand anywhere, so the tables can group bytes by field.
  Bytes out;
  // -1 means that no first digit is waiting, so it serves as both the start state and the state
  // after each full byte.
  int hi = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // Only digits and lower-case letters count as hex here. An upper-case letter yields -1 and
    // fails the test.
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    // A typing error in a table is reported as a test failure, and the bytes read so far are
    // returned so that the caller can go on.
    if (v < 0) {
      ADD_FAILURE() << "not a hex digit: " << c;
      return out;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  // A digit still waiting at the end means that a table entry lost half a byte, which would
  // otherwise shift the meaning of the data unnoticed.
  EXPECT_EQ(hi, -1) << "odd number of hex digits";
  return out;
}

// Appends the bytes of v in the order the host stores them. The result is little-endian as long as
// the test runs on a little-endian host.
template <typename T>
void put_le(Bytes& b, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

using morix_test::make_record;

// Parameter `index` of `type` holds `data`, every other parameter is empty.
Bytes one_param_record(uint16_t type, uint32_t index, const Bytes& data) {
  // The number of parameters comes from the event table, so the record passes the decoder's count
  // check and only the chosen parameter is put to the test.
  std::vector<Bytes> params(g_event_info[type].nparams);
  // at() throws if a test names an index the event does not have, instead of writing outside the
  // vector.
  params.at(index) = data;
  return make_record(type, params);
}

// ---------------------------------------------------------------------------
// The byte reader

TEST(DecoderByteReader, ReadsLittleEndianAtAnyAlignment) {
  // The bytes give one 8-bit, one 64-bit, one 16-bit and one 32-bit value, 15 bytes in all. The
  // leading single byte pushes the wider reads off their natural alignment for most shifts.
  const Bytes raw = unhex("ff 0807060504030201 3412 78563412");
  // Eight shifts cover every position relative to an 8-byte boundary. The largest use is 7 + 15 =
  // 22 bytes, which fits the 32-byte buffer.
  for (size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    // The same bytes at every offset from an 8-aligned base.
    alignas(8) uint8_t buf[32] = {};
    std::memcpy(buf + shift, raw.data(), raw.size());
    ByteReader r(buf + shift, buf + shift + raw.size());
    EXPECT_EQ(r.read<uint8_t>(), 0xff);
    EXPECT_EQ(r.read<uint64_t>(), 0x0102030405060708u);
    EXPECT_EQ(r.read<int16_t>(), 0x1234);
    EXPECT_EQ(r.read<uint32_t>(), 0x12345678u);
    // done() requires that all bytes were consumed and that no read failed. The next test shows a
    // failed reader with nothing remaining that is still not done.
    EXPECT_TRUE(r.done());
  }
}

// Takes some bytes and then asks for more. A request that fits gives its span; one that does not
// gives an empty span and puts the reader into a failed state that it never leaves.
TEST(DecoderByteReader, ReadsThatDoNotFitFailAndStayFailed) {
  struct Case {
    const char* what;
    size_t size;     // bytes in the reader
    size_t first;    // bytes(first) taken first
    size_t request;  // then bytes(request)
    bool request_ok;
  };
  // The SIZE_MAX row starts one byte in, so adding the length to the position would wrap round to
  // the start of the data. The bounds check must compare the length with the bytes remaining
  // instead.
  const Case cases[] = {
      {"exact fit", 8, 4, 4, true},
      {"one byte short", 8, 4, 5, false},
      {"zero bytes at the end", 8, 8, 0, true},
      {"anything from an empty range", 0, 0, 1, false},
      {"a length that would wrap the pointer", 8, 1, SIZE_MAX, false},
      {"a length just past the end", 8, 0, 9, false},
  };
  // The buffer has eight bytes in every case, and c.size decides how many of them the reader may
  // see.
  const Bytes data(8, 0xab);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader r(data.data(), data.data() + c.size);
    ASSERT_EQ(r.bytes(c.first).size(), c.first);
    // Noted after the first take, so that a successful request can be checked to consume exactly
    // its own length.
    const size_t left = r.remaining();
    auto s = r.bytes(c.request);
    EXPECT_EQ(r.ok(), c.request_ok);
    if (c.request_ok) {
      EXPECT_EQ(s.size(), c.request);
      EXPECT_EQ(r.remaining(), left - c.request);
    } else {
      EXPECT_TRUE(s.empty());
      // Failing drops whatever was left. In "one byte short" four bytes remained before the
      // request and none after it.
      EXPECT_EQ(r.remaining(), 0u);
      // Failed for good: even what would still fit is refused.
      EXPECT_EQ(r.read<uint8_t>(), 0);
      // A zero-length request succeeds on a healthy reader, even at its end, but here it must not
      // bring the failed one back to ok.
      EXPECT_TRUE(r.bytes(0).empty());
      EXPECT_FALSE(r.ok());
      EXPECT_FALSE(r.done());
    }
  }
}

// A value is read whole or not at all. With three bytes for a 32-bit read the result is 0 and not
// the 0x030201 that the bytes present would suggest.
TEST(DecoderByteReader, ShortValueReadsZeroAndConsumesNothing) {
  const Bytes data = unhex("010203");
  ByteReader r{std::span<const uint8_t>(data)};
  EXPECT_EQ(r.read<uint32_t>(), 0u);  // 3 of 4 bytes: nothing taken, not a partial value
  EXPECT_FALSE(r.ok());
  // rest() is empty because the reader has failed, although the three bytes were never handed out.
  EXPECT_TRUE(r.rest().empty());
}

// ---------------------------------------------------------------------------
// Whole golden records: header, length table and data spelled out.

struct GoldenRecord {
  const char* what;
  // The complete record in the notation unhex reads, header first, then the length table, then the
  // data.
  const char* hex;
  // What format_event_text gives: every parameter as name=value, with no thread name and no line
  // end.
  const char* text;
  // What to_json gives for the event, without the thread name that json_line adds.
  const char* json;
  // The lines morixdump prints (the library's LineRenderer), of a thread
  // named "sh", with epoch times.
  const char* line;
  // One object with the thread name added as "comm", ending in a newline. The generic syscall
  // event also gets the name of its system call.
  const char* json_line;
};

// The order matters, because other tests take entries 0, 1 and 2 by index. A new record must keep
// record_len equal to the 26-byte header plus two bytes for each length plus the data: the openat
// exit has 26 + 7 * 2 + 47 = 87. A wrong sum is refused by the decoder.
const GoldenRecord kGoldenRecords[] = {
    {"generic syscall exit, 34 bytes",
     "15cd853dfe9c9717"  // timestamp_ns 1700000000123456789
     "9210000000000000"  // thread_id 4242
     "22000000"          // record_len 34
     "0100"              // event_type 1: syscall exit
     "02000000"          // param_count 2
     "0200 0200"         // lengths
     "dd00"              // ID 221
     "dd00",             // nativeID 221
     "1700000000.123456789 3 4242 < syscall ID=221 nativeID=221",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":1,"name":"syscall","dir":"X",)"
     R"("params":{"ID":221,"nativeID":221}})",
     "1700000000.123456789 3 sh 4242 < syscall(ID=221, nativeID=221 /* execve */)\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":1,"name":"syscall",)"
     R"("dir":"X","params":{"ID":221,"nativeID":221},"syscall":"execve"})"
     "\n"},
    {"openat exit with a path",
     "15cd853dfe9c9717"                    // timestamp_ns
     "9210000000000000"                    // thread_id 4242
     "57000000"                            // record_len 87
     "3301"                                // event_type 307: openat exit
     "07000000"                            // param_count 7
     "0800 0800 0b00 0400 0400 0400 0800"  // lengths
     "0300000000000000"                    // fd 3
     "9cffffffffffffff"                    // dirfd -100
     "2f6574632f686f73747300"              // name "/etc/hosts"
     "01100000"                            // flags 0x1001: O_RDONLY|O_CLOEXEC
     "00000000"                            // mode 0
     "03080000"                            // dev 0x803
     "87d6120000000000",                   // ino 1234567
     "1700000000.123456789 3 4242 < openat fd=3 dirfd=AT_FDCWD name=\"/etc/hosts\" "
     "flags=O_RDONLY|O_CLOEXEC mode=0 dev=0x803 ino=1234567",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":307,"name":"openat","dir":"X",)"
     R"("params":{"fd":{"value":3,"name":null},"dirfd":-100,"name":"/etc/hosts",)"
     R"("flags":{"value":4097,"names":["O_RDONLY","O_CLOEXEC"]},"mode":0,"dev":2051,)"
     R"("ino":1234567}})",
     "1700000000.123456789 3 sh 4242 < openat(dirfd=AT_FDCWD, name=\"/etc/hosts\", "
     "flags=O_RDONLY|O_CLOEXEC, mode=0, dev=0x803, ino=1234567) = 3\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":307,"name":"openat",)"
     R"("dir":"X","params":{"fd":{"value":3,"name":null},"dirfd":-100,"name":"/etc/hosts",)"
     R"("flags":{"value":4097,"names":["O_RDONLY","O_CLOEXEC"]},"mode":0,"dev":2051,)"
     R"("ino":1234567}})"
     "\n"},
    {"connect exit, IPv4, in progress",
     "15cd853dfe9c9717"                // timestamp_ns
     "9210000000000000"                // thread_id 4242
     "46000000"                        // record_len 70
     "1700"                            // event_type 23: connect exit
     "04000000"                        // param_count 4
     "0800 0d00 0800 0700"             // lengths
     "8dffffffffffffff"                // res -115 EINPROGRESS
     "02 0a000005 caa8 5db8d822 bb01"  // tuple 10.0.0.5:43210 -> 93.184.216.34:443
     "0500000000000000"                // fd 5
     "02 5db8d822 bb01",               // addr 93.184.216.34:443
     "1700000000.123456789 3 4242 < connect res=-115(EINPROGRESS) "
     "tuple=10.0.0.5:43210 -> 93.184.216.34:443 fd=5 addr=93.184.216.34:443",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":23,"name":"connect","dir":"X",)"
     R"("params":{"res":{"value":-115,"name":"EINPROGRESS"},"tuple":{"family":"AF_INET",)"
     R"("src_addr":"10.0.0.5","src_port":43210,"dst_addr":"93.184.216.34","dst_port":443},)"
     R"("fd":5,"addr":{"family":"AF_INET","address":"93.184.216.34","port":443}}})",
     "1700000000.123456789 3 sh 4242 < connect(tuple=10.0.0.5:43210 -> 93.184.216.34:443, fd=5, "
     "addr=93.184.216.34:443) = -115 EINPROGRESS\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":23,"name":"connect",)"
     R"("dir":"X","params":{"res":{"value":-115,"name":"EINPROGRESS"},"tuple":{"family":"AF_INET",)"
     R"("src_addr":"10.0.0.5","src_port":43210,"dst_addr":"93.184.216.34","dst_port":443},)"
     R"("fd":5,"addr":{"family":"AF_INET","address":"93.184.216.34","port":443}}})"
     "\n"},
    {"read exit, data cut by the snapshot length",
     "15cd853dfe9c9717"     // timestamp_ns
     "9210000000000000"     // thread_id 4242
     "3a000000"             // record_len 58
     "0700"                 // event_type 7: read exit
     "04000000"             // param_count 4
     "0800 0400 0800 0400"  // lengths
     "6400000000000000"     // res 100
     "61620d0a"             // data "ab\r\n", 4 of the 100 bytes read
     "0300000000000000"     // fd 3
     "00100000",            // size 4096
     "1700000000.123456789 3 4242 < read res=100 data=\"ab\\r\\n\" fd=3 size=4096",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":7,"name":"read","dir":"X",)"
     R"("params":{"res":{"value":100,"name":null},"data":"ab\u000d\u000a","fd":3,"size":4096}})",
     "1700000000.123456789 3 sh 4242 < read(data=\"ab\\r\\n\"..., fd=3, size=4096) = 100\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":7,"name":"read",)"
     R"("dir":"X","params":{"res":{"value":100,"name":null},"data":"ab\u000d\u000a","fd":3,)"
     R"("size":4096}})"
     "\n"},
    {"failed write: its data is what it was asked to write, here cut",
     "15cd853dfe9c9717"     // timestamp_ns
     "9210000000000000"     // thread_id 4242
     "38000000"             // record_len 56
     "0900"                 // event_type 9: write exit
     "04000000"             // param_count 4
     "0800 0200 0800 0400"  // lengths
     "f7ffffffffffffff"     // res -9 EBADF
     "68ff"                 // data "h\xff", 2 of the 50 bytes asked for
     "0300000000000000"     // fd 3
     "32000000",            // size 50
     "1700000000.123456789 3 4242 < write res=-9(EBADF) data=\"h\\xff\" fd=3 size=50",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":9,"name":"write","dir":"X",)"
     R"("params":{"res":{"value":-9,"name":"EBADF"},"data":"h\u00ff","fd":3,"size":50}})",
     "1700000000.123456789 3 sh 4242 < write(data=\"h\\xff\"..., fd=3, size=50) = -9 EBADF\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":9,"name":"write",)"
     R"("dir":"X","params":{"res":{"value":-9,"name":"EBADF"},"data":"h\u00ff","fd":3,)"
     R"("size":50}})"
     "\n"},
    {"short write: its data is what it wrote, whole",
     "15cd853dfe9c9717"     // timestamp_ns
     "9210000000000000"     // thread_id 4242
     "38000000"             // record_len 56
     "0900"                 // event_type 9: write exit
     "04000000"             // param_count 4
     "0800 0200 0800 0400"  // lengths
     "0200000000000000"     // res 2
     "6869"                 // data "hi"
     "0300000000000000"     // fd 3
     "32000000",            // size 50
     "1700000000.123456789 3 4242 < write res=2 data=\"hi\" fd=3 size=50",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":9,"name":"write","dir":"X",)"
     R"("params":{"res":{"value":2,"name":null},"data":"hi","fd":3,"size":50}})",
     "1700000000.123456789 3 sh 4242 < write(data=\"hi\", fd=3, size=50) = 2\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":9,"name":"write",)"
     R"("dir":"X","params":{"res":{"value":2,"name":null},"data":"hi","fd":3,"size":50}})"
     "\n"},
    {"ptrace exit: the request by name, data a signal",
     "15cd853dfe9c9717"              // timestamp_ns
     "9210000000000000"              // thread_id 4242
     "41000000"                      // record_len 65
     "a900"                          // event_type 169: ptrace exit
     "05000000"                      // param_count 5
     "0800 0900 0200 0200 0800"      // lengths
     "0000000000000000"              // res 0
     "00 0000000000000000"           // addr: selector 0, 0
     "01 0f"                         // data: selector 1 (SIGNAL), 15
     "0800"                          // request 0x8: PTRACE_CONT
     "d204000000000000",             // pid 1234
     "1700000000.123456789 3 4242 < ptrace res=0 addr=0x0 data=SIGTERM request=PTRACE_CONT "
     "pid=1234",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":169,"name":"ptrace","dir":"X",)"
     R"("params":{"res":{"value":0,"name":null},"addr":0,"data":15,)"
     R"("request":{"value":8,"names":["PTRACE_CONT"]},"pid":1234}})",
     "1700000000.123456789 3 sh 4242 < ptrace(addr=0x0, data=SIGTERM, request=PTRACE_CONT, "
     "pid=1234) = 0\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":169,"name":"ptrace",)"
     R"("dir":"X","params":{"res":{"value":0,"name":null},"addr":0,"data":15,)"
     R"("request":{"value":8,"names":["PTRACE_CONT"]},"pid":1234}})"
     "\n"},
    {"mmap exit: the address in hex, protections and flags by name",
     "15cd853dfe9c9717"                                  // timestamp_ns
     "9210000000000000"                                  // thread_id 4242
     "6a000000"                                          // record_len 106
     "a100"                                              // event_type 161: mmap exit
     "0a000000"                                          // param_count 10
     "0800 0400 0400 0400 0800 0800 0400 0400 0800 0800"  // lengths
     "000034127f000000"                                  // res 0x7f12340000
     "a00f0000 8c000000 00000000"                        // vm_size 4000, vm_rss 140, vm_swap 0
     "0000000000000000"                                  // addr 0
     "0000010000000000"                                  // length 65536
     "03000000"                                          // prot: PROT_READ|PROT_WRITE
     "0a000000"                                          // flags: MAP_PRIVATE|MAP_ANONYMOUS
     "ffffffffffffffff"                                  // fd -1
     "0000000000000000",                                 // offset 0
     "1700000000.123456789 3 4242 < mmap res=0x7f12340000 vm_size=4000 vm_rss=140 vm_swap=0 "
     "addr=0x0 length=65536 prot=PROT_READ|PROT_WRITE flags=MAP_PRIVATE|MAP_ANONYMOUS fd=-1 "
     "offset=0",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"type":161,"name":"mmap","dir":"X",)"
     R"("params":{"res":{"value":545766244352,"name":null},"vm_size":4000,"vm_rss":140,)"
     R"("vm_swap":0,"addr":0,"length":65536,"prot":{"value":3,"names":["PROT_READ","PROT_WRITE"]},)"
     R"("flags":{"value":10,"names":["MAP_PRIVATE","MAP_ANONYMOUS"]},"fd":-1,"offset":0}})",
     "1700000000.123456789 3 sh 4242 < mmap(vm_size=4000, vm_rss=140, vm_swap=0, addr=0x0, "
     "length=65536, prot=PROT_READ|PROT_WRITE, flags=MAP_PRIVATE|MAP_ANONYMOUS, fd=-1, "
     "offset=0) = 0x7f12340000\n",
     R"({"ts":1700000000123456789,"cpu":3,"tid":4242,"comm":"sh","type":161,"name":"mmap",)"
     R"("dir":"X","params":{"res":{"value":545766244352,"name":null},"vm_size":4000,"vm_rss":140,)"
     R"("vm_swap":0,"addr":0,"length":65536,"prot":{"value":3,"names":["PROT_READ","PROT_WRITE"]},)"
     R"("flags":{"value":10,"names":["MAP_PRIVATE","MAP_ANONYMOUS"]},"fd":-1,"offset":0}})"
     "\n"},
    {"enter event, nothing to decode but the header",
     "0100000000000000"  // timestamp_ns 1
     "ffffffffffffffff"  // thread_id -1
     "1e000000"          // record_len 30
     "8000"              // event_type 128: kill enter
     "02000000"          // param_count 2
     "0000 0000",        // both empty
     "0.000000001 3 -1 > kill pid=<empty> sig=<empty>",
     R"({"ts":1,"cpu":3,"tid":-1,"type":128,"name":"kill","dir":"E",)"
     R"("params":{"pid":null,"sig":null}})",
     "0.000000001 3 sh -1 > kill(pid=<empty>, sig=<empty>)\n",
     R"({"ts":1,"cpu":3,"tid":-1,"comm":"sh","type":128,"name":"kill","dir":"E",)"
     R"("params":{"pid":null,"sig":null}})"
     "\n"},
};

// Decodes each golden record and compares both renderings in full, so a change in number format,
// name lookup or field order shows up as a text difference.
TEST(DecoderGoldenRecord, HeaderTextAndJson) {
  for (const GoldenRecord& g : kGoldenRecords) {
    SCOPED_TRACE(g.what);
    Decoder d;
    // The CPU number is not part of the record. It is handed in by the caller and comes back in
    // the output as the 3 in each expected text.
    auto ev = d.decode(unhex(g.hex), 3);
    ASSERT_TRUE(ev.ok()) << morix::decode_status_name(ev.error());
    EXPECT_EQ(morix::format_event_text(*ev), g.text);
    EXPECT_EQ(morix::to_json(*ev), g.json);
    // The expected string could itself contain a mistake in JSON syntax, so an independent parser
    // has to accept the output too.
    EXPECT_TRUE(nlohmann::json::accept(morix::to_json(*ev)));
    // The decoder is new for each record, so the counters must show exactly this one event and no
    // fault.
    EXPECT_EQ(d.stats().decoded, 1u);
    EXPECT_EQ(d.stats().malformed_total(), 0u);
  }
}

// Runs the same records through the line renderers, which add the thread name, move a call's
// result behind the arguments, and mark data that was cut short with dots.
TEST(DecoderGoldenRecord, LinesAsMorixdumpPrintsThem) {
  // The architecture selects the table that turns native system call numbers into names. With the
  // arm64 table, number 221 in the first record reads as execve.
  morix::LineRenderer text({.json = false, .time = morix::TimeFormat::kEpoch, .color = false, .arch = MORIX_SYSCALLS_ARM64});
  morix::LineRenderer json({.json = true, .time = morix::TimeFormat::kEpoch, .color = false, .arch = MORIX_SYSCALLS_ARM64});
  for (const GoldenRecord& g : kGoldenRecords) {
    SCOPED_TRACE(g.what);
    Decoder d;
    auto ev = d.decode(unhex(g.hex), 3);
    ASSERT_TRUE(ev.ok()) << morix::decode_status_name(ev.error());
    std::string line = "kept ";  // lines are appended
    text.append(line, *ev, "sh");
    EXPECT_EQ(line, std::string("kept ") + g.line);
    // append never clears its target, so the text line has to be removed before the JSON line is
    // built in the same string.
    line.clear();
    json.append(line, *ev, "sh");
    EXPECT_EQ(line, g.json_line);
    EXPECT_TRUE(nlohmann::json::accept(line));
  }
}

// Which byte buffers are marked cut: only the data a call moved, when it
// holds less than the result (or a failed write's size) says.
TEST(DecoderGoldenRecord, DataCutMarksOnlyShortData) {
  // Builds a decoded event by hand with just the result, a byte buffer and the size. This allows
  // pairs of lengths and results without encoding a record for each. The buffer always ends up at
  // index 1 and the size at index 2.
  auto event = [](uint16_t type, int64_t res, const char* name, size_t len, int64_t size) {
    morix::DecodedEvent ev;
    ev.type = type;
    ev.name = g_event_info[type].name;
    ev.dir = 'X';
    morix::DecodedParam r, d, s;
    // The result takes the name of the first parameter in the event table, while the buffer's name
    // is chosen by the case.
    r.name = g_event_info[type].params[0].name;
    r.value = morix::ErrnoValue{res, {}};
    d.name = name;
    d.value = std::vector<uint8_t>(len, 'x');
    s.name = "size";
    s.value = uint64_t(size);
    ev.params = {r, d, s};
    return ev;
  };
  struct Case {
    const char* what;
    morix::DecodedEvent ev;
    bool cut;
  };
  // For a successful call the buffer is measured against the result: 4 bytes of 100 is cut, 4 of 4
  // is not. A failed write moved nothing, so its buffer is measured against size: 2 of 50 is cut,
  // 2 of 2 is not. In the last two cases the result does not describe the buffer at all, so a
  // difference in length means nothing.
  const Case cases[] = {
      {"read, 4 of 100 bytes", event(PPME_READ_X, 100, "data", 4, 4096), true},
      {"read, all of it", event(PPME_READ_X, 4, "data", 4, 4096), false},
      {"failed read", event(PPME_READ_X, -11, "data", 0, 4096), false},
      {"failed write, 2 of 50", event(PPME_WRITE_X, -9, "data", 2, 50), true},
      {"failed write, all of it", event(PPME_WRITE_X, -9, "data", 2, 2), false},
      {"recvmsg's control data is not the data moved", event(PPME_RECVMSG_X, 100, "msgcontrol", 4, 0),
       false},
      {"clone's arguments against a child's pid", event(PPME_CLONE3_X, 4321, "args", 10, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(morix::data_cut(c.ev, c.ev.params[1]), c.cut);
    // The size parameter is a number, and only byte buffers can be marked as cut.
    EXPECT_FALSE(morix::data_cut(c.ev, c.ev.params[2])) << "a number";
  }
}

// Loss notices are printed as JSON lines of their own. Counters appear in the order given, the
// largest 64-bit value is printed unsigned, and a notice without counters still makes a valid
// object.
TEST(DecoderGoldenRecord, LossNoticeLines) {
  using morix::Counter;
  const struct {
    morix::LossNotice notice;
    const char* line;
  } cases[] = {
      {{0, {{Counter::dr_buf, 12}}}, "{\"lost\":{\"dr_buf\":12},\"cpu\":0}\n"},
      {{3, {{Counter::dr_buf, 5}, {Counter::dr_buf_open_x, 5}, {Counter::pr, 18446744073709551615u}}},
       "{\"lost\":{\"dr_buf\":5,\"dr_buf_open_x\":5,\"pr\":18446744073709551615},\"cpu\":3}\n"},
      {{7, {}}, "{\"lost\":{},\"cpu\":7}\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    // Called on the class and not on a renderer object, as a loss line depends on none of the
    // renderer's options.
    morix::LineRenderer::append_json_loss(line, c.notice);
    EXPECT_EQ(line, c.line);
  }
}

// Looks at the decoded values themselves instead of their rendering: which alternative each
// parameter holds, its type code and the lookup by name.
TEST(DecoderGoldenRecord, TypedFieldsOfTheOpenatExit) {
  Decoder d;
  // A CPU number different from the other tests, to show that it is taken from the argument.
  auto ev = d.decode(unhex(kGoldenRecords[1].hex), 7);
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(ev->timestamp_ns, 1700000000123456789u);
  EXPECT_EQ(ev->tid, 4242);
  EXPECT_EQ(ev->cpu, 7u);
  EXPECT_EQ(ev->type, PPME_OPENAT_X);
  EXPECT_EQ(ev->name, "openat");
  EXPECT_EQ(ev->dir, 'X');
  ASSERT_EQ(ev->params.size(), 7u);
  const DecodedParam* name = ev->param("name");
  ASSERT_NE(name, nullptr);
  // The type code is the one from the event table, so a path can be told from other texts although
  // both decode to a string.
  EXPECT_EQ(name->type, uint32_t{PARAM_RELPATH});
  EXPECT_FALSE(name->empty);
  EXPECT_EQ(std::get<std::string>(name->value), "/etc/hosts");
  const auto& flags = std::get<morix::FlagsValue>(ev->param("flags")->value);
  // The raw value is kept next to the names. Both bits of 0x1001 have a row in the flag table, so
  // nothing is left over in unnamed.
  EXPECT_EQ(flags.value, 0x1001u);
  EXPECT_EQ(flags.unnamed, 0u);
  EXPECT_EQ(std::get<int64_t>(ev->param("dirfd")->value), -100);
  // Asking for a name the event does not have gives a null pointer, so callers must check before
  // using the result.
  EXPECT_EQ(ev->param("nope"), nullptr);
}

// The span handed to the decoder may be longer than the record. record_len decides where it ends,
// and the extra bytes are neither an error nor part of the last parameter.
TEST(DecoderGoldenRecord, BytesPastRecordLenAreNotRead) {
  Bytes b = unhex(kGoldenRecords[0].hex);
  b.insert(b.end(), {0xde, 0xad, 0xbe, 0xef});  // the next record in a ring, say
  Decoder d;
  auto ev = d.decode(b, 0);
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(morix::to_json(ev->params[1]), "221");
}

// ---------------------------------------------------------------------------
// One parameter at a time: data bytes, the alternative it decodes to, and
// its text and JSON. Every other parameter of the record is empty.

enum Alt : size_t {  // index into morix::ParamValue
  // The numbering has to follow the order of the alternatives in morix::ParamValue, because the
  // test compares these values with the variant's index(). An alternative inserted there must be
  // inserted at the same place here.
  kEmpty = 0,
  kI64,
  kU64,
  kText,
  kBytesAlt,
  kFlags,
  kEnum,
  kErrno,
  kAddr,
  kTuple,
  kFds,
};

struct ParamCase {
  const char* what;
  uint16_t event;
  // Position of the parameter within the event, counted from 0 as in the event table.
  uint32_t index;
  // The bytes of this one parameter only. The header and the length table are added by
  // one_param_record.
  const char* hex;
  // The expected alternative is checked apart from the rendering, since different alternatives can
  // print alike.
  Alt alt;
  const char* text;
  const char* json;
};

// Each row picks an event parameter whose table entry has the type or format in question. For
// example, ed010000 is 0x1ed = 493, printed as 0755 in octal but as 493 in JSON. In the first
// FDLIST, 0200 announces two entries of ten bytes each, a 64-bit descriptor and 16 bits of events.
// The values are little-endian, and the ports in the socket rows are too.
const ParamCase kParamCases[] = {
    // Fixed-width integers in their print formats.
    {"SYSCALL_ID", PPME_SYSCALL_X, 0, "dd00", kU64, "221", "221"},
    {"INT16 sign-extended", PPME_SEMOP_X, 3, "ffff", kI64, "-1", "-1"},
    {"INT32 sign-extended", PPME_SEMOP_X, 8, "feffffff", kI64, "-2", "-2"},
    {"INT64", PPME_POLL_X, 2, "e803000000000000", kI64, "1000", "1000"},
    {"UINT32 octal", PPME_OPENAT_X, 4, "ed010000", kU64, "0755", "493"},
    {"UINT32 octal zero", PPME_OPENAT_X, 4, "00000000", kU64, "0", "0"},
    {"UINT32 hex", PPME_OPENAT_X, 5, "03080000", kU64, "0x803", "2051"},
    {"UINT64 decimal", PPME_OPENAT_X, 6, "87d6120000000000", kU64, "1234567", "1234567"},
    {"UINT64 hex", PPME_FUTEX_E, 0, "00f0ffff7f000000", kU64, "0x7ffffff000", "549755809792"},
    {"UINT64 top bit", PPME_OPENAT_X, 6, "ffffffffffffffff", kU64, "18446744073709551615",
     "18446744073709551615"},
    // The working directory's descriptor of the *at calls reads by its name.
    {"FD not a result", PPME_OPENAT_X, 1, "9cffffffffffffff", kI64, "AT_FDCWD", "-100"},
    {"FD not a result, other negative", PPME_OPENAT_X, 1, "9bffffffffffffff", kI64, "-101",
     "-101"},
    {"PID not a result", PPME_KILL_E, 0, "b80b000000000000", kI64, "3000", "3000"},
    // Signals by name in the text, as numbers in JSON.
    {"SIGNAL", PPME_KILL_E, 1, "09", kU64, "SIGKILL", "9"},
    {"SIGNAL SIGTERM", PPME_KILL_X, 2, "0f", kU64, "SIGTERM", "15"},
    {"SIGNAL 0 checks a process only", PPME_KILL_X, 2, "00", kU64, "0", "0"},
    {"SIGNAL real-time", PPME_TGKILL_X, 3, "22", kU64, "SIGRTMIN+2", "34"},
    {"SIGNAL last", PPME_TGKILL_X, 3, "40", kU64, "SIGRTMAX", "64"},
    {"SIGNAL without a name", PPME_TGKILL_X, 3, "41", kU64, "65", "65"},
    {"UID", PPME_SETUID_E, 0, "e8030000", kU64, "1000", "1000"},
    {"RELTIME as seconds", PPME_PPOLL_X, 2, "0065cd1d00000000", kU64, "0.500000000", "500000000"},
    {"RELTIME of seconds", PPME_PPOLL_X, 2, "002f685900000000", kU64, "1.500000000", "1500000000"},
    {"RELTIME zero", PPME_NANOSLEEP_X, 1, "0000000000000000", kU64, "0.000000000", "0"},
    {"SIGSET", PPME_PPOLL_X, 3, "00400000", kU64, "16384", "16384"},
    // Error numbers, and results that may be errors.
    {"ERRNO named", PPME_READ_X, 0, "f5ffffffffffffff", kErrno, "-11(EAGAIN)",
     R"({"value":-11,"name":"EAGAIN"})"},
    {"ERRNO byte count", PPME_READ_X, 0, "0002000000000000", kErrno, "512",
     R"({"value":512,"name":null})"},
    {"ERRNO beyond the table", PPME_READ_X, 0, "38ffffffffffffff", kErrno, "-200",
     R"({"value":-200,"name":null})"},
    {"ERRNO most negative", PPME_READ_X, 0, "0000000000000080", kErrno, "-9223372036854775808",
     R"({"value":-9223372036854775808,"name":null})"},
    {"FD result", PPME_OPENAT_X, 0, "0300000000000000", kErrno, "3", R"({"value":3,"name":null})"},
    {"FD result error", PPME_OPENAT_X, 0, "feffffffffffffff", kErrno, "-2(ENOENT)",
     R"({"value":-2,"name":"ENOENT"})"},
    {"PID result", PPME_CLONE_X, 0, "b80b000000000000", kErrno, "3000",
     R"({"value":3000,"name":null})"},
    {"INT64 result error", PPME_PROCESS_VM_READV_X, 0, "f2ffffffffffffff", kErrno, "-14(EFAULT)",
     R"({"value":-14,"name":"EFAULT"})"},
    // Flags: every row whose bits are all set, in table order.
    {"FLAGS32 named bits", PPME_OPENAT_X, 3, "05100000", kFlags, "O_CREAT|O_RDONLY|O_CLOEXEC",
     R"({"value":4101,"names":["O_CREAT","O_RDONLY","O_CLOEXEC"]})"},
    // A row within a multi-bit row named already is part of it.
    {"FLAGS32 multi-bit row", PPME_OPENAT_X, 3, "03000000", kFlags, "O_RDWR",
     R"({"value":3,"names":["O_RDWR"]})"},
    {"FLAGS32 one bit of a multi-bit row", PPME_OPENAT_X, 3, "02100000", kFlags,
     "O_WRONLY|O_CLOEXEC", R"({"value":4098,"names":["O_WRONLY","O_CLOEXEC"]})"},
    {"FLAGS32 zero row", PPME_OPENAT_X, 3, "00000000", kFlags, "O_NONE",
     R"({"value":0,"names":["O_NONE"]})"},
    {"FLAGS32 unnamed bits", PPME_OPENAT_X, 3, "40001000", kFlags, "O_NONBLOCK|0x100000",
     R"({"value":1048640,"names":["O_NONBLOCK"]})"},
    {"FLAGS16", PPME_FUTEX_E, 1, "8100", kFlags, "FUTEX_PRIVATE_FLAG|FUTEX_WAKE",
     R"({"value":129,"names":["FUTEX_PRIVATE_FLAG","FUTEX_WAKE"]})"},
    {"FLAGS16 zero row", PPME_FUTEX_E, 1, "0000", kFlags, "FUTEX_WAIT",
     R"({"value":0,"names":["FUTEX_WAIT"]})"},
    {"FLAGS16 nothing named", PPME_SEMOP_X, 4, "0400", kFlags, "0x4", R"({"value":4,"names":[]})"},
    {"FLAGS16 zero, no zero row", PPME_SEMOP_X, 4, "0000", kFlags, "0",
     R"({"value":0,"names":[]})"},
    {"MODE with a table", PPME_FCHMODAT_X, 3, "a4810000", kFlags,
     "S_IROTH|S_IRGRP|S_IWUSR|S_IRUSR|0x8000",
     R"({"value":33188,"names":["S_IROTH","S_IRGRP","S_IWUSR","S_IRUSR"]})"},
    {"MODE with file type rows", PPME_MKNOD_X, 2, "a4810000", kFlags,
     "S_IROTH|S_IRGRP|S_IWUSR|S_IRUSR|S_IFREG",
     R"({"value":33188,"names":["S_IROTH","S_IRGRP","S_IWUSR","S_IRUSR","S_IFREG"]})"},
    // Enumerations: the first row equal to the value.
    {"ENUM8", PPME_LSEEK_E, 2, "02", kEnum, "SEEK_END", R"({"value":2,"names":["SEEK_END"]})"},
    {"ENUM8 zero row", PPME_LSEEK_E, 2, "00", kEnum, "SEEK_SET",
     R"({"value":0,"names":["SEEK_SET"]})"},
    {"ENUM8 unnamed", PPME_LSEEK_E, 2, "07", kEnum, "7", R"({"value":7,"names":[]})"},
    {"ENUM32 first of two equal rows", PPME_SOCKET_E, 0, "01000000", kEnum, "AF_LOCAL",
     R"({"value":1,"names":["AF_LOCAL"]})"},
    // Texts, without their NUL.
    {"RELPATH", PPME_OPENAT_X, 2, "2f6574632f686f73747300", kText, R"("/etc/hosts")",
     R"("/etc/hosts")"},
    {"STRING escapes", PPME_SYMLINKAT_X, 1, "61220a5c09620700", kText, R"("a\"\n\\\tb\x07")",
     R"("a\"\u000a\\\u0009b\u0007")"},
    {"STRING of just its NUL", PPME_SYMLINKAT_X, 1, "00", kText, R"("")", R"("")"},
    {"STRING cut to the room", PPME_SYMLINKAT_X, 1, "616200", kText, R"("ab")", R"("ab")"},
    {"STRING UTF-8 kept", PPME_SYMLINKAT_X, 1, "c3a9e282ac00", kText, "\"\xc3\xa9\xe2\x82\xac\"",
     "\"\xc3\xa9\xe2\x82\xac\""},
    {"STRING bad UTF-8 escaped", PPME_SYMLINKAT_X, 1, "ff41c3e0808000", kText,
     R"("\xffA\xc3\xe0\x80\x80")", R"("\u00ffA\u00c3\u00e0\u0080\u0080")"},
    // Byte buffers.
    {"BYTES", PPME_READ_X, 1, "474554200d0a00ff7f22", kBytesAlt, R"("GET \r\n\x00\xff\x7f\"")",
     R"("GET \u000d\u000a\u0000\u00ff\u007f\"")"},
    {"BYTES UTF-8 is still bytes", PPME_READ_X, 1, "c3a9", kBytesAlt, R"("\xc3\xa9")",
     R"("\u00c3\u00a9")"},
    // Socket addresses.
    {"SOCKADDR IPv4", PPME_CONNECT_X, 3, "02 7f000001 901f", kAddr, "127.0.0.1:8080",
     R"({"family":"AF_INET","address":"127.0.0.1","port":8080})"},
    {"SOCKADDR IPv6", PPME_CONNECT_X, 3, "0a 00000000000000000000000000000001 5000", kAddr,
     "[::1]:80", R"({"family":"AF_INET6","address":"::1","port":80})"},
    {"SOCKADDR IPv4-mapped IPv6", PPME_CONNECT_X, 3, "0a 00000000000000000000ffffc0a80001 bb01",
     kAddr, "[::ffff:192.168.0.1]:443",
     R"({"family":"AF_INET6","address":"::ffff:192.168.0.1","port":443})"},
    {"SOCKADDR IPv6 all zero", PPME_CONNECT_X, 3, "0a 00000000000000000000000000000000 0000", kAddr,
     "[::]:0", R"({"family":"AF_INET6","address":"::","port":0})"},
    {"SOCKADDR IPv6 trailing zeros", PPME_CONNECT_X, 3, "0a 00010000000000000000000000000000 0100",
     kAddr, "[1::]:1", R"({"family":"AF_INET6","address":"1::","port":1})"},
    {"SOCKADDR IPv6 longest zero run wins", PPME_CONNECT_X, 3,
     "0a 00010000000000010000000000000001 0100", kAddr, "[1:0:0:1::1]:1",
     R"({"family":"AF_INET6","address":"1:0:0:1::1","port":1})"},
    {"SOCKADDR IPv6 first of equal runs", PPME_CONNECT_X, 3,
     "0a 0001000000000001000000000001abcd 0100", kAddr, "[1::1:0:0:1:abcd]:1",
     R"({"family":"AF_INET6","address":"1::1:0:0:1:abcd","port":1})"},
    {"SOCKADDR IPv6 lone zero word kept", PPME_CONNECT_X, 3,
     "0a 20010db8000000010001000100010001 0100", kAddr, "[2001:db8:0:1:1:1:1:1]:1",
     R"({"family":"AF_INET6","address":"2001:db8:0:1:1:1:1:1","port":1})"},
    {"SOCKADDR unix", PPME_CONNECT_X, 3, "01 2f746d702f736f636b00", kAddr, "/tmp/sock",
     R"({"family":"AF_UNIX","path":"/tmp/sock"})"},
    {"SOCKADDR unix unnamed", PPME_CONNECT_X, 3, "01 00", kAddr, "",
     R"({"family":"AF_UNIX","path":""})"},
    // Connection tuples.
    {"SOCKTUPLE IPv4", PPME_CONNECT_X, 1, "02 0a000005 caa8 5db8d822 bb01", kTuple,
     "10.0.0.5:43210 -> 93.184.216.34:443",
     R"({"family":"AF_INET","src_addr":"10.0.0.5","src_port":43210,"dst_addr":"93.184.216.34",)"
     R"("dst_port":443})"},
    {"SOCKTUPLE IPv4 unconnected", PPME_CONNECT_X, 1, "02 000000000000000000000000", kTuple,
     "0.0.0.0:0 -> 0.0.0.0:0",
     R"({"family":"AF_INET","src_addr":"0.0.0.0","src_port":0,"dst_addr":"0.0.0.0","dst_port":0})"},
    {"SOCKTUPLE IPv6", PPME_CONNECT_X, 1,
     "0a fe800000000000000000000000000001 d204 20010db8000000000000000000000002 bb01", kTuple,
     "[fe80::1]:1234 -> [2001:db8::2]:443",
     R"({"family":"AF_INET6","src_addr":"fe80::1","src_port":1234,"dst_addr":"2001:db8::2",)"
     R"("dst_port":443})"},
    {"SOCKTUPLE unix", PPME_CONNECT_X, 1,
     "01 00a0b1c2d3e4ffff 0000000000000000 2f72756e2f782e736f636b00", kTuple,
     "0xffffe4d3c2b1a000 -> 0x0 /run/x.sock",
     R"({"family":"AF_UNIX","src_id":18446714196888494080,"dst_id":0,"path":"/run/x.sock"})"},
    {"SOCKTUPLE unix without a path", PPME_CONNECT_X, 1, "01 0100000000000000 0200000000000000 00",
     kTuple, "0x1 -> 0x2", R"({"family":"AF_UNIX","src_id":1,"dst_id":2,"path":""})"},
    // Descriptor lists.
    {"FDLIST", PPME_POLL_X, 1, "0200 0300000000000000 0500 ffffffffffffffff 4000", kFds,
     "[{fd=3, events=POLLIN|POLLOUT}, {fd=-1, events=POLLNVAL}]",
     R"([{"fd":3,"events":{"value":5,"names":["POLLIN","POLLOUT"]}},)"
     R"({"fd":-1,"events":{"value":64,"names":["POLLNVAL"]}}])"},
    {"FDLIST no events, unnamed bits", PPME_POLL_X, 1, "0100 0700000000000000 0094", kFds,
     "[{fd=7, events=POLLWRBAND|0x9000}]",
     R"([{"fd":7,"events":{"value":37888,"names":["POLLWRBAND"]}}])"},
    {"FDLIST of no descriptors", PPME_POLL_X, 1, "0000", kFds, "[]", "[]"},
    // DYNAMIC: the selector, then a value of the selected type.
    {"DYNAMIC UINT32", PPME_SETSOCKOPT_X, 4, "02 01000000", kU64, "1", "1"},
    {"DYNAMIC ERRNO", PPME_SETSOCKOPT_X, 4, "01 f3ffffffffffffff", kErrno, "-13(EACCES)",
     R"({"value":-13,"name":"EACCES"})"},
    {"DYNAMIC BYTES", PPME_SETSOCKOPT_X, 4, "00 aabb", kBytesAlt, R"("\xaa\xbb")",
     R"("\u00aa\u00bb")"},
    {"DYNAMIC RELTIME", PPME_SETSOCKOPT_X, 4, "04 00ca9a3b00000000", kU64, "1.000000000",
     "1000000000"},
    {"DYNAMIC selector only", PPME_SETSOCKOPT_X, 4, "03", kEmpty, "<empty>", "null"},
    {"DYNAMIC STRING", PPME_KEYCTL_X, 2, "01 6b657900", kText, R"("key")", R"("key")"},
    {"DYNAMIC UINT64 hex", PPME_PTRACE_X, 1, "00 0010000000000000", kU64, "0x1000", "4096"},
    {"DYNAMIC SIGNAL", PPME_PTRACE_X, 2, "01 13", kU64, "SIGSTOP", "19"},
    {"DYNAMIC FD as the result", PPME_BPF_1_X, 0, "00 0700000000000000", kErrno, "7",
     R"({"value":7,"name":null})"},
    {"DYNAMIC ERRNO as the result", PPME_BPF_1_X, 0, "01 f7ffffffffffffff", kErrno, "-9(EBADF)",
     R"({"value":-9,"name":"EBADF"})"},
    // Empty parameters of every kind.
    {"empty FD", PPME_OPENAT_X, 0, "", kEmpty, "<empty>", "null"},
    {"empty text", PPME_OPENAT_X, 2, "", kEmpty, "<empty>", "null"},
    {"empty SOCKTUPLE", PPME_CONNECT_X, 1, "", kEmpty, "<empty>", "null"},
    {"empty FDLIST", PPME_POLL_X, 1, "", kEmpty, "<empty>", "null"},
    {"empty DYNAMIC without selector", PPME_SETSOCKOPT_X, 4, "", kEmpty, "<empty>", "null"},
    {"empty FD32 (a type the module never writes)", PPME_TASK_FILE_PIPE_E, 0, "", kEmpty, "<empty>",
     "null"},
};

// Sends each row through a full record and compares the alternative, the text and the JSON of the
// one parameter that has data.
TEST(DecoderParam, EveryTypeClassDecodesToItsValue) {
  for (const ParamCase& c : kParamCases) {
    SCOPED_TRACE(c.what);
    Decoder d;
    auto ev = d.decode(one_param_record(c.event, c.index, unhex(c.hex)), 0);
    ASSERT_TRUE(ev.ok()) << morix::decode_status_name(ev.error());
    const DecodedParam& p = ev->params[c.index];
    EXPECT_EQ(p.value.index(), size_t{c.alt});
    // Empty means that there is no value. A text consisting of just its NUL is not empty, while a
    // DYNAMIC parameter with a selector and nothing after it is.
    EXPECT_EQ(p.empty, c.alt == kEmpty);
    EXPECT_EQ(morix::format_value_text(p), c.text);
    const std::string json = morix::to_json(p);
    EXPECT_EQ(json, c.json);
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  }
}

// A DYNAMIC parameter starts with a selector byte that picks an entry from its table. The decoded
// parameter must then report the type and format of that entry, as a reader would otherwise have
// to know the table.
TEST(DecoderParam, DynamicReportsSelectorAndSelectedType) {
  struct Case {
    const char* hex;
    int selector;
    uint32_t type;
    uint32_t fmt;
  };
  // Once a selector is present, its type is reported even without a value. With no byte at all the
  // selector is -1 and the type stays PARAM_DYNAMIC.
  const Case cases[] = {
      {"00 aabb", 0, PARAM_BYTES, FMT_HEX},
      {"01 f3ffffffffffffff", 1, PARAM_ERRNO, FMT_DEC},
      {"02 01000000", 2, PARAM_UINT32, FMT_DEC},
      {"04", 4, PARAM_RELTIME, FMT_DEC},  // selector only
      {"", -1, PARAM_DYNAMIC, FMT_DEC},   // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Decoder d;
    auto ev = d.decode(one_param_record(PPME_SETSOCKOPT_X, 4, unhex(c.hex)), 0);
    ASSERT_TRUE(ev.ok());
    EXPECT_EQ(ev->params[4].selector, c.selector);
    EXPECT_EQ(ev->params[4].type, c.type);
    EXPECT_EQ(ev->params[4].fmt, c.fmt);
  }
}

// A length of zero is valid for every parameter of every event and gives a null value, even for
// the types that cannot be decoded when they carry data.
TEST(DecoderParam, EveryEventDecodesWithAllParametersEmpty) {
  Decoder d;
  for (uint16_t type = 0; type < PPM_EVENT_MAX; ++type) {
    SCOPED_TRACE(g_event_info[type].name);
    std::vector<Bytes> params(g_event_info[type].nparams);
    auto ev = d.decode(make_record(type, params), 0);
    ASSERT_TRUE(ev.ok()) << morix::decode_status_name(ev.error());
    // Enter and exit events alternate in the table: even numbers are enters and odd ones exits,
    // such as 128 for the enter of kill and 129 for its exit.
    EXPECT_EQ(ev->dir, type % 2 ? 'X' : 'E');
    for (const DecodedParam& p : ev->params) {
      EXPECT_TRUE(p.empty);
      EXPECT_EQ(morix::to_json(p), "null");
    }
  }
  // A single decoder serves the whole loop, so its count must equal the number of rows in the
  // table.
  EXPECT_EQ(d.stats().decoded, uint64_t{PPM_EVENT_MAX});
}

// ---------------------------------------------------------------------------
// Malformed records: an error status, counted under the first fault found.

struct MalformedCase {
  const char* what;
  // The complete input as passed to the decoder, which may be shorter or longer than its own
  // header claims.
  Bytes bytes;
  // The status returned, which is also the counter that must go up.
  DecodeStatus expect;
};

// The generic syscall exit with its header fields replaced.
Bytes syscall_exit(uint32_t record_len, uint16_t type, uint32_t count, const char* rest) {
  // The length, type and count are written as given and are not checked against rest, so that each
  // of them can be made to disagree with the data. The fields add up to 8 + 8 + 4 + 2 + 4 = 26
  // bytes, the size of the header.
  Bytes b;
  // Timestamp 1 and thread 2 are placeholders, as no case depends on them.
  put_le<uint64_t>(b, 1);
  put_le<int64_t>(b, 2);
  put_le<uint32_t>(b, record_len);
  put_le<uint16_t>(b, type);
  put_le<uint32_t>(b, count);
  Bytes r = unhex(rest);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

// Builds one record for each kind of fault, with the status it must produce. The records are made
// on each call, so the tests do not share them.
std::vector<MalformedCase> malformed_cases() {
  // The valid 34-byte record. Its first 25 bytes serve as a header that lacks its last byte.
  const Bytes golden = unhex(kGoldenRecords[0].hex);
  // Apart from its one fault a record should be consistent, or an earlier check would answer. With
  // lengths of 3 and 2 bytes, "SYSCALL_ID of 3 bytes" therefore needs record_len 26 + 4 + 5 = 35,
  // and only the width is wrong. In "lengths short of record_len" the sum is 26 + 4 + 3 = 33
  // against the 34 announced.
  return {
      {"no bytes", {}, DecodeStatus::kShortHeader},
      {"header one byte short", Bytes(golden.begin(), golden.begin() + 25),
       DecodeStatus::kShortHeader},
      {"event type past the table", syscall_exit(34, PPM_EVENT_MAX, 2, "0200 0200 dd00 dd00"),
       DecodeStatus::kUnknownEvent},
      {"event type 0xffff", syscall_exit(34, 0xffff, 2, "0200 0200 dd00 dd00"),
       DecodeStatus::kUnknownEvent},
      {"one parameter too few", syscall_exit(30, 1, 1, "0200 dd00"), DecodeStatus::kParamCount},
      {"param_count huge", syscall_exit(34, 1, 0xffffffff, "0200 0200 dd00 dd00"),
       DecodeStatus::kParamCount},
      {"record_len past the bytes", syscall_exit(35, 1, 2, "0200 0200 dd00 dd00"),
       DecodeStatus::kRecordLength},
      {"record_len below the header", syscall_exit(25, 1, 2, "0200 0200 dd00 dd00"),
       DecodeStatus::kRecordLength},
      {"length table past record_len", syscall_exit(28, 1, 2, "0200 0200 dd00 dd00"),
       DecodeStatus::kLengthTable},
      {"lengths past record_len", syscall_exit(34, 1, 2, "0200 0300 dd00 dd00"),
       DecodeStatus::kLengthTable},
      {"lengths short of record_len", syscall_exit(34, 1, 2, "0200 0100 dd00 dd00"),
       DecodeStatus::kLengthTable},
      {"a length over the maximum", one_param_record(PPME_READ_X, 1, Bytes(65001, 'a')),
       DecodeStatus::kLengthTable},
      {"SYSCALL_ID of 3 bytes", syscall_exit(35, 1, 2, "0300 0200 dd0000 dd00"),
       DecodeStatus::kWidthMismatch},
      {"FD of 4 bytes", one_param_record(PPME_OPENAT_X, 1, unhex("9cffffff")),
       DecodeStatus::kWidthMismatch},
      {"ERRNO of 9 bytes", one_param_record(PPME_READ_X, 0, unhex("000000000000000000")),
       DecodeStatus::kWidthMismatch},
      {"FLAGS8 of 2 bytes", one_param_record(PPME_TASK_FILE_ANON_INODE_E, 1, unhex("0100")),
       DecodeStatus::kWidthMismatch},
      {"DYNAMIC value of the wrong width", one_param_record(PPME_SETSOCKOPT_X, 4, unhex("02 0100")),
       DecodeStatus::kWidthMismatch},
      {"selector one past the array", one_param_record(PPME_SETSOCKOPT_X, 4, unhex("05 01000000")),
       DecodeStatus::kBadSelector},
      {"selector 0xff", one_param_record(PPME_KEYCTL_X, 2, unhex("ff")),
       DecodeStatus::kBadSelector},
      {"FD32 with a value", one_param_record(PPME_TASK_FILE_PIPE_E, 0, unhex("03000000")),
       DecodeStatus::kUnknownParamType},
      {"STRING_ARRAY with a value", one_param_record(PPME_TASK_E, 5, unhex("6100")),
       DecodeStatus::kUnknownParamType},
      {"text without its NUL", one_param_record(PPME_OPENAT_X, 2, unhex("2f657463")),
       DecodeStatus::kBadText},
      {"SOCKADDR IPv4 one byte short", one_param_record(PPME_CONNECT_X, 3, unhex("02 7f000001 90")),
       DecodeStatus::kBadSockaddr},
      {"SOCKADDR IPv4 one byte long",
       one_param_record(PPME_CONNECT_X, 3, unhex("02 7f000001 901f 00")),
       DecodeStatus::kBadSockaddr},
      {"SOCKADDR IPv6 truncated", one_param_record(PPME_CONNECT_X, 3, unhex("0a 0000000000000000")),
       DecodeStatus::kBadSockaddr},
      {"SOCKADDR family byte only", one_param_record(PPME_CONNECT_X, 3, unhex("02")),
       DecodeStatus::kBadSockaddr},
      {"SOCKADDR netlink", one_param_record(PPME_CONNECT_X, 3, unhex("10 00000000 0000")),
       DecodeStatus::kBadSockaddr},
      {"SOCKADDR unix without its NUL", one_param_record(PPME_CONNECT_X, 3, unhex("01 2f746d70")),
       DecodeStatus::kBadSockaddr},
      {"SOCKADDR unix family byte only", one_param_record(PPME_CONNECT_X, 3, unhex("01")),
       DecodeStatus::kBadSockaddr},
      {"SOCKTUPLE IPv4 one byte short",
       one_param_record(PPME_CONNECT_X, 1, unhex("02 0a000005 caa8 5db8d822 bb")),
       DecodeStatus::kBadSocktuple},
      {"SOCKTUPLE IPv6 of IPv4 length",
       one_param_record(PPME_CONNECT_X, 1, unhex("0a 0a000005 caa8 5db8d822 bb01")),
       DecodeStatus::kBadSocktuple},
      {"SOCKTUPLE unix without a path",
       one_param_record(PPME_CONNECT_X, 1, unhex("01 0100000000000000 0200000000000000")),
       DecodeStatus::kBadSocktuple},
      {"SOCKTUPLE unix identities cut", one_param_record(PPME_CONNECT_X, 1, unhex("01 01000000")),
       DecodeStatus::kBadSocktuple},
      {"SOCKTUPLE family 0",
       one_param_record(PPME_CONNECT_X, 1, unhex("00 000000000000000000000000")),
       DecodeStatus::kBadSocktuple},
      {"FDLIST one byte", one_param_record(PPME_POLL_X, 1, unhex("01")), DecodeStatus::kBadFdlist},
      {"FDLIST count above its entries",
       one_param_record(PPME_POLL_X, 1, unhex("0200 0300000000000000 0100")),
       DecodeStatus::kBadFdlist},
      {"FDLIST trailing byte", one_param_record(PPME_POLL_X, 1, unhex("0000 00")),
       DecodeStatus::kBadFdlist},
      {"FDLIST count 0xffff", one_param_record(PPME_POLL_X, 1, unhex("ffff 0300000000000000 0100")),
       DecodeStatus::kBadFdlist},
  };
}

// Checks the status and the statistics together. The total of one shows that a record is counted
// under a single reason, even if more could be said against it.
TEST(DecoderMalformed, EachFaultIsCountedUnderItsReason) {
  for (const MalformedCase& c : malformed_cases()) {
    SCOPED_TRACE(c.what);
    // A new decoder for each case keeps the counts of the others out of the comparison.
    Decoder d;
    auto ev = d.decode(c.bytes, 0);
    ASSERT_FALSE(ev.ok());
    EXPECT_EQ(ev.error(), c.expect) << morix::decode_status_name(ev.error());
    EXPECT_EQ(d.stats().malformed(c.expect), 1u);
    EXPECT_EQ(d.stats().malformed_total(), 1u);
    EXPECT_EQ(d.stats().decoded, 0u);
  }
}

// One decoder and one event are used throughout, and a good record follows every bad one. A fault
// must leave nothing behind that disturbs the next decode.
TEST(DecoderMalformed, DecodingGoesOnAfterFaults) {
  Decoder d;
  DecodedEvent ev;
  // The connect exit, because its tuple is a compound value: a partly overwritten event would show
  // in its text.
  const Bytes good = unhex(kGoldenRecords[2].hex);
  size_t n = 0;
  for (const MalformedCase& c : malformed_cases()) {
    EXPECT_EQ(d.decode_into(c.bytes, 0, ev), c.expect) << c.what;
    ASSERT_EQ(d.decode_into(good, 0, ev), DecodeStatus::kOk) << "after " << c.what;
    // Parameter 1 is the tuple. Checking the value as well as the status shows that the event was
    // really filled again.
    EXPECT_EQ(morix::format_value_text(ev.params[1]), "10.0.0.5:43210 -> 93.184.216.34:443");
    ++n;
  }
  // Each round adds one good record and one fault, so both counters must equal the number of
  // rounds.
  EXPECT_EQ(d.stats().decoded, n);
  EXPECT_EQ(d.stats().malformed_total(), n);
  d.reset_stats();
  // The counters are unsigned, so a sum of zero means that the reset cleared the decoded count and
  // the fault counts alike.
  EXPECT_EQ(d.stats().decoded + d.stats().malformed_total(), 0u);
}

TEST(DecoderMalformed, EveryCutOfAGoldenRecordIsRefused) {
  // The bytes of a valid record end early, as at the end of a partly read
  // ring: each cut must fail without reading past it (ASan watches).
  Decoder d;
  uint64_t cuts = 0;
  for (const GoldenRecord& g : kGoldenRecords) {
    const Bytes full = unhex(g.hex);
    // n stops before full.size(), as the complete record is valid and has its own tests.
    for (size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE(::testing::Message() << g.what << " cut to " << n);
      Bytes cut(full.begin(), full.begin() + n);  // exact-size heap block
      auto ev = d.decode(cut, 0);
      ASSERT_FALSE(ev.ok());
      // Up to 25 bytes the header itself is incomplete. From 26 bytes on it can be read, and its
      // record_len then asks for more than there is. For the 34-byte record this makes 26 cuts of
      // the first kind and 8 of the second.
      EXPECT_EQ((ev.ok() ? morix::DecodeStatus::kOk : ev.error()),
                n < EVENT_HEADER_LEN ? DecodeStatus::kShortHeader : DecodeStatus::kRecordLength);
      ++cuts;
    }
  }
  // The decoder lives through all records, so no cut may be missed or counted twice.
  EXPECT_EQ(d.stats().malformed_total(), cuts);
}

// The decoder takes its event table as an argument. A wrong table must lead to an error status,
// just as wrong data does, and not to a read outside the table or an endless descent through
// selectors.
TEST(DecoderMalformed, TypesAndSelectorsATableMayGetWrong) {
  // A hand-made table: row 0 has a type code no wire encoding has, a
  // DYNAMIC parameter without selectors, and one whose selector is DYNAMIC.
  static const param_desc kNested[] = {
      {.name = "", .type = PARAM_DYNAMIC, .fmt = FMT_NA, .info = nullptr, .ninfo = 0, .text_max = 0}};
  // A table with a single event, so the records below use event type 0.
  std::vector<event_desc> table(1);
  table[0].nparams = 3;
  table[0].params[0] = {.name = "odd", .type = 99, .fmt = FMT_DEC, .info = nullptr, .ninfo = 0, .text_max = 0};
  table[0].params[1] = {
      .name = "nosel", .type = PARAM_DYNAMIC, .fmt = FMT_DEC, .info = nullptr, .ninfo = 0, .text_max = 0};
  table[0].params[2] = {
      .name = "nested", .type = PARAM_DYNAMIC, .fmt = FMT_DEC, .info = kNested, .ninfo = 1, .text_max = 0};
  // The odd type is refused only when it has data; with none there is nothing to interpret and the
  // record is fine. "00 01" for parameter 1 fails, because with ninfo 0 even selector 0 is out of
  // range. "00 0001" for parameter 2 selects another DYNAMIC entry, which is not followed.
  const struct {
    uint32_t index;
    const char* hex;
    DecodeStatus expect;
  } cases[] = {
      {0, "01", DecodeStatus::kUnknownParamType},
      {0, "", DecodeStatus::kOk},
      {1, "00 01", DecodeStatus::kBadSelector},
      {2, "00 0001", DecodeStatus::kUnknownParamType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << ": " << c.hex);
    // The decoder is given the hand-made table here, where the other tests rely on the default
    // one.
    Decoder d(table);
    std::vector<Bytes> params(3);
    params[c.index] = unhex(c.hex);
    auto ev = d.decode(make_record(0, params), 0);
    // The error is read only after ok() was found false, and kOk stands in for it otherwise, so
    // that valid and refused records share one comparison.
    EXPECT_EQ(ev.ok() ? morix::DecodeStatus::kOk : ev.error(), c.expect);
  }
}

// ---------------------------------------------------------------------------
// Error numbers

TEST(DecoderErrno, NamesMatchTheHostNumbering) {
  // clang-format off
#define E(name) {name, #name}
  // Each entry pairs the number from the host's errno header with the spelling of the macro, so
  // the expected names are not copied from the table under test.
  const struct {
    int number;
    const char* name;
  } known[] = {
      E(EPERM), E(ENOENT), E(ESRCH), E(EINTR), E(EIO), E(ENXIO), E(E2BIG), E(ENOEXEC),
      E(EBADF), E(ECHILD), E(EAGAIN), E(ENOMEM), E(EACCES), E(EFAULT), E(ENOTBLK), E(EBUSY),
      E(EEXIST), E(EXDEV), E(ENODEV), E(ENOTDIR), E(EISDIR), E(EINVAL), E(ENFILE), E(EMFILE),
      E(ENOTTY), E(ETXTBSY), E(EFBIG), E(ENOSPC), E(ESPIPE), E(EROFS), E(EMLINK), E(EPIPE),
      E(EDOM), E(ERANGE), E(EDEADLK), E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ENOTEMPTY),
      E(ELOOP), E(ENOMSG), E(EIDRM), E(ECHRNG), E(EL2NSYNC), E(EL3HLT), E(EL3RST), E(ELNRNG),
      E(EUNATCH), E(ENOCSI), E(EL2HLT), E(EBADE), E(EBADR), E(EXFULL), E(ENOANO), E(EBADRQC),
      E(EBADSLT), E(EBFONT), E(ENOSTR), E(ENODATA), E(ETIME), E(ENOSR), E(ENONET), E(ENOPKG),
      E(EREMOTE), E(ENOLINK), E(EADV), E(ESRMNT), E(ECOMM), E(EPROTO), E(EMULTIHOP),
      E(EDOTDOT), E(EBADMSG), E(EOVERFLOW), E(ENOTUNIQ), E(EBADFD), E(EREMCHG), E(ELIBACC),
      E(ELIBBAD), E(ELIBSCN), E(ELIBMAX), E(ELIBEXEC), E(EILSEQ), E(ERESTART), E(ESTRPIPE),
      E(EUSERS), E(ENOTSOCK), E(EDESTADDRREQ), E(EMSGSIZE), E(EPROTOTYPE), E(ENOPROTOOPT),
      E(EPROTONOSUPPORT), E(ESOCKTNOSUPPORT), E(EOPNOTSUPP), E(EPFNOSUPPORT), E(EAFNOSUPPORT),
      E(EADDRINUSE), E(EADDRNOTAVAIL), E(ENETDOWN), E(ENETUNREACH), E(ENETRESET),
      E(ECONNABORTED), E(ECONNRESET), E(ENOBUFS), E(EISCONN), E(ENOTCONN), E(ESHUTDOWN),
      E(ETOOMANYREFS), E(ETIMEDOUT), E(ECONNREFUSED), E(EHOSTDOWN), E(EHOSTUNREACH),
      E(EALREADY), E(EINPROGRESS), E(ESTALE), E(EUCLEAN), E(ENOTNAM), E(ENAVAIL), E(EISNAM),
      E(EREMOTEIO), E(EDQUOT), E(ENOMEDIUM), E(EMEDIUMTYPE), E(ECANCELED), E(ENOKEY),
      E(EKEYEXPIRED), E(EKEYREVOKED), E(EKEYREJECTED), E(EOWNERDEAD), E(ENOTRECOVERABLE),
      E(ERFKILL), E(EHWPOISON),
  };
#undef E
  // clang-format on
  std::vector<bool> seen(morix::kMaxErrno + 1);
  for (const auto& k : known) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(morix::errno_name(k.number), k.name);
    // at() throws if a host number lies beyond kMaxErrno, which would mean that the table of names
    // is too short.
    seen.at(static_cast<size_t>(k.number)) = true;
  }
  // The numbers no name above took are the two aliases' slots.
  for (int n = 1; n <= morix::kMaxErrno; ++n) {
    // On Linux EWOULDBLOCK and EDEADLOCK share the numbers of EAGAIN and EDEADLK, which leaves 41
    // and 58 unused in the generic numbering. Another gap would be an error missing from the list
    // above.
    if (!seen[static_cast<size_t>(n)]) {
      EXPECT_TRUE(n == 41 || n == 58) << n;
    }
  }
}

TEST(DecoderErrno, NumbersWithoutAName) {
  // The lookup takes positive error numbers. Zero, the two gaps, numbers past the table and
  // negative values such as -2 all give an empty name, and the 64-bit extremes must not be turned
  // into an index.
  for (int64_t n : {int64_t{0}, int64_t{41}, int64_t{58}, morix::kMaxErrno + 1, int64_t{512},
                    int64_t{-2}, INT64_MIN, INT64_MAX})
    EXPECT_EQ(morix::errno_name(n), "") << n;
}

// ---------------------------------------------------------------------------
// Reuse of one event across records

TEST(DecoderReuse, ReusedEventMatchesAFreshDecode) {
  // Records whose parameters change alternative, size and table names from
  // one to the next, so that anything left over from the previous record shows.
  std::vector<Bytes> records;
  // Golden records come first, then one record for each parameter case, so neighbours often differ
  // in event type and in the number of parameters.
  for (const GoldenRecord& g : kGoldenRecords) records.push_back(unhex(g.hex));
  for (const ParamCase& c : kParamCases)
    records.push_back(one_param_record(c.event, c.index, unhex(c.hex)));
  Decoder reused;
  DecodedEvent ev;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < records.size(); ++i) {
      // Forwards, then backwards: every pair of neighbours in both orders.
      const Bytes& r = records[round == 0 ? i : records.size() - 1 - i];
      // ev is never cleared between the calls. decode_into itself has to replace everything the
      // previous record left in it.
      ASSERT_EQ(reused.decode_into(r, 1, ev), DecodeStatus::kOk);
      // The reference result comes from a decoder and an event that have seen no other record.
      Decoder fresh;
      auto want = fresh.decode(r, 1);
      ASSERT_TRUE(want.ok());
      // The JSON and the text draw on different details of the event, so both are compared with
      // those of the fresh decode.
      EXPECT_EQ(morix::to_json(ev), morix::to_json(*want));
      EXPECT_EQ(morix::format_event_text(ev), morix::format_event_text(*want));
    }
  }
}

// ---------------------------------------------------------------------------
// JSON for any bytes

TEST(DecoderJson, AnyByteValueSurvivesAParse) {
  // Every byte value, in a buffer and (without NUL) in a text.
  Bytes all;
  // The counter is an int because a uint8_t could never reach 256, and the loop would not end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  Decoder d;
  auto ev = d.decode(one_param_record(PPME_READ_X, 1, all), 0);
  ASSERT_TRUE(ev.ok());
  const auto parsed = nlohmann::json::parse(morix::to_json(ev->params[1]));
  // Byte b comes back as code point b (UTF-8 once parsed).
  std::string want;
  for (int b = 0; b < 256; ++b) {
    // Bytes below 0x80 are a single byte in UTF-8 too, and higher ones take two. For 0xe9, 0xc0 |
    // 0xe9 >> 6 gives 0xc3, as the shift binds tighter than the OR, and 0x80 | (0xe9 & 0x3f) gives
    // 0xa9.
    if (b < 0x80) {
      want += static_cast<char>(b);
    } else {
      want += static_cast<char>(0xc0 | b >> 6);
      want += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  EXPECT_EQ(parsed.get<std::string>(), want);

  // A text ends at its NUL, so value 0 is left out at the front and added once as the terminator.
  Bytes text(all.begin() + 1, all.end());
  text.push_back(0);
  ev = d.decode(one_param_record(PPME_OPENAT_X, 2, text), 0);
  ASSERT_TRUE(ev.ok());
  // Only the syntax is checked for the text. It holds sequences that are not valid UTF-8, and
  // these have to be escaped for the parser to accept the whole event.
  EXPECT_TRUE(nlohmann::json::accept(morix::to_json(*ev)));
}

// ---------------------------------------------------------------------------
// Records written by the module's encoder, for every row of the event table

class DecoderRoundTrip : public ::testing::Test {
 protected:
  // Room for the length table and data of one event. It has to be enough for the largest row of
  // the table with the short values used here.
  static constexpr uint32_t kRoom = 8192;

  // Prepares the encoder for one event. It writes behind the space kept free for the header, and
  // finish fills that space afterwards. mem_ must not be resized between the two calls, because
  // args_ holds a pointer into it.
  void start(uint32_t type) {
    mem_.assign(EVENT_HEADER_LEN + kRoom, '\0');
    // Clears offsets and counts of the previous event, as the same object serves every row of the
    // table.
    args_ = {};
    filler_args_start(&args_, &consumer_.settings, mem_.data() + EVENT_HEADER_LEN, kRoom, type,
                      g_event_info[type].nparams);
  }

  // The header the recorder writes in front of what the encoder wrote.
  Bytes finish(uint16_t type) {
    event_header h{};
    h.timestamp_ns = 5;
    h.thread_id = 6;
    // data_offset covers what the encoder wrote after the header, length table included, so adding
    // the header gives the full length of the record.
    h.record_len = EVENT_HEADER_LEN + args_.data_offset;
    h.event_type = type;
    // The count of parameters actually pushed, not the number in the table. If one had been left
    // out, the decoder would refuse the record.
    h.param_count = args_.nargs;
    std::memcpy(mem_.data(), &h, sizeof h);
    // Copies just the record into a block of its own, so reading past its end leaves the
    // allocation instead of landing in the spare room of mem_.
    return Bytes(mem_.begin(), mem_.begin() + h.record_len);
  }

  // Zero-initialised. Only its settings are handed to the encoder, and no open or ring is
  // involved.
  capture_consumer consumer_{};
  filler_args args_{};
  std::vector<char> mem_;
};

// What one parameter is written with.
struct Planned {
  uint64_t word = 0;  // fixed-width value, or the address of the text or `block`
  uint32_t len = 0;   // block length
  // word points into this vector while the parameter is encoded, so the block must neither move
  // nor change until then. It is also the expected value later on.
  Bytes block;
  bool left_empty = false;  // a type the encoder does not write
};

// The types with variable length are listed by name. For the others, having a fixed width decides,
// so FD32 and STRING_ARRAY, which have none, come out as not written.
bool encoder_writes(uint32_t t) {
  switch (t) {
    case PARAM_STRING:
    case PARAM_PATH:
    case PARAM_RELPATH:
    case PARAM_BYTES:
    case PARAM_SOCKADDR:
    case PARAM_SOCKTUPLE:
    case PARAM_FDLIST:
      return true;
  }
  return morix::param_type_width(t).has_value();
}

uint8_t fixed_width(uint32_t type) {
  // Gives 0 for a type without a fixed width. The two helpers below must not be used with that
  // value, and the test applies them only to numeric alternatives.
  return static_cast<uint8_t>(morix::param_type_width(type).value_or(0));
}

int64_t sign_extend(uint64_t v, uint8_t width) {
  // Moves the top bit of the value up to bit 63 and back, which fills the upper bits with its
  // copy. For the 2-byte value 0x8788 the shift is 48 and the result -30840. The width must be 1
  // to 8, as a shift by 64 is undefined.
  const unsigned shift = 64 - 8 * width;
  return static_cast<int64_t>(v << shift) >> shift;
}

uint64_t low_bytes(uint64_t v, uint8_t width) {
  // Full width is handled apart, because shifting by 64 would be undefined. For width 2 the mask
  // is 0xffff, and 0x8182838485868788 becomes 0x8788.
  return width == 8 ? v : v & ((uint64_t{1} << 8 * width) - 1);
}

// Encodes every event with the module's own encoder and decodes it again. The first inner loop
// plans and pushes the parameters, the second compares the decoded values with the plan, so
// encoder and decoder must agree on each row.
TEST_F(DecoderRoundTrip, EveryRowOfTheEventTable) {
  Decoder d;
  // These three blocks are written in wire format by hand, as the encoder takes such parameters as
  // ready-made bytes. Their texts are checked further down.
  const Bytes inet_addr = unhex("02 c0000201 3500");
  const Bytes unix_tuple = unhex("01 0800000000000000 0900000000000000 2f7600");
  const Bytes fds = unhex("0100 0400000000000000 0100");
  size_t checked = 0;
  for (uint16_t type = 0; type < PPM_EVENT_MAX; ++type) {
    SCOPED_TRACE(::testing::Message() << "event " << type << " " << g_event_info[type].name);
    start(type);
    const event_desc& e = g_event_info[type];
    // plan and texts get their final size before the loop, so the addresses of blocks and strings
    // that are stored in word stay valid while the event is encoded.
    std::vector<Planned> plan(e.nparams);
    std::vector<std::string> texts(e.nparams);
    for (uint32_t i = 0; i < e.nparams; ++i) {
      const param_desc& desc = e.params[i];
      // The position picks the selector, which spreads the choices over the tables without a
      // further loop. For the option value of setsockopt, index 4 with five entries gives 4 % 5 =
      // 4, the relative time. For other types the selector stays 0.
      uint8_t sel = desc.type == PARAM_DYNAMIC ? static_cast<uint8_t>(i % desc.ninfo) : 0;
      uint32_t t = desc.type == PARAM_DYNAMIC ? static_cast<const param_desc*>(desc.info)[sel].type
                                              : desc.type;
      Planned& p = plan[i];
      // The text is unique to event and parameter, such as t307_2, so a string decoded into the
      // wrong place cannot match by chance.
      texts[i] = "t" + std::to_string(type) + "_" + std::to_string(i);
      switch (t) {
        case PARAM_STRING:
        case PARAM_PATH:
        case PARAM_RELPATH:
          p.word = reinterpret_cast<uintptr_t>(texts[i].c_str());
          break;
        case PARAM_BYTES:
          // Contains a NUL and bytes above 0x7f, which would end or alter a text but must pass
          // through a byte buffer. The index in front makes it differ between parameters.
          p.block = {static_cast<uint8_t>(i), 0, 0x7f, 0xff};
          break;
        case PARAM_SOCKADDR:
          p.block = inet_addr;
          break;
        case PARAM_SOCKTUPLE:
          p.block = unix_tuple;
          break;
        case PARAM_FDLIST:
          p.block = fds;
          break;
        // The addition of i makes the low bytes of neighbouring parameters differ, so two numbers
        // in swapped order are noticed.
        default:
          // High bits set in every byte width, so sign extension shows.
          p.word = 0x8182838485868788ull + i;
      }
      // Only the block types reach this with data. Their word becomes the address of the bytes,
      // while texts and numbers keep the word set above.
      if (!p.block.empty()) {
        p.word = reinterpret_cast<uintptr_t>(p.block.data());
        p.len = static_cast<uint32_t>(p.block.size());
      }
      if (!encoder_writes(t)) {  // FD32, STRING_ARRAY...
        p.left_empty = true;
        // The parameter is still pushed, only with length zero. Leaving it out would shift the
        // following ones and make the count wrong.
        ASSERT_EQ(push_empty_param(&args_), FILL_OK);
        continue;
      }
      // An assertion that stops the test, because after one failed push the rest of the record
      // would have no meaning.
      ASSERT_EQ(val_to_ring(&args_, p.word, p.len, false, sel), FILL_OK) << "param " << i;
    }
    auto ev = d.decode(finish(type), 0);
    ASSERT_TRUE(ev.ok()) << morix::decode_status_name(ev.error());
    for (uint32_t i = 0; i < e.nparams; ++i) {
      SCOPED_TRACE(::testing::Message() << "param " << i << " " << e.params[i].name);
      const DecodedParam& p = ev->params[i];
      const Planned& want = plan[i];
      // The width comes from the decoded type, which for a DYNAMIC parameter is the selected one
      // and not PARAM_DYNAMIC.
      const uint8_t w = fixed_width(p.type);
      const morix::ParamValue& v = p.value;
      // A parameter is without a value exactly when the plan left it empty. This also catches a
      // value that got lost between the encoder and the decoder.
      EXPECT_EQ(std::holds_alternative<std::monostate>(v), want.left_empty);
      // The chain goes by the alternative the decoder chose. Signed values and results are
      // compared after sign extension, unsigned ones, flags and enumerations by their low bytes,
      // since the encoder stores no more than the width of the type.
      if (auto* x = std::get_if<int64_t>(&v)) {
        EXPECT_EQ(*x, sign_extend(want.word, w));
      } else if (auto* x = std::get_if<uint64_t>(&v)) {
        EXPECT_EQ(*x, low_bytes(want.word, w));
      } else if (auto* x = std::get_if<morix::ErrnoValue>(&v)) {
        EXPECT_EQ(x->value, sign_extend(want.word, w));
      } else if (auto* x = std::get_if<morix::FlagsValue>(&v)) {
        EXPECT_EQ(x->value, low_bytes(want.word, w));
      } else if (auto* x = std::get_if<morix::EnumValue>(&v)) {
        EXPECT_EQ(x->value, low_bytes(want.word, w));
      } else if (auto* x = std::get_if<std::string>(&v)) {
        EXPECT_EQ(*x, texts[i]);
      } else if (auto* x = std::get_if<Bytes>(&v)) {
        // Compared byte for byte with the planned block, length included, so the NUL inside it
        // must not have ended the data.
        EXPECT_EQ(*x, want.block);
      } else if (auto* x = std::get_if<morix::SockAddr>(&v)) {
        EXPECT_EQ(morix::format_value_text(p), "192.0.2.1:53");
        // The family is checked as a field too, since the text alone does not show how the address
        // is stored.
        EXPECT_EQ(x->family, morix::kAfInet);
      } else if (auto* x = std::get_if<morix::SockTuple>(&v)) {
        EXPECT_EQ(morix::format_value_text(p), "0x8 -> 0x9 /v");
        EXPECT_EQ(x->path, "/v");
      } else if (auto* x = std::get_if<morix::FdList>(&v)) {
        // Asserted before entries[0] is used, which an empty list does not have.
        ASSERT_EQ(x->entries.size(), 1u);
        EXPECT_EQ(x->entries[0].fd, 4);
        EXPECT_EQ(morix::format_value_text(p), "[{fd=4, events=POLLIN}]");
      }
      ++checked;
    }
  }
  EXPECT_EQ(d.stats().malformed_total(), 0u);
  // Guards against a test that passes without checking anything, as it would with an empty event
  // table.
  EXPECT_GT(checked, 0u);
}

}  // namespace
