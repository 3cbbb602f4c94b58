// SPDX-License-Identifier: GPL-2.0-only
/*
 * Events of the read and write fillers, decoded by the library: files,
 * pipes and sockets read and written with known bytes, positioned calls,
 * sendfile between a file and a socket, and the data cut by the consumer's
 * snapshot length.
 */
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"
#include "vm/guest/fillers_data/data.h"

namespace {

// n bytes whose every position is told apart by its neighbours.
std::string Pattern(size_t n)
{
	// The sum stays within letters: index 0 gives 'A', 22 gives 'W', 23 gives 'B' and 68 gives
	// 'Y'. The second term moves each row of 23 up by one, so data displaced by a whole row does
	// not match.
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = (char)('A' + i % 23 + (i / 23) % 3);
	return s;
}

using dt::Str;
using dt::TempFile;

TEST(ReadWrite, FileWrittenAndReadBack)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	ASSERT_GE(f.Fd(), 0);
	const std::string data = Pattern(50);
	char back[64] = {};
	long w = 0, r = 0, eof = 0;

	auto evs = calls.Run({ SYS_write, SYS_read }, [&] {
		w = gt::Result(write(f.Fd(), data.data(), data.size()));
		// The write left the file offset at 50. Without the rewind the first read would already be
		// at the end of the file.
		lseek(f.Fd(), 0, SEEK_SET);
		r = gt::Result(read(f.Fd(), back, sizeof(back)));
		// The first read stopped at offset 50, so this one returns 0. Asking for 7 bytes instead
		// of 64 lets the two read events be told apart by their size.
		eof = gt::Result(read(f.Fd(), back, 7));
	});
	// The calls themselves are checked before their events, so a failed system call shows up as
	// such and not as a wrong event.
	ASSERT_EQ(w, 50);
	ASSERT_EQ(r, 50);
	ASSERT_EQ(eof, 0);

	const morix::DecodedEvent &wx = gt::One(evs, PPME_WRITE_X);
	EXPECT_EQ(gt::Res(wx), 50);
	EXPECT_EQ(Str(gt::B(wx, "data")), data);
	EXPECT_EQ(gt::I(wx, "fd"), f.Fd());
	EXPECT_EQ(gt::U(wx, "size"), 50u);

	auto reads = gt::Of(evs, PPME_READ_X, ct::Tid());
	ASSERT_EQ(reads.size(), 2u);
	EXPECT_EQ(gt::Res(reads[0]), 50);
	EXPECT_EQ(Str(gt::B(reads[0], "data")), data);
	EXPECT_EQ(gt::I(reads[0], "fd"), f.Fd());
	// A read event's size is the count asked for, here 64, while res holds the 50 that came back.
	EXPECT_EQ(gt::U(reads[0], "size"), sizeof(back));
	// End of file: nothing read, the size asked for.
	EXPECT_EQ(gt::Res(reads[1]), 0);
	EXPECT_TRUE(gt::Empty(reads[1], "data"));
	EXPECT_EQ(gt::U(reads[1], "size"), 7u);
}

TEST(ReadWrite, PipeAndSocketPair)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	int p[2], s[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
	// The first string ends in a newline, a tab, 0x01 and 0xff, so the raw bytes and their escaped
	// text form can both be checked. The pipe test relies on neither value being cut: both strings
	// are 18 bytes.
	const std::string a = "through a pipe\n\t\x01\xff", b = "over a socket pair";
	char buf[64];

	auto evs = calls.Run({ SYS_write, SYS_read }, [&] {
		// Each read comes after the write that feeds it, so none of them blocks. The same order
		// makes index 0 the pipe and index 1 the socket pair in the lists below.
		EXPECT_EQ(write(p[1], a.data(), a.size()), (ssize_t)a.size());
		EXPECT_EQ(read(p[0], buf, sizeof(buf)), (ssize_t)a.size());
		EXPECT_EQ(write(s[0], b.data(), b.size()), (ssize_t)b.size());
		EXPECT_EQ(read(s[1], buf, sizeof(buf)), (ssize_t)b.size());
	});
	auto writes = gt::Of(evs, PPME_WRITE_X, ct::Tid());
	auto reads = gt::Of(evs, PPME_READ_X, ct::Tid());
	ASSERT_EQ(writes.size(), 2u);
	ASSERT_EQ(reads.size(), 2u);
	EXPECT_EQ(gt::I(writes[0], "fd"), p[1]);
	EXPECT_EQ(Str(gt::B(writes[0], "data")), a);
	EXPECT_EQ(gt::I(reads[0], "fd"), p[0]);
	EXPECT_EQ(Str(gt::B(reads[0], "data")), a);
	EXPECT_EQ(gt::Text(reads[0], "data"), "\"through a pipe\\n\\t\\x01\\xff\"");
	EXPECT_EQ(gt::I(writes[1], "fd"), s[0]);
	EXPECT_EQ(Str(gt::B(writes[1], "data")), b);
	EXPECT_EQ(gt::I(reads[1], "fd"), s[1]);
	EXPECT_EQ(Str(gt::B(reads[1], "data")), b);
	EXPECT_EQ(gt::U(reads[1], "size"), sizeof(buf));
	for (int fd : { p[0], p[1], s[0], s[1] })
		close(fd);
}

