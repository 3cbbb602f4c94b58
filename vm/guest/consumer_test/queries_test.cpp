// SPDX-License-Identifier: GPL-2.0-only
/*
 * The control commands that answer questions (versions, ids, the process
 * list, tracepoint hits) and the errors of all of them.
 */
#include <dirent.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "vm/guest/support/capture.h"

namespace {

using ct::Capture;
using ct::Worker;

// Every thread id under /proc right now.
std::set<int64_t> ProcThreads()
{
	std::set<int64_t> tids;
	DIR *proc = opendir("/proc");

	if (!proc)
		return tids;
	while (dirent *p = readdir(proc)) {
		char *end;
		long pid = strtol(p->d_name, &end, 10);

		if (*end || pid <= 0)
			continue;
		std::string dir = std::string("/proc/") + p->d_name + "/task";
		DIR *tasks = opendir(dir.c_str());
		if (!tasks)
			continue;
		while (dirent *t = readdir(tasks)) {
			long tid = strtol(t->d_name, &end, 10);

			if (!*end && tid > 0)
				tids.insert(tid);
		}
		closedir(tasks);
	}
	closedir(proc);
	return tids;
}

// An address no ioctl may store to: a page that is read-only, and one that
// is not mapped at all.
struct BadPointers {
	BadPointers()
	{
		long page = sysconf(_SC_PAGESIZE);
		char *area = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ,
						      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		if (area == MAP_FAILED)
			return;
		munmap(area + page, page);
		read_only = area;
		unmapped = area + page;
	}
	void *read_only = nullptr;
	void *unmapped = nullptr;
};

class Queries : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(cap_.Open(), 0) << cap_.Error();
	}
	Capture cap_;
};

TEST_F(Queries, Versions)
{
	// The driver version with its NUL, and nothing after it.
	unsigned char text[32];
	memset(text, 0xa5, sizeof(text));
	ASSERT_EQ(ct::IoctlPtr(cap_.Fd(), PPM_IOCTL_GET_DRIVER_VERSION, text), 0);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 14), std::string("10.2.0+driver", 14));
	for (size_t i = 14; i < sizeof(text); i++)
		EXPECT_EQ(text[i], 0xa5) << "byte " << i;

	struct Packed {
		unsigned long cmd;
		uint64_t want;
	};
	static const Packed kPacked[] = {
		{ PPM_IOCTL_GET_API_VERSION, 175921893998592ull },   // 10.2.0
		{ PPM_IOCTL_GET_SCHEMA_VERSION, 70368844840960ull }, // 4.6.0
	};
	for (const Packed &p : kPacked) {
		uint64_t v[2] = { 0, 0x5a5a5a5a5a5a5a5aull };
		EXPECT_EQ(ct::IoctlPtr(cap_.Fd(), p.cmd, v), 0);
		EXPECT_EQ(v[0], p.want) << std::hex << p.cmd;
		EXPECT_EQ(v[1], 0x5a5a5a5a5a5a5a5aull);
	}

	// Global queries need no consumer of the calling thread.
	Worker other;
	other.Run([&] {
		uint64_t v = 0;
		EXPECT_EQ(ct::IoctlPtr(cap_.Fd(), PPM_IOCTL_GET_API_VERSION, &v), 0);
		EXPECT_EQ(v, MORIX_API_VERSION);
	});
}

// The ids of the calling thread, asked from a thread that is not the
// process's first one (its consumer is its own).
TEST_F(Queries, CurrentIds)
{
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_CURRENT_TID, 0), getpid());
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_CURRENT_PID, 0), getpid());

	Worker other;
	Capture theirs;
	other.Run([&] {
		ASSERT_EQ(theirs.Open(), 0) << theirs.Error();
		EXPECT_NE(ct::Tid(), getpid());
		EXPECT_EQ(theirs.Command(PPM_IOCTL_GET_CURRENT_TID, 0), ct::Tid());
		EXPECT_EQ(theirs.Command(PPM_IOCTL_GET_CURRENT_PID, 0), getpid());
		theirs.Close();
	});
}

TEST_F(Queries, NamespaceIds)
{
	Worker other;
	const long tid = other.Tid();

	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_NAMESPACE_TID, (unsigned long)tid), tid);
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_NAMESPACE_PID, (unsigned long)tid), getpid());
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_NAMESPACE_TID, (unsigned long)getpid()), getpid());
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_NAMESPACE_PID, (unsigned long)getpid()), getpid());
	// No such thread.
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_NAMESPACE_TID, 0x3ffffff0ul), -EINVAL);
	EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_NAMESPACE_PID, 0x3ffffff0ul), -EINVAL);
}

