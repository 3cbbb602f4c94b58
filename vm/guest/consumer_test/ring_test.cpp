// SPDX-License-Identifier: GPL-2.0-only
/*
 * The ring size and the mappings: g_buffer_bytes_dim at run time and at
 * load, what a full ring counts, and which mappings a device allows.
 */
#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "vm/guest/support/capture.h"

namespace {

using ct::Capture;
using ct::Record;

constexpr size_t kSmallDim = 16384;
// A generic exit record: header, two lengths, two u16 values.
constexpr uint32_t kGenericLen = EVENT_HEADER_LEN + 2 * 2 + 2 + 2;

// mmap of a device; 0 or the errno. Unmaps what it got.
int TryMap(int fd, size_t len, int prot, off_t offset, int flags = MAP_SHARED)
{
	void *p = mmap(nullptr, len, prot, flags, fd, offset);

	if (p == MAP_FAILED)
		return errno;
	munmap(p, len);
	return 0;
}

size_t GenericRecordsOf(const std::vector<Record> &records, pid_t tid, unsigned nr)
{
	size_t n = 0;

	for (const Record &r : ct::OfType(records, PPME_SYSCALL_X, tid)) {
		EXPECT_TRUE(r.SizesAddUp());
		EXPECT_EQ(r.len, kGenericLen);
		n += r.params.size() == 2 && r.U(1) == nr && r.U(0) == 41;
	}
	return n;
}

// calls getppid calls, each recorded once by cap as the generic exit.
void ExpectGetppidsRecorded(Capture &cap, size_t calls)
{
	ASSERT_TRUE(cap.EnableSyscalls({ SYS_getppid }));
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
	for (size_t i = 0; i < calls; i++)
		syscall(SYS_getppid);
	ASSERT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));
	EXPECT_EQ(GenericRecordsOf(cap.Drain(), ct::Tid(), SYS_getppid), calls);
}

TEST(RingSize, RunTimeValueMustBeAPowerOfTwoAbove8192)
{
	static const char *const kBad[] = { "8192", "12288", "abc", "0", "4096", "16385", "-16384" };
	const std::string before = ct::ReadFile(ct::kDimParam);

	ASSERT_FALSE(before.empty());
	for (const char *value : kBad) {
		EXPECT_EQ(ct::WriteFile(ct::kDimParam, value), EINVAL) << "value '" << value << "'";
		if (ct::ReadFile(ct::kDimParam) != before) {
			ADD_FAILURE() << "'" << value << "' was taken";
			ct::WriteFile(ct::kDimParam, before.substr(0, before.find('\n')));
		}
	}
}

// A new value is picked up by consumers created after it, and only by them.
TEST(RingSize, NewValueOnlyForConsumersCreatedLater)
{
	const size_t loaded = ct::CurrentDim();
	Capture small;
	{
		ct::DimOverride dim(kSmallDim);
		ASSERT_EQ(dim.Status(), 0);
		EXPECT_EQ(ct::CurrentDim(), kSmallDim);
		ASSERT_EQ(small.Open(), 0) << small.Error();
	}
	EXPECT_EQ(ct::CurrentDim(), loaded);
	EXPECT_EQ(small.Dim(), kSmallDim);
	EXPECT_EQ(TryMap(small.Fd(), 2 * kSmallDim, PROT_READ, 0), 0);
	EXPECT_EQ(TryMap(small.Fd(), 2 * loaded, PROT_READ, 0), EIO);

	// Another thread's consumer, created now, has the loaded size.
	ct::Worker other;
	Capture later;
	other.Run([&] {
		EXPECT_EQ(later.Open(), 0) << later.Error();
		if (later.IsOpen()) {
			EXPECT_EQ(TryMap(later.Fd(), 2 * kSmallDim, PROT_READ, 0), EIO);
			later.Close();
		}
	});
	EXPECT_EQ(later.Dim(), loaded);

	// The small consumer still records into its small rings.
	ExpectGetppidsRecorded(small, 20);
}

// Nothing is read while the ring fills: every event offered to it is either
// published or counted as lost, and reading frees the room again. The thread
// stays on one CPU so that one ring takes every record.
TEST(RingSize, FullRingCountsEveryLostRecord)
{
	constexpr int kCalls = 2000, kAfter = 100;
	const int cpu = ct::CpuList("online").at(0);
	ct::PinToCpu pin(cpu);
	ASSERT_TRUE(pin.Ok());
	ct::DimOverride dim(kSmallDim);
	ASSERT_EQ(dim.Status(), 0);
	Capture cap;
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	ASSERT_EQ(cap.Dim(), kSmallDim);
	const pid_t tid = ct::Tid();

	ASSERT_TRUE(cap.EnableSyscalls({ SYS_getppid }));
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
	for (int i = 0; i < kCalls; i++)
		syscall(SYS_getppid);
	ASSERT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));

	// One byte of the ring always stays free.
	const uint64_t fit = (kSmallDim - 1) / kGenericLen;
	const ring_info *info = nullptr;
	for (const Capture::Ring &r : cap.Rings())
		if (r.cpu == cpu)
			info = r.info;
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(cap.Sum(&ring_info::ev), (uint64_t)kCalls);
	EXPECT_EQ(info->ev, (uint64_t)kCalls);
	EXPECT_EQ(info->dr_buf, kCalls - fit);
	EXPECT_EQ(info->dr_pf, 0u);
	EXPECT_EQ(info->pr, 0u);

	std::vector<Record> first = cap.Drain();
	ASSERT_FALSE(cap.Malformed());
	EXPECT_EQ(first.size(), fit);
	EXPECT_EQ(GenericRecordsOf(first, tid, SYS_getppid), fit);
	for (const Capture::Ring &r : cap.Rings()) {
		size_t published = 0;
		for (const Record &rec : first)
			published += rec.cpu == r.cpu;
		EXPECT_EQ(r.info->ev, published + r.info->dr_buf + r.info->dr_pf)
			<< "CPU " << r.cpu;
	}

	// Read, the ring has room again; these records run past its end and
	// come back at offset 0.
	ASSERT_GT(info->head + kAfter * kGenericLen, kSmallDim);
	const uint64_t lost = info->dr_buf;
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT }));
	for (int i = 0; i < kAfter; i++)
		syscall(SYS_getppid);
	ASSERT_TRUE(cap.DisableTps({ TP_SYS_EXIT }));
	EXPECT_EQ(info->dr_buf, lost);
	EXPECT_LT(info->head, (uint32_t)kSmallDim / 2);
	std::vector<Record> second = cap.Drain();
	ASSERT_FALSE(cap.Malformed());
	EXPECT_EQ(GenericRecordsOf(second, tid, SYS_getppid), (size_t)kAfter);
}