TEST(ReadWrite, FailedWriteStillCarriesItsData)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// A descriptor opened for reading only makes the write fail with EBADF although both the
	// descriptor and the buffer exist.
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	const std::string data = Pattern(50);
	long r = 0, bad = 0;

	auto evs = calls.Run({ SYS_write }, [&] {
		r = gt::Result(write(fd, data.data(), data.size()));
		bad = gt::Result(syscall(SYS_write, -1, data.data(), 10));
	});
	EXPECT_EQ(r, -EBADF);
	EXPECT_EQ(bad, -EBADF);
	auto writes = gt::Of(evs, PPME_WRITE_X, ct::Tid());
	ASSERT_EQ(writes.size(), 2u);
	EXPECT_EQ(gt::Res(writes[0]), -EBADF);
	// The kernel took none of these bytes, so the event's data has to come from the caller's
	// buffer and cannot depend on the return value.
	EXPECT_EQ(Str(gt::B(writes[0], "data")), data);
	EXPECT_EQ(gt::I(writes[0], "fd"), fd);
	EXPECT_EQ(gt::U(writes[0], "size"), 50u);
	EXPECT_EQ(gt::Text(writes[0], "res"), "-9(EBADF)");
	// The descriptor is read back as a signed value; -1 must not turn into a large positive
	// number.
	EXPECT_EQ(gt::I(writes[1], "fd"), -1);
	EXPECT_EQ(Str(gt::B(writes[1], "data")), data.substr(0, 10));
	close(fd);
}

TEST(ReadWrite, UnreadableBuffers)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	long w = 0, r = 0;
	const uintptr_t nowhere = 0x10; // never mapped

	auto evs = calls.Run({ SYS_write, SYS_read }, [&] {
		w = gt::Result(syscall(SYS_write, f.Fd(), nowhere, 100));
		// The failed write leaves the file empty, so this read may find the end of the file before
		// it touches the buffer. Its result is therefore not fixed here, and the event is only
		// compared with what the call returned.
		r = gt::Result(syscall(SYS_read, f.Fd(), nowhere, 100));
	});
	EXPECT_EQ(w, -EFAULT);
	const morix::DecodedEvent &wx = gt::One(evs, PPME_WRITE_X);
	EXPECT_EQ(gt::Res(wx), -EFAULT);
	EXPECT_TRUE(gt::Empty(wx, "data"));
	// The size is the count argument, known even when not one byte of the buffer can be read.
	EXPECT_EQ(gt::U(wx, "size"), 100u);
	const morix::DecodedEvent &rx = gt::One(evs, PPME_READ_X);
	EXPECT_EQ(gt::Res(rx), r);
	EXPECT_TRUE(gt::Empty(rx, "data"));
}

TEST(ReadWrite, PositionedCalls)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	const std::string data = Pattern(30);
	char back[30];
	const off_t at = 12345;

	auto evs = calls.Run({ SYS_pwrite64, SYS_pread64 }, [&] {
		// Positioned calls neither use nor move the file offset, so no lseek is needed between
		// them. Writing at 12345 in an empty file leaves a hole before the data.
		EXPECT_EQ(pwrite(f.Fd(), data.data(), data.size(), at), 30);
		// Starting 10 bytes into the 30 written, 20 bytes reach exactly the end of the file, so
		// the event must hold data.substr(10, 20) and the position 12355.
		EXPECT_EQ(pread(f.Fd(), back, 20, at + 10), 20);
	});
	const morix::DecodedEvent &wx = gt::One(evs, PPME_PWRITE_X);
	EXPECT_EQ(gt::Res(wx), 30);
	EXPECT_EQ(Str(gt::B(wx, "data")), data);
	EXPECT_EQ(gt::I(wx, "fd"), f.Fd());
	EXPECT_EQ(gt::U(wx, "size"), 30u);
	EXPECT_EQ(gt::U(wx, "pos"), (uint64_t)at);
	const morix::DecodedEvent &rx = gt::One(evs, PPME_PREAD_X);
	EXPECT_EQ(gt::Res(rx), 20);
	EXPECT_EQ(Str(gt::B(rx, "data")), data.substr(10, 20));
	EXPECT_EQ(gt::I(rx, "fd"), f.Fd());
	EXPECT_EQ(gt::U(rx, "size"), 20u);
	EXPECT_EQ(gt::U(rx, "pos"), (uint64_t)at + 10);
}