// Every thread of the system, with our own among them.
TEST_F(Queries, ProcessList)
{
	Worker other;
	proclist_header hdr{};

	EXPECT_EQ(ct::IoctlPtr(cap_.Fd(), PPM_IOCTL_GET_PROCLIST, &hdr), -ENOSPC);
	ASSERT_GT(hdr.n_entries, 2u);
	ASSERT_LT(hdr.n_entries, 10000u);

	// Room for threads started in between.
	const uint64_t slots = hdr.n_entries + 64;
	std::vector<unsigned char> buf(sizeof(proclist_header) + slots * sizeof(proclist_entry));
	auto *h = reinterpret_cast<proclist_header *>(buf.data());
	auto *entries = reinterpret_cast<proclist_entry *>(h + 1);
	h->max_entries = slots;
	const std::set<int64_t> before = ProcThreads();
	ASSERT_EQ(ct::IoctlPtr(cap_.Fd(), PPM_IOCTL_GET_PROCLIST, buf.data()), 0);
	const std::set<int64_t> after = ProcThreads();
	ASSERT_LE(h->n_entries, slots);
	EXPECT_EQ(h->max_entries, slots);

	std::set<int64_t> listed;
	size_t unknown = 0;
	for (uint64_t i = 0; i < h->n_entries; i++) {
		const int64_t tid = entries[i].pid;
		EXPECT_TRUE(listed.insert(tid).second) << "thread " << tid << " listed twice";
		unknown += !before.count(tid) && !after.count(tid);
	}
	// A thread may start and end between the looks at /proc, hardly more.
	EXPECT_LE(unknown, 2u);
	for (int64_t tid : before) {
		if (after.count(tid)) {
			EXPECT_TRUE(listed.count(tid)) << "live thread " << tid << " not listed";
		}
	}
	EXPECT_TRUE(listed.count(getpid()));
	EXPECT_TRUE(listed.count(other.Tid()));

	proclist_header too_many{ 0, PROCLIST_MAX_ENTRIES + 1ull };
	EXPECT_EQ(ct::IoctlPtr(cap_.Fd(), PPM_IOCTL_GET_PROCLIST, &too_many), -EINVAL);
}

// One counter per possible CPU: it counts while sys_exit is attached and
// starts again from zero once nothing is attached.
TEST_F(Queries, TracepointHitsPerCpu)
{
	const std::vector<int> possible = ct::CpuList("possible");
	const std::vector<int> online = ct::CpuList("online");
	ASSERT_EQ(possible.size(), 4u);
	constexpr uint64_t kMark = 0x5a5a5a5a5a5a5a5aull;
	auto hits = [&] {
		std::vector<uint64_t> v(possible.size() + 2, kMark);
		EXPECT_EQ(ct::IoctlPtr(cap_.Fd(), PPM_IOCTL_GET_N_TRACEPOINT_HIT, v.data()), 0);
		EXPECT_EQ(v[possible.size()], kMark) << "written past the possible CPUs";
		return v;
	};

	std::vector<uint64_t> h = hits();
	for (int cpu : possible)
		EXPECT_EQ(h[cpu], 0u) << "CPU " << cpu << " before anything is attached";

	ASSERT_TRUE(cap_.EnableTps({ TP_SYS_EXIT }));
	for (int cpu : online) {
		std::vector<uint64_t> h0;
		{
			ct::PinToCpu pin(cpu);
			ASSERT_TRUE(pin.Ok());
			h0 = hits();
			for (int i = 0; i < 100; i++)
				syscall(SYS_getppid);
		}
		std::vector<uint64_t> h1 = hits();
		EXPECT_GE(h1[cpu], h0[cpu] + 100) << "CPU " << cpu;
	}
	h = hits();
	for (int cpu : possible) {
		if (std::find(online.begin(), online.end(), cpu) == online.end()) {
			EXPECT_EQ(h[cpu], 0u) << "offline CPU " << cpu;
		}
	}

	ASSERT_TRUE(cap_.DisableTps({ TP_SYS_EXIT }));
	h = hits();
	for (int cpu : possible)
		EXPECT_EQ(h[cpu], 0u) << "CPU " << cpu << " after the last detach";
}