// Which mappings a device allows: the ring_info page (up to one page) and
// the data twice, read-only, at offset 0, both shared.
TEST(RingSize, MappingRules)
{
	Capture cap;
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	const size_t dim = cap.Dim();
	const long page = sysconf(_SC_PAGESIZE);
	struct Case {
		const char *what;
		size_t len;
		int prot;
		off_t offset;
		int result;
		int flags = MAP_SHARED;
	};
	const Case kCases[] = {
		{ "ring_info page", (size_t)page, PROT_READ | PROT_WRITE, 0, 0 },
		{ "ring_info, private", (size_t)page, PROT_READ | PROT_WRITE, 0, EIO, MAP_PRIVATE },
		{ "data, private", 2 * dim, PROT_READ, 0, EIO, MAP_PRIVATE },
		{ "ring_info, shorter", 100, PROT_READ | PROT_WRITE, 0, 0 },
		{ "ring_info at an offset", (size_t)page, PROT_READ | PROT_WRITE, page, EIO },
		{ "data", 2 * dim, PROT_READ, 0, 0 },
		{ "data, writable", 2 * dim, PROT_READ | PROT_WRITE, 0, EIO },
		{ "data, executable", 2 * dim, PROT_READ | PROT_EXEC, 0, EIO },
		{ "data at an offset", 2 * dim, PROT_READ, page, EIO },
		{ "data plus a page", 2 * dim + page, PROT_READ, 0, EIO },
		{ "data once", dim, PROT_READ, 0, EIO },
		{ "two pages", 2 * (size_t)page, PROT_READ, 0, EIO },
	};

	for (const Case &c : kCases)
		EXPECT_EQ(TryMap(cap.Fd(), c.len, c.prot, c.offset, c.flags), c.result) << c.what;

	// The read-only data cannot be made writable or executable afterwards.
	void *data = mmap(nullptr, 2 * dim, PROT_READ, MAP_SHARED, cap.Fd(), 0);
	ASSERT_NE(data, MAP_FAILED);
	EXPECT_NE(mprotect(data, 2 * dim, PROT_READ | PROT_WRITE), 0);
	EXPECT_NE(mprotect(data, 2 * dim, PROT_READ | PROT_EXEC), 0);
	EXPECT_EQ(errno, EACCES);
	munmap(data, 2 * dim);
}

// A child of the reader gets none of its mappings of the devices (fork
// would otherwise copy every page table entry of every ring), while the
// parent keeps reading through its own; the child may map its own from the
// descriptors it inherits.
TEST(RingSize, ChildrenDoNotInheritTheMappings)
{
	Capture cap;
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	const size_t dim = cap.Dim();
	auto device_mappings = [] {
		size_t n = 0;
		const std::string maps = ct::ReadFile("/proc/self/maps");
		for (size_t at = maps.find("/dev/morix"); at != std::string::npos;
		     at = maps.find("/dev/morix", at + 1))
			n++;
		return n;
	};
	const size_t mine = device_mappings();
	// The ring info page and the double view of the ring, per CPU.
	EXPECT_EQ(mine, 2 * cap.Rings().size());

	pid_t child = fork();
	if (child == 0) {
		int rc = device_mappings() == 0 ? 0 : 1;
		if (TryMap(cap.Fd(), 2 * dim, PROT_READ, 0) != 0)
			rc |= 2;
		_exit(rc);
	}
	ASSERT_GT(child, 0);
	int status = -1;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the child has mappings of the devices";
	EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the child cannot map a ring itself";
	EXPECT_EQ(device_mappings(), mine);

	ExpectGetppidsRecorded(cap, 10);
}

// The size the module was loaded with (vm/guest-init passes it after the
// reload): sysfs shows it and a consumer maps twice that, nothing else.
TEST(RingSize, DataMappingIsTwiceTheLoadedSize)
{
	const size_t dim = ct::CurrentDim();
	if (const char *loaded = std::getenv("MORIX_LOADED_DIM")) {
		EXPECT_EQ(dim, std::strtoull(loaded, nullptr, 10));
	}
	Capture cap;
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	EXPECT_EQ(cap.Dim(), dim);
	if (dim != ct::kDefaultDim) {
		EXPECT_EQ(TryMap(cap.Fd(), 2 * ct::kDefaultDim, PROT_READ, 0), EIO);
	}
	EXPECT_EQ(TryMap(cap.Fd(), 4 * dim, PROT_READ, 0), EIO);

	ExpectGetppidsRecorded(cap, 10);
}

} // namespace