TEST(ReadWrite, SnapshotLengthCutsTheData)
{
	struct Case {
		const char *name;
		long snaplen; // -1: the default
		size_t len;
		size_t captured;
	};
	// By default at most 80 bytes are kept. With a length of 8, a write of 16 bytes is still kept
	// whole, but one of 17 drops to 8, not to 16. A length of 0 keeps nothing.
	const Case cases[] = {
		{ "default, shorter", -1, 50, 50 },
		{ "default, exactly 80", -1, 80, 80 },
		{ "default, longer", -1, 300, 80 },
		{ "0", 0, 300, 0 },
		{ "16 bytes go whole", 8, 16, 16 },
		{ "17 bytes are cut", 8, 17, 8 },
		{ "4000", 4000, 3000, 3000 },
		{ "the largest", 65000, 65000, 65000 },
	};
	const std::string data = Pattern(65000);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gt::Calls calls;
		ASSERT_TRUE(calls.Ok()) << calls.Error();
		// Cases with -1 send no command and so run with the length a new gt::Calls starts with.
		if (c.snaplen >= 0) {
			ASSERT_EQ(calls.Cap().Command(PPM_IOCTL_SET_SNAPLEN, c.snaplen), 0);
		}
		// /dev/null accepts a write of any of these lengths in one call, so the result equals
		// c.len and only the captured data varies.
		int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		auto evs = calls.Run({ SYS_write },
				     [&] { EXPECT_EQ(write(fd, data.data(), c.len), (ssize_t)c.len); });
		close(fd);
		const morix::DecodedEvent &wx = gt::One(evs, PPME_WRITE_X);
		EXPECT_EQ(gt::Res(wx), (int64_t)c.len);
		// The size still tells the full length of the write, which is how a reader of the event
		// can see that the data was cut.
		EXPECT_EQ(gt::U(wx, "size"), c.len);
		if (c.captured == 0) {
			EXPECT_TRUE(gt::Empty(wx, "data"));
		} else {
			std::string got = Str(gt::B(wx, "data"));
			EXPECT_EQ(got.size(), c.captured);
			// The comparison sits inside EXPECT_TRUE, so a mismatch does not print up to 65000
			// bytes twice.
			EXPECT_TRUE(got == data.substr(0, c.captured));
		}
	}
}

TEST(Sendfile, FileToSocket)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	const std::string data = Pattern(8192);
	ASSERT_EQ(write(f.Fd(), data.data(), data.size()), (ssize_t)data.size());
	int s[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
	// Nothing reads s[1] until the events are checked, so the send buffer must hold all 5096 bytes
	// or a sendfile could block.
	int sndbuf = 65536;
	setsockopt(s[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	off_t off = 0;
	long with_off = 0, without = 0, bad = 0;

	auto evs = calls.Run({ SYS_sendfile }, [&] {
		// With an offset pointer, sendfile reads from off, advances it to 4096 and leaves the
		// file's own offset alone.
		with_off = gt::Result(sendfile(s[0], f.Fd(), &off, 4096));
		// Without a pointer the next call starts at the file's own offset, which the setup write
		// left at 8192, the end. Moving it to 100 gives the call 1000 bytes to send.
		lseek(f.Fd(), 100, SEEK_SET);
		without = gt::Result(sendfile(s[0], f.Fd(), nullptr, 1000));
		bad = gt::Result(sendfile(s[0], -1, nullptr, 10));
	});
	ASSERT_EQ(with_off, 4096);
	ASSERT_EQ(without, 1000);
	ASSERT_EQ(off, 4096);
	auto xs = gt::Of(evs, PPME_SENDFILE_X, ct::Tid());
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::Res(xs[0]), 4096);
	EXPECT_EQ(gt::U(xs[0], "offset"), 4096u) << "the offset the kernel advanced";
	EXPECT_EQ(gt::I(xs[0], "out_fd"), s[0]);
	EXPECT_EQ(gt::I(xs[0], "in_fd"), f.Fd());
	EXPECT_EQ(gt::U(xs[0], "size"), 4096u);
	EXPECT_EQ(gt::Res(xs[1]), 1000);
	EXPECT_EQ(gt::U(xs[1], "offset"), 0u) << "no offset pointer";
	EXPECT_EQ(gt::U(xs[1], "size"), 1000u);
	EXPECT_EQ(gt::Res(xs[2]), bad);
	EXPECT_EQ(gt::Res(xs[2]), -EBADF);
	EXPECT_EQ(gt::I(xs[2], "in_fd"), -1);

	// What arrived is what the file held.
	std::string got(5096, '\0');
	size_t n = 0;
	// A stream socket may hand over fewer bytes than asked for, so the loop gathers 4096 + 1000 =
	// 5096. A result of 0 or an error ends the test instead of looping forever.
	while (n < got.size()) {
		ssize_t r = read(s[1], &got[n], got.size() - n);
		ASSERT_GT(r, 0);
		n += r;
	}
	EXPECT_TRUE(got == data.substr(0, 4096) + data.substr(100, 1000));
	close(s[0]);
	close(s[1]);
}

} // namespace
