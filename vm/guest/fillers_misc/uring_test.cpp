// SPDX-License-Identifier: GPL-2.0-only
/*
 * io_uring, made for real and decoded by the library: a ring set up with
 * its parameter block, entered with a no-op to submit, and registered
 * with an eventfd and a probe; setup flags as written; the calls failing.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "misc.h"

namespace {

// The kernel both reads and writes the params block. Failures come back as negative errno values,
// which the tests compare with -EINVAL or -EFAULT.
long RingSetup(unsigned entries, void *params)
{
	return gt::Result(syscall(SYS_io_uring_setup, entries, params));
}

long Enter(long fd, unsigned submit, unsigned complete, unsigned flags, const void *sig,
	   size_t sigsz)
{
	return gt::Result(syscall(SYS_io_uring_enter, fd, submit, complete, flags, sig, sigsz));
}

long Register(long fd, unsigned opcode, void *arg, unsigned nr)
{
	return gt::Result(syscall(SYS_io_uring_register, fd, opcode, arg, nr));
}

// The submission ring of a ring set up with p, mapped.
class Submissions {
public:
	// Needs p as the kernel filled it in, since the offsets and the entry count come from there.
	// The index array ends the part of the ring used here, so its end gives the length; the
	// entries themselves are a second mapping of the same descriptor.
	Submissions(int fd, const io_uring_params &p)
		: ring_len_(p.sq_off.array + p.sq_entries * sizeof(unsigned)),
		  sqes_len_(p.sq_entries * sizeof(io_uring_sqe))
	{
		ring_ = static_cast<char *>(mmap(nullptr, ring_len_, PROT_READ | PROT_WRITE,
						 MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING));
		sqes_ = static_cast<io_uring_sqe *>(mmap(nullptr, sqes_len_, PROT_READ | PROT_WRITE,
							 MAP_SHARED | MAP_POPULATE, fd,
							 IORING_OFF_SQES));
		if (ring_ == MAP_FAILED || sqes_ == MAP_FAILED)
			ADD_FAILURE() << "mapping the ring: " << strerror(errno);
		tail_ = reinterpret_cast<unsigned *>(ring_ + p.sq_off.tail);
		mask_ = reinterpret_cast<unsigned *>(ring_ + p.sq_off.ring_mask);
		array_ = reinterpret_cast<unsigned *>(ring_ + p.sq_off.array);
	}
	~Submissions()
	{
		munmap(ring_, ring_len_);
		munmap(sqes_, sqes_len_);
	}
	Submissions(const Submissions &) = delete;
	Submissions &operator=(const Submissions &) = delete;

	// Queues a no-op without telling the kernel to run it; a later Enter() with a submit count
	// does that.
	void Nop(uint64_t user_data)
	{
		// The tail counts on without being reduced, and the mask turns it into a slot: with 8
		// entries the mask is 7, so tail 9 means slot 1.
		unsigned t = *tail_, i = t & *mask_;
		memset(&sqes_[i], 0, sizeof sqes_[i]);
		sqes_[i].opcode = IORING_OP_NOP;
		sqes_[i].user_data = user_data;
		// The ring holds indexes into sqes_, not the entries; here slot i names entry i.
		array_[i] = i;
		// The release order makes the filled entry and its index visible before the new tail that
		// announces them.
		__atomic_store_n(tail_, t + 1, __ATOMIC_RELEASE);
	}

private:
	size_t ring_len_, sqes_len_;
	char *ring_;
	io_uring_sqe *sqes_;
	unsigned *tail_, *mask_, *array_;
};

TEST(IoUring, SetUpEnteredAndRegistered)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	io_uring_params p {};
	long fd = RingSetup(8, &p);
	ASSERT_GE(fd, 0) << strerror((int)-fd);
	Submissions sq((int)fd, p);
	// Queued ahead of the recorded calls, so that the first Enter() in them has one entry to
	// submit.
	sq.Nop(7);
	int efd = eventfd(0, EFD_CLOEXEC);
	ASSERT_GE(efd, 0);
	sigset_t set;
	sigemptyset(&set);
	// Room for the 256 operations passed as nr below. The kernel refuses a probe buffer that is
	// not zeroed.
	std::vector<char> probe(sizeof(io_uring_probe) + 256 * sizeof(io_uring_probe_op), 0);
	int pipefd[2];
	ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);

	io_uring_params again {};
	// Each result starts at a value its check rejects, -1 where success is expected and 0 where an
	// error is, so a call that did not run is noticed.
	long fd2 = -1, submitted = -1, waited = -1, reg = -1, unreg = -1, probed = -1, bad_op = 0,
	     not_ring = 0, bad_flags = 0;
	auto evs = calls.Run({ SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register }, [&] {
		fd2 = RingSetup(4, &again);
		submitted = Enter(fd, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
		// Returns at once with 0 submitted: the no-op's completion was never taken from the ring,
		// so one is already there. The 8 is the size of the kernel's signal set, not of the C
		// library's larger sigset_t.
		waited = Enter(fd, 0, 1, IORING_ENTER_GETEVENTS, &set, 8);
		reg = Register(fd, IORING_REGISTER_EVENTFD, &efd, 1);
		unreg = Register(fd, IORING_UNREGISTER_EVENTFD, nullptr, 0);
		probed = Register(fd, IORING_REGISTER_PROBE, probe.data(), 256);
		bad_op = Register(fd, 999, nullptr, 0);
		// The read end of a pipe is an open descriptor but no ring, which gives EOPNOTSUPP rather
		// than EBADF.
		not_ring = Enter(pipefd[0], 0, 0, 0, nullptr, 0);
		bad_flags = Enter(fd, 0, 0, 0x40 | IORING_ENTER_GETEVENTS | IORING_ENTER_SQ_WAKEUP,
				  nullptr, 0);
	});
	ASSERT_GE(fd2, 0);
	EXPECT_EQ(submitted, 1);
	EXPECT_EQ(waited, 0);
	EXPECT_EQ(reg, 0);
	EXPECT_EQ(unreg, 0);
	EXPECT_EQ(probed, 0);
	EXPECT_EQ(bad_op, -EINVAL);
	EXPECT_EQ(not_ring, -EOPNOTSUPP);
	EXPECT_EQ(bad_flags, -EINVAL);

	const morix::DecodedEvent &s = gt::One(evs, PPME_IO_URING_SETUP_X);
	EXPECT_EQ(gt::Res(s), fd2);
	EXPECT_EQ(gt::U(s, "entries"), 4u);
	// The sizes the kernel wrote back into the block.
	EXPECT_EQ(gt::U(s, "sq_entries"), again.sq_entries);
	EXPECT_EQ(gt::U(s, "cq_entries"), again.cq_entries);
	// Without IORING_SETUP_CQSIZE the kernel makes the completion ring twice the submission ring:
	// 4 entries give 8.
	EXPECT_EQ(again.cq_entries, 2 * again.sq_entries);
	EXPECT_EQ(gt::U(s, "flags"), 0u);
	EXPECT_EQ(gt::U(s, "sq_thread_cpu"), 0u);
	EXPECT_EQ(gt::U(s, "sq_thread_idle"), 0u);
	EXPECT_NE(again.features, 0u);
	EXPECT_EQ(gt::U(s, "features"), 0u) << "the features word is not read";

	// Four events in call order: the submit, the wait, the pipe and the refused flags. The second
	// ring's setup and the register calls are other event types.
	std::vector<morix::DecodedEvent> en = gt::Of(evs, PPME_IO_URING_ENTER_X, ct::Tid());
	ASSERT_EQ(en.size(), 4u);
	EXPECT_EQ(gt::Res(en[0]), 1);
	EXPECT_EQ(gt::I(en[0], "fd"), fd);
	EXPECT_EQ(gt::U(en[0], "to_submit"), 1u);
	EXPECT_EQ(gt::U(en[0], "min_complete"), 1u);
	EXPECT_EQ(gt::U(en[0], "flags"), (uint64_t)IORING_ENTER_GETEVENTS);
	EXPECT_EQ(gt::Text(en[0], "flags"), "IORING_ENTER_GETEVENTS");
	EXPECT_EQ(gt::U(en[0], "sig"), 0u);
	EXPECT_EQ(gt::Res(en[1]), 0);
	EXPECT_EQ(gt::U(en[1], "min_complete"), 1u);
	// The address of the signal set, as passed, not the set.
	EXPECT_EQ(gt::U(en[1], "sig"), (uint32_t)(uintptr_t)&set);
	EXPECT_EQ(gt::Res(en[2]), -EOPNOTSUPP);
	EXPECT_EQ(gt::I(en[2], "fd"), pipefd[0]);
	EXPECT_EQ(gt::Res(en[3]), -EINVAL);
	// The call passed 0x40 | 0x1 | 0x2 = 0x43; the 0x40 bit is dropped from the event.
	EXPECT_EQ(gt::U(en[3], "flags"), 0x3u) << "only GETEVENTS and SQ_WAKEUP are written";

	std::vector<morix::DecodedEvent> rg = gt::Of(evs, PPME_IO_URING_REGISTER_X, ct::Tid());
	ASSERT_EQ(rg.size(), 4u);
	EXPECT_EQ(gt::Res(rg[0]), 0);
	EXPECT_EQ(gt::I(rg[0], "fd"), fd);
	EXPECT_EQ(gt::U(rg[0], "opcode"), (uint64_t)IORING_REGISTER_EVENTFD);
	EXPECT_EQ(gt::Text(rg[0], "opcode"), "IORING_REGISTER_EVENTFD");
	// The whole pointer is expected here, whereas sig above is compared with the low 32 bits of
	// its address.
	EXPECT_EQ(gt::U(rg[0], "arg"), (uintptr_t)&efd);
	EXPECT_EQ(gt::U(rg[0], "nr_args"), 1u);
	EXPECT_EQ(gt::Text(rg[1], "opcode"), "IORING_UNREGISTER_EVENTFD");
	EXPECT_EQ(gt::U(rg[1], "arg"), 0u);
	EXPECT_EQ(gt::U(rg[1], "nr_args"), 0u);
	EXPECT_EQ(gt::Text(rg[2], "opcode"), "IORING_REGISTER_PROBE");
	EXPECT_EQ(gt::U(rg[2], "arg"), (uintptr_t)probe.data());
	EXPECT_EQ(gt::U(rg[2], "nr_args"), 256u);
	EXPECT_EQ(gt::Res(rg[3]), -EINVAL);
	// An opcode the kernel refuses is still recorded as its plain number, unlike the enter flag
	// that was dropped.
	EXPECT_EQ(gt::U(rg[3], "opcode"), 999u);

	close(pipefd[0]);
	close(pipefd[1]);
	close(efd);
	close((int)fd2);
	close((int)fd);
}

TEST(IoUring, SetupFlagsAndFailures)
{
	// One setup call: in is the block as passed, while flags, cpu and idle are what the event must
	// hold afterwards.
	struct Case {
		const char *name;
		unsigned entries;
		io_uring_params in;
		long want; // INT64_MIN: a ring
		uint64_t flags;
		uint32_t cpu, idle;
	};
	// Stands for any descriptor. It cannot be mistaken for an expected error, as those are small
	// negative numbers.
	constexpr long kRing = INT64_MIN;
	auto params = [](unsigned flags, unsigned cq, unsigned cpu, unsigned idle) {
		io_uring_params p {};
		p.flags = flags;
		p.cq_entries = cq;
		p.sq_thread_cpu = cpu;
		p.sq_thread_idle = idle;
		return p;
	};
	// The event's flag bits are not the kernel's. SQPOLL alone is written as 0x2, so 0xa for
	// SQPOLL with SQ_AFF means that SQ_AFF becomes 0x8, where the kernel's own value for the pair
	// is 0x6. The two refused cases give an idle time, 7 and 9, to show that the block is recorded
	// even when the call fails.
	const Case cases[] = {
		{ "IOPOLL reads as IOPOLL and SQ_NEED_WAKEUP", 8, params(IORING_SETUP_IOPOLL, 0, 0, 0),
		  kRing, 0x5, 0, 0 },
		{ "SQPOLL on a chosen CPU", 8,
		  params(IORING_SETUP_SQPOLL | IORING_SETUP_SQ_AFF, 0, 1, 50), kRing, 0xa, 1, 50 },
		{ "CQSIZE is not written", 8, params(IORING_SETUP_CQSIZE, 64, 0, 0), kRing, 0, 0, 0 },
		{ "no entries", 0, params(0, 0, 0, 7), -EINVAL, 0, 0, 7 },
		{ "unknown flags", 8, params(0x80000000u | IORING_SETUP_SQPOLL, 0, 0, 9), -EINVAL, 0x2,
		  0, 9 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gt::Calls calls;
		ASSERT_TRUE(calls.Ok()) << calls.Error();
		// The kernel writes into the block, so each case works on a copy. After the call p holds
		// the sizes the event is compared with.
		io_uring_params p = c.in;
		long r = 0;
		auto evs = calls.Run({ SYS_io_uring_setup }, [&] { r = RingSetup(c.entries, &p); });
		if (c.want == kRing) {
			ASSERT_GE(r, 0) << strerror((int)-r);
		} else {
			EXPECT_EQ(r, c.want);
		}
		const morix::DecodedEvent &x = gt::One(evs, PPME_IO_URING_SETUP_X);
		EXPECT_EQ(gt::Res(x), r);
		EXPECT_EQ(gt::U(x, "entries"), c.entries);
		EXPECT_EQ(gt::U(x, "sq_entries"), p.sq_entries);
		EXPECT_EQ(gt::U(x, "cq_entries"), p.cq_entries);
		// Shows that the kernel did honour the flag, though the event's flags are 0: by default 8
		// entries would give 16 completions, not 64.
		if (c.in.flags & IORING_SETUP_CQSIZE) {
			EXPECT_EQ(p.cq_entries, 64u);
		}
		EXPECT_EQ(gt::U(x, "flags"), c.flags);
		EXPECT_EQ(gt::U(x, "sq_thread_cpu"), c.cpu);
		EXPECT_EQ(gt::U(x, "sq_thread_idle"), c.idle);
		EXPECT_EQ(gt::U(x, "features"), 0u);
		if (r >= 0)
			close((int)r);
	}
}

// With the block on a page that allows no access, the call fails with EFAULT but the event must
// still appear. The entries value is a call argument and stays 8, while the fields taken from the
// block read as 0.
TEST(IoUring, UnreadableParameterBlock)
{
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	void *nowhere = misc::NoAccess();
	long r = 0;
	auto evs = calls.Run({ SYS_io_uring_setup }, [&] { r = RingSetup(8, nowhere); });
	EXPECT_EQ(r, -EFAULT);
	const morix::DecodedEvent &x = gt::One(evs, PPME_IO_URING_SETUP_X);
	EXPECT_EQ(gt::Res(x), -EFAULT);
	EXPECT_EQ(gt::U(x, "entries"), 8u);
	for (const char *name : { "sq_entries", "cq_entries", "flags", "sq_thread_cpu", "sq_thread_idle" })
		EXPECT_EQ(gt::U(x, name), 0u) << name;
}

} // namespace
