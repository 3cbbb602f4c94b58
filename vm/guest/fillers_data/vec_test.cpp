// SPDX-License-Identifier: GPL-2.0-only
/*
 * Events of the vectored read and write fillers in the real kernel: readv,
 * writev, preadv and pwritev on a file, and the memory of a second process
 * read and written with process_vm_readv and process_vm_writev.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"
#include "vm/guest/fillers_data/data.h"

namespace {

using dt::Str;
using dt::TempFile;

TEST(Vectors, WritevThenReadvOfAFile)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	// The empty second buffer checks that a vector of length zero adds nothing and does not end
	// the gathering: 6 + 0 + 7 + 5 = 18 bytes.
	char a[] = "first,", b[] = "", c[] = "second,", d[] = "third";
	iovec out[] = { { a, 6 }, { b, 0 }, { c, 7 }, { d, 5 } };
	char r1[4], r2[4], r3[100];
	// The 18 bytes are scattered as "firs", "t,se" and "cond,third", so the event's data is right
	// only if it joins all three buffers in order and stops after 10 bytes of the last.
	iovec in[] = { { r1, 4 }, { r2, 4 }, { r3, sizeof(r3) } };
	long w = 0, r = 0;

	auto evs = calls.Run({ SYS_writev, SYS_readv }, [&] {
		w = gt::Result(writev(f.Fd(), out, 4));
		// The writev moved the file offset to 18; the readv needs it back at 0 to find any data.
		lseek(f.Fd(), 0, SEEK_SET);
		r = gt::Result(readv(f.Fd(), in, 3));
	});
	ASSERT_EQ(w, 18);
	ASSERT_EQ(r, 18);
	const morix::DecodedEvent &wx = gt::One(evs, PPME_WRITEV_X);
	EXPECT_EQ(gt::Res(wx), 18);
	EXPECT_EQ(Str(gt::B(wx, "data")), "first,second,third");
	EXPECT_EQ(gt::I(wx, "fd"), f.Fd());
	EXPECT_EQ(gt::U(wx, "size"), 18u);
	const morix::DecodedEvent &rx = gt::One(evs, PPME_READV_X);
	EXPECT_EQ(gt::Res(rx), 18);
	EXPECT_EQ(gt::U(rx, "size"), 18u) << "what was read, not the 108 the vectors hold";
	EXPECT_EQ(Str(gt::B(rx, "data")), "first,second,third");
	EXPECT_EQ(gt::I(rx, "fd"), f.Fd());
}

// A writev of 1024 vectors, the most a call takes: the event is kept with
// the size of all of them and the first bytes as data, no loss counted.
TEST(Vectors, ThousandVectorsAreRecorded)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	std::string bytes(1024 * 3, 0);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = (char)('a' + i % 26);
	std::vector<iovec> out(1024);
	// Vector i covers bytes 3i to 3i + 2, so the vectors joined give bytes again. The cut at 80
	// falls inside a vector: 26 whole ones make 78 bytes, and two more come from the next.
	for (size_t i = 0; i < out.size(); i++)
		out[i] = { &bytes[3 * i], 3 };
	long w = 0;

	auto evs = calls.Run({ SYS_writev }, [&] { w = gt::Result(writev(f.Fd(), out.data(), 1024)); });
	ASSERT_EQ(w, 3072);
	EXPECT_EQ(calls.Sum(&ring_info::dr_buf), 0u);
	const morix::DecodedEvent &wx = gt::One(evs, PPME_WRITEV_X);
	EXPECT_EQ(gt::Res(wx), 3072);
	EXPECT_EQ(gt::U(wx, "size"), 3072u);
	EXPECT_EQ(Str(gt::B(wx, "data")), bytes.substr(0, 80)) << "the snapshot length, 80";
}

TEST(Vectors, PositionedAndCut)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	TempFile f;
	std::string big(300, 'x'), small = "0123456789";
	iovec out[] = { { small.data(), small.size() }, { big.data(), big.size() } };
	char back[20];
	iovec in[] = { { back, sizeof(back) } };
	const off_t at = 1 << 20;

	auto evs = calls.Run({ SYS_pwritev, SYS_preadv }, [&] {
		// The two vectors hold 10 + 300 = 310 bytes. The 80 kept are all 10 of the first and 70 of
		// the second, so the limit applies to the joined data and not to each vector.
		EXPECT_EQ(pwritev(f.Fd(), out, 2, at), 310);
		// Five bytes into the data, the 20 read are the last 5 digits and 15 of the 'x' bytes,
		// which crosses the border between the two written vectors.
		EXPECT_EQ(preadv(f.Fd(), in, 1, at + 5), 20);
	});
	const morix::DecodedEvent &wx = gt::One(evs, PPME_PWRITEV_X);
	EXPECT_EQ(gt::Res(wx), 310);
	EXPECT_EQ(Str(gt::B(wx, "data")), small + big.substr(0, 70)) << "the snapshot length, 80";
	EXPECT_EQ(gt::U(wx, "size"), 310u);
	EXPECT_EQ(gt::U(wx, "pos"), (uint64_t)at);
	EXPECT_EQ(gt::Text(wx, "fd"), std::to_string(f.Fd()));
	const morix::DecodedEvent &rx = gt::One(evs, PPME_PREADV_X);
	EXPECT_EQ(gt::Res(rx), 20);
	EXPECT_EQ(gt::U(rx, "size"), 20u);
	EXPECT_EQ(Str(gt::B(rx, "data")), "56789" + std::string(15, 'x'));
	EXPECT_EQ(gt::U(rx, "pos"), (uint64_t)at + 5);
}

TEST(Vectors, FailuresAndSnapshotLengthZero)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	char a[] = "denied data";
	// The length 11 leaves out the terminating NUL of the array.
	iovec out[] = { { a, 11 } };
	long w = 0, bad = 0;

	auto evs = calls.Run({ SYS_writev }, [&] {
		w = gt::Result(writev(fd, out, 1));
		// Both the descriptor and the vector array are unusable here, so the errno is not fixed
		// and the event is compared with the one returned. Since the lengths are in the unreadable
		// array, the expected size is 0.
		bad = gt::Result(syscall(SYS_writev, fd, (iovec *)0x10, 1));
	});
	EXPECT_EQ(w, -EBADF);
	auto xs = gt::Of(evs, PPME_WRITEV_X, ct::Tid());
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), -EBADF);
	EXPECT_EQ(Str(gt::B(xs[0], "data")), "denied data") << "gathered whatever the call returned";
	EXPECT_EQ(gt::U(xs[0], "size"), 11u);
	EXPECT_EQ(gt::Res(xs[1]), bad);
	EXPECT_TRUE(gt::Empty(xs[1], "data")) << "an unreadable vector array";
	EXPECT_EQ(gt::U(xs[1], "size"), 0u);

	// The same capture goes on with a length of 0. The checks on the first run come before this,
	// as evs is overwritten below.
	ASSERT_EQ(calls.Cap().Command(PPM_IOCTL_SET_SNAPLEN, 0), 0);
	int wfd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	evs = calls.Run({ SYS_writev }, [&] { EXPECT_EQ(writev(wfd, out, 1), 11); });
	const morix::DecodedEvent &zero = gt::One(evs, PPME_WRITEV_X);
	EXPECT_TRUE(gt::Empty(zero, "data"));
	// The size is still added up from the vectors when no data is kept.
	EXPECT_EQ(gt::U(zero, "size"), 11u);
	close(fd);
	close(wfd);
}

// A child that waits with known bytes at a known address (the same in
// both processes after fork).
char g_child_bytes[64] = "bytes in the child's memory, at the parent's address";

TEST(ProcessVm, ReadAndWriteAnotherProcess)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	// The child reports on ready that it is running, then waits on done, so it stays alive while
	// the parent works on its memory.
	int ready[2], done[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(done), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		char c = 0;
		// Exit status 2 means the pipes failed, 1 that the write did not arrive, 0 that it did.
		// _exit leaves without running the exit handlers copied from the parent.
		if (write(ready[1], "r", 1) != 1 || read(done[0], &c, 1) != 1)
			_exit(2);
		// What the parent wrote.
		_exit(memcmp(g_child_bytes, "WRITTEN", 7) == 0 ? 0 : 1);
	}
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);

	char got1[10], got2[30];
	iovec local[] = { { got1, sizeof(got1) }, { got2, sizeof(got2) } };
	iovec remote[] = { { g_child_bytes, 25 } };
	char w[] = "WRITTEN";
	iovec wlocal[] = { { w, 7 } };
	long r = 0, wr = 0, gone = 0;

	// The read has to come before the write, since both use the same remote address and the write
	// replaces the first 7 of the 25 bytes.
	auto evs = calls.Run({ SYS_process_vm_readv, SYS_process_vm_writev }, [&] {
		r = gt::Result(process_vm_readv(child, local, 2, remote, 1, 0));
		// The remote vector offers 25 bytes but the local one holds 7, and the shorter side sets
		// how much is transferred.
		wr = gt::Result(process_vm_writev(child, wlocal, 1, remote, 1, 0));
		gone = gt::Result(process_vm_readv(999999, local, 2, remote, 1, 0));
	});
	// The child may go only now; had it exited earlier, the calls on its pid would have failed.
	EXPECT_EQ(write(done[1], "d", 1), 1);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the write";
	// These checks wait until the child is released and reaped, so a failure here does not leave
	// it blocked on the pipe.
	ASSERT_EQ(r, 25);
	ASSERT_EQ(wr, 7);
	EXPECT_EQ(gone, -ESRCH);

	auto reads = gt::Of(evs, PPME_PROCESS_VM_READV_X, ct::Tid());
	ASSERT_EQ(reads.size(), 2u);
	EXPECT_EQ(gt::Res(reads[0]), 25);
	EXPECT_EQ(gt::I(reads[0], "pid"), child);
	// After the fork each process has its own copy of g_child_bytes. The write changed only the
	// child's, so the parent's still holds the 25 bytes that were read.
	EXPECT_EQ(Str(gt::B(reads[0], "data")), std::string(g_child_bytes, 25))
		<< "10 bytes into the first vector, 15 into the second";
	EXPECT_EQ(gt::Res(reads[1]), -ESRCH);
	EXPECT_EQ(gt::I(reads[1], "pid"), 999999);
	EXPECT_TRUE(gt::Empty(reads[1], "data"));
	const morix::DecodedEvent &wx = gt::One(evs, PPME_PROCESS_VM_WRITEV_X);
	EXPECT_EQ(gt::Res(wx), 7);
	EXPECT_EQ(gt::I(wx, "pid"), child);
	EXPECT_EQ(Str(gt::B(wx, "data")), "WRITTEN");
	for (int fd : { ready[0], ready[1], done[0], done[1] })
		close(fd);
}

} // namespace