// Errors of every command on a consumer's file.
TEST_F(Queries, CommandErrors)
{
	const BadPointers bad;
	ASSERT_NE(bad.read_only, nullptr);
	const unsigned long ro = (unsigned long)(uintptr_t)bad.read_only;
	const unsigned long gone = (unsigned long)(uintptr_t)bad.unmapped;
	const unsigned long kernel = 0xffff800008000000ul;
	struct Case {
		const char *what;
		unsigned long cmd;
		unsigned long arg;
		long result;
	};
	const Case kCases[] = {
		{ "code 0", PPM_IOCTL_CODE(0), 0, -ENOTTY },
		{ "code 1", PPM_IOCTL_CODE(1), 0, -ENOTTY },
		{ "code 0xff", PPM_IOCTL_CODE(0xff), 0, -ENOTTY },
		{ "other type", 0x7400 + 0x1d, 0, -ENOTTY },
		{ "syscall 511", PPM_IOCTL_ENABLE_SYSCALL, 511, 0 },
		{ "syscall 512", PPM_IOCTL_ENABLE_SYSCALL, 512, -EINVAL },
		{ "no syscall 511", PPM_IOCTL_DISABLE_SYSCALL, 511, 0 },
		{ "no syscall 512", PPM_IOCTL_DISABLE_SYSCALL, 512, -EINVAL },
		{ "tp 4 (bookkeeping only)", PPM_IOCTL_ENABLE_TP, TP_PAGE_FAULT_USER, 0 },
		{ "no tp 4", PPM_IOCTL_DISABLE_TP, TP_PAGE_FAULT_USER, 0 },
		{ "tp 9", PPM_IOCTL_ENABLE_TP, 9, -EINVAL },
		{ "no tp 9", PPM_IOCTL_DISABLE_TP, 9, -EINVAL },
		{ "snaplen 65000", PPM_IOCTL_SET_SNAPLEN, 65000, 0 },
		{ "snaplen 65001", PPM_IOCTL_SET_SNAPLEN, 65001, -EINVAL },
		{ "dynamic snaplen", PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0, 0 },
		{ "no dynamic snaplen", PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0, 0 },
		{ "ratio 3", PPM_IOCTL_ENABLE_DROPPING_MODE, 3, -EINVAL },
		{ "no dropping", PPM_IOCTL_DISABLE_DROPPING_MODE, 0, 0 },
		{ "port range", PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 80u | (8080u << 16), 0 },
		{ "statsd port", PPM_IOCTL_SET_STATSD_PORT, 8125, 0 },
		// The whole argument is the value: one valid only in its low 32
		// (or, for a port, 16) bits is refused.
		{ "syscall 5 in upper bits", PPM_IOCTL_ENABLE_SYSCALL, (1ul << 32) | 5, -EINVAL },
		{ "tp 1 in upper bits", PPM_IOCTL_ENABLE_TP, (1ul << 32) | TP_SYS_EXIT, -EINVAL },
		{ "snaplen 0 in upper bits", PPM_IOCTL_SET_SNAPLEN, 1ul << 32, -EINVAL },
		{ "ratio 2 in upper bits", PPM_IOCTL_ENABLE_DROPPING_MODE, (1ul << 32) | 2, -EINVAL },
		{ "port range in upper bits", PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (1ul << 32) | 80, -EINVAL },
		{ "statsd port 0x10035", PPM_IOCTL_SET_STATSD_PORT, 0x10035, -EINVAL },
		{ "driver version, read-only", PPM_IOCTL_GET_DRIVER_VERSION, ro, -EINVAL },
		{ "driver version, unmapped", PPM_IOCTL_GET_DRIVER_VERSION, gone, -EINVAL },
		{ "driver version, kernel", PPM_IOCTL_GET_DRIVER_VERSION, kernel, -EINVAL },
		{ "api version, read-only", PPM_IOCTL_GET_API_VERSION, ro, -EINVAL },
		{ "api version, null", PPM_IOCTL_GET_API_VERSION, 0, -EINVAL },
		{ "schema version, unmapped", PPM_IOCTL_GET_SCHEMA_VERSION, gone, -EINVAL },
		{ "tracepoint hits, read-only", PPM_IOCTL_GET_N_TRACEPOINT_HIT, ro, -EINVAL },
		{ "tracepoint hits, kernel", PPM_IOCTL_GET_N_TRACEPOINT_HIT, kernel, -EINVAL },
		{ "process list, unmapped", PPM_IOCTL_GET_PROCLIST, gone, -EINVAL },
		{ "process list, null", PPM_IOCTL_GET_PROCLIST, 0, -EINVAL },
		{ "process list, read-only", PPM_IOCTL_GET_PROCLIST, ro, -EINVAL },
	};

	for (const Case &c : kCases)
		EXPECT_EQ(cap_.Command(c.cmd, c.arg), c.result) << c.what;

	// A consumer command acts on the consumer of the thread that opened the
	// file, whichever thread sends it.
	Worker other;
	other.Run([&] {
		EXPECT_EQ(cap_.Command(PPM_IOCTL_CODE(0), 0), -ENOTTY);
		EXPECT_EQ(cap_.Command(PPM_IOCTL_SET_SNAPLEN, 65001), -EINVAL);
		EXPECT_EQ(cap_.Command(PPM_IOCTL_GET_CURRENT_TID, 0), ct::Tid());
	});
}

} // namespace
