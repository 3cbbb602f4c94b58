// SPDX-License-Identifier: GPL-2.0-only
/*
 * Consumers: one per opening thread, each with settings of its own, a
 * limited number of them, one open of a device per thread, no ring for an
 * offline CPU, settings back to defaults on every open, and release by the
 * last close from whichever thread.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "vm/guest/support/capture.h"

namespace {

using ct::Capture;
using ct::Record;
using ct::Worker;

// Opens a device in the calling thread: the fd, or -errno.
int OpenDevice(int cpu)
{
	int fd = open(ct::DevicePath(cpu).c_str(), O_RDWR | O_CLOEXEC);

	return fd < 0 ? -errno : fd;
}

struct Seen {
	size_t parents = 0, uids = 0, failed_dirs = 0;
	std::set<uint64_t> parent_times;
};

Seen Count(const std::vector<Record> &records, pid_t tid)
{
	Seen s;

	for (const Record &r : ct::OfType(records, PPME_SYSCALL_X, tid)) {
		if (r.U(1) == SYS_getppid) {
			s.parents++;
			s.parent_times.insert(r.ts);
		}
	}
	s.uids = ct::OfType(records, PPME_GETUID_X, tid).size();
	for (const Record &r : ct::OfType(records, PPME_CHDIR_X, tid))
		s.failed_dirs += r.S(0) < 0;
	return s;
}

// Two threads, each its own consumer with its own settings, see the same
// hits of a third thread.
TEST(Consumers, TwoConsumersKeepTheirOwnSettings)
{
	constexpr size_t kParents = 20, kUids = 5, kFailedDirs = 3;
	Worker wa, wb;
	Capture a, b;

	wa.Run([&] {
		ASSERT_EQ(a.Open(), 0) << a.Error();
		EXPECT_TRUE(a.EnableSyscalls({ SYS_getppid, SYS_chdir }));
		EXPECT_TRUE(a.EnableTps({ TP_SYS_EXIT }));
	});
	wb.Run([&] {
		ASSERT_EQ(b.Open(), 0) << b.Error();
		EXPECT_TRUE(b.EnableSyscalls({ SYS_getppid, SYS_getuid, SYS_chdir }));
		EXPECT_EQ(b.Command(PPM_IOCTL_ENABLE_DROP_FAILED, 0), 0);
		EXPECT_TRUE(b.EnableTps({ TP_SYS_EXIT }));
	});
	ASSERT_TRUE(a.IsOpen() && b.IsOpen());
	for (size_t i = 0; i < kParents; i++)
		syscall(SYS_getppid);
	for (size_t i = 0; i < kUids; i++)
		syscall(SYS_getuid);
	for (size_t i = 0; i < kFailedDirs; i++)
		EXPECT_NE(chdir("/no/such/dir"), 0);
	wa.Run([&] { EXPECT_TRUE(a.DisableTps({ TP_SYS_EXIT })); });
	wb.Run([&] { EXPECT_TRUE(b.DisableTps({ TP_SYS_EXIT })); });

	const pid_t me = ct::Tid();
	Seen sa = Count(a.Drain(), me), sb = Count(b.Drain(), me);
	EXPECT_EQ(sa.parents, kParents);
	EXPECT_EQ(sa.uids, 0u);
	EXPECT_EQ(sa.failed_dirs, kFailedDirs);
	EXPECT_EQ(sb.parents, kParents);
	EXPECT_EQ(sb.uids, kUids);
	EXPECT_EQ(sb.failed_dirs, 0u);
	// One hit, one timestamp, offered to both.
	EXPECT_EQ(sa.parent_times, sb.parent_times);

	wa.Run([&] { a.Close(); });
	wb.Run([&] { b.Close(); });
}

TEST(Consumers, AtMostMaxConsumers)
{
	const std::string param = ct::ReadFile("/sys/module/morix/parameters/max_consumers");
	ASSERT_EQ(param, "5\n");
	constexpr int kMax = 5;
	std::vector<std::unique_ptr<Worker>> workers;
	std::vector<int> fds(kMax + 1, -1);
	ct::KernelLog log;

	for (int i = 0; i <= kMax; i++) {
		workers.push_back(std::make_unique<Worker>());
		workers[i]->Run([&] { fds[i] = OpenDevice(0); });
	}
	for (int i = 0; i < kMax; i++)
		EXPECT_GE(fds[i], 0) << "consumer " << i << ": " << strerror(-fds[i]);
	EXPECT_EQ(fds[kMax], -EBUSY);
	EXPECT_EQ(ct::KernelLog::Count(log.Read(), "morix: maximum number of consumers reached"), 1u);

	// One leaves: there is room for the last one.
	close(fds[0]);
	fds[0] = -1;
	workers[kMax]->Run([&] { fds[kMax] = OpenDevice(0); });
	EXPECT_GE(fds[kMax], 0) << strerror(-fds[kMax]);
	for (int fd : fds)
		if (fd >= 0)
			close(fd);
}

TEST(Consumers, OneOpenOfADevicePerThread)
{
	Worker other;
	int first = OpenDevice(0);
	ASSERT_GE(first, 0) << strerror(-first);
	EXPECT_EQ(OpenDevice(0), -EBUSY);
	int theirs = -1;
	other.Run([&] { theirs = OpenDevice(0); });
	EXPECT_GE(theirs, 0) << "another thread's consumer: " << strerror(-theirs);
	int next = OpenDevice(1);
	EXPECT_GE(next, 0) << "another device, same thread: " << strerror(-next);
	for (int fd : { first, theirs, next })
		if (fd >= 0)
			close(fd);
}

// A device per possible CPU; those of offline CPUs have no ring.
TEST(Consumers, OfflineCpusHaveNoRing)
{
	const std::vector<int> possible = ct::CpuList("possible");
	const std::vector<int> online = ct::CpuList("online");
	ASSERT_EQ(possible.size(), 4u);
	ASSERT_EQ(online.size(), 2u);

	for (int cpu : possible) {
		struct stat st {};
		ASSERT_EQ(stat(ct::DevicePath(cpu).c_str(), &st), 0) << ct::DevicePath(cpu);
		EXPECT_TRUE(S_ISCHR(st.st_mode));
		EXPECT_EQ(st.st_mode & 07777, 0400u) << ct::DevicePath(cpu);
	}
	EXPECT_NE(access(ct::DevicePath((int)possible.size()).c_str(), F_OK), 0);

	std::vector<int> offline;
	for (int cpu : possible)
		if (std::find(online.begin(), online.end(), cpu) == online.end())
			offline.push_back(cpu);
	ASSERT_FALSE(offline.empty());

	// A thread without a consumer: the one created for the open goes again.
	Worker fresh;
	ct::KernelLog log;
	fresh.Run([&] {
		for (int cpu : offline)
			EXPECT_EQ(OpenDevice(cpu), -ENODEV) << ct::DevicePath(cpu);
	});
	std::vector<std::string> lines = log.Read();
	EXPECT_EQ(ct::KernelLog::Count(lines, "morix: adding new consumer"), offline.size());
	EXPECT_EQ(ct::KernelLog::Count(lines, "morix: deallocating consumer"), offline.size());

	// A thread with a consumer keeps it, and its rings go on working.
	Capture cap;
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	for (int cpu : offline)
		EXPECT_EQ(OpenDevice(cpu), -ENODEV) << ct::DevicePath(cpu);
	ASSERT_TRUE(cap.EnableSyscalls({ SYS_getppid }));
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
	for (int i = 0; i < 10; i++)
		syscall(SYS_getppid);
	ASSERT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));
	EXPECT_EQ(Count(cap.Drain(), ct::Tid()).parents, 10u);
}

// Opening one more device puts the consumer's settings back to their
// defaults: the system-call set is empty and failed calls are kept again.
// Its tracepoints stay attached.
TEST(Consumers, OpeningAnotherDeviceResetsSettings)
{
	const std::vector<int> online = ct::CpuList("online");
	ASSERT_GE(online.size(), 2u);
	ct::PinToCpu pin(online[0]);
	ASSERT_TRUE(pin.Ok());
	Capture cap;
	ASSERT_EQ(cap.Open({ online[0] }), 0) << cap.Error();
	ASSERT_TRUE(cap.EnableSyscalls({ SYS_getppid, SYS_chdir }));
	ASSERT_EQ(cap.Command(PPM_IOCTL_ENABLE_DROP_FAILED, 0), 0);
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
	syscall(SYS_getppid);
	ASSERT_EQ(Count(cap.Drain(), ct::Tid()).parents, 1u);

	ASSERT_EQ(cap.OpenMore(online[1]), 0) << cap.Error();
	const uint64_t ev = cap.Sum(&ring_info::ev);
	for (int i = 0; i < 5; i++) {
		syscall(SYS_getppid);
		EXPECT_NE(chdir("/no/such/dir"), 0);
	}
	EXPECT_EQ(cap.Sum(&ring_info::ev), ev) << "the system-call set was not emptied";

	ASSERT_TRUE(cap.EnableSyscalls({ SYS_chdir }));
	for (int i = 0; i < 2; i++) {
		syscall(SYS_getppid);
		EXPECT_NE(chdir("/no/such/dir"), 0);
	}
	ASSERT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));
	Seen s = Count(cap.Drain(), ct::Tid());
	EXPECT_EQ(s.parents, 0u);
	EXPECT_EQ(s.failed_dirs, 2u) << "failed calls are kept by default";
}

// The last close releases the consumer, from whichever thread it comes; the
// opening thread then gets a new one.
TEST(Consumers, LastCloseFromAnotherThreadReleases)
{
	Worker owner;
	Capture cap;
	ct::KernelLog log;

	owner.Run([&] { EXPECT_EQ(cap.Open(), 0) << cap.Error(); });
	ASSERT_TRUE(cap.IsOpen());
	cap.Close();
	std::vector<std::string> lines = log.Read();
	EXPECT_EQ(ct::KernelLog::Count(lines, "morix: adding new consumer"), 1u);
	EXPECT_EQ(ct::KernelLog::Count(lines, "morix: deallocating consumer"), 1u);

	owner.Run([&] {
		EXPECT_EQ(cap.Open(), 0) << cap.Error();
		if (!cap.IsOpen())
			return;
		EXPECT_TRUE(cap.EnableSyscalls({ SYS_getppid }));
		EXPECT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
		for (int i = 0; i < 3; i++)
			syscall(SYS_getppid);
		EXPECT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));
	});
	EXPECT_EQ(Count(cap.Drain(), owner.Tid()).parents, 3u);
	EXPECT_EQ(ct::KernelLog::Count(log.Read(), "morix: adding new consumer"), 1u);
	cap.Close();
}

} // namespace
