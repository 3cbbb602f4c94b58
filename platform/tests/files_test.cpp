// SPDX-License-Identifier: GPL-2.0-only
// Device files: opening through a driver's file_operations, calls from any
// thread, and when the driver's release runs.
#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include <asm/page.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>

#include "kernel_dev.h"
#include "sim.h"

namespace {

constexpr size_t page = PAGE_SIZE;

TEST(Files, OpenGivesTheDriverTheDeviceNode)
{
	// The access mode in flags decides f_mode: O_RDWR sets both bits, O_NONBLOCK adds none, and
	// the value 3 sets neither, though such a file can still take ioctls.
	struct Case {
		unsigned minor;
		int flags;
		fmode_t mode;
	} cases[] = {
		{0, O_RDWR, FMODE_READ | FMODE_WRITE},
		{3, O_RDONLY, FMODE_READ},
		{1, O_WRONLY | O_NONBLOCK, FMODE_WRITE},
		{2, 3 /* neither: ioctl only */, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.minor);
		int opens = kd_stats.opens;
		sim::OpenFile f = sim::open_device(kd_fops, c.minor, {.flags = c.flags});
		ASSERT_EQ(f.error(), 0);
		ASSERT_TRUE(f);
		EXPECT_EQ(kd_stats.opens, opens + 1);
		EXPECT_EQ(iminor(f.inode()), c.minor);
		EXPECT_EQ(imajor(f.inode()), sim::device_major);
		EXPECT_EQ(f.inode()->i_rdev, MKDEV(sim::device_major, c.minor));
		EXPECT_EQ(file_inode(f.file()), f.inode());
		EXPECT_EQ(f.file()->f_op, &kd_fops);
		// The flags reach the driver unchanged, O_NONBLOCK included; only the read and write bits
		// of f_mode are compared, as others may be set.
		EXPECT_EQ(f.file()->f_flags, unsigned(c.flags));
		EXPECT_EQ(f.file()->f_mode & (FMODE_READ | FMODE_WRITE), c.mode);
		EXPECT_NE(f.file()->private_data, nullptr);
		EXPECT_EQ(f.ioctl(KD_IOC_RING_PAGES, 0), long(kd_ring_pages));
	}
	// The largest major and minor survive being packed into one number and taken apart again. One
	// minor more would not fit its field, so opening it is rejected with an exception rather than
	// an errno.
	EXPECT_EQ(MAJOR(MKDEV(4095, MINORMASK)), 4095u);
	EXPECT_EQ(MINOR(MKDEV(4095, MINORMASK)), MINORMASK);
	EXPECT_THROW(sim::open_device(kd_fops, MINORMASK + 1), std::invalid_argument);
}

TEST(Files, FailedOpenNeverReleases)
{
	int releases = kd_stats.releases;
	{
		// The driver refuses this minor, so there is no struct file to use and none counted as
		// open. Using the handle anyway is a mistake in the test and throws.
		sim::OpenFile f = sim::open_device(&kd_fops, KD_MINORS);
		EXPECT_EQ(f.error(), -ENXIO);
		EXPECT_FALSE(f);
		EXPECT_EQ(f.file(), nullptr);
		EXPECT_THROW(f.ioctl(KD_IOC_CALLER, 0), std::logic_error);
		EXPECT_EQ(sim::open_files(), 0u);
	}
	EXPECT_EQ(kd_stats.releases, releases);

	// Each allocation of the driver's open failing in turn.
	for (unsigned k = 1;; k++) {
		uint64_t injected = sim::injected_failures();
		sim::fail_alloc_at(k);
		sim::OpenFile f = sim::open_device(kd_fops, 0);
		// A fault that did not trigger would otherwise stay armed and hit some later allocation.
		sim::clear_alloc_faults();
		if (sim::injected_failures() == injected) {
			EXPECT_EQ(f.error(), 0);
			// Guards against a sweep that tests nothing: at least one allocation must have been
			// failed before the successful open.
			EXPECT_GT(k, 1u);
			break;
		}
		EXPECT_EQ(f.error(), -ENOMEM) << "allocation " << k;
		// Whatever the driver allocated before the failing step must have been freed by its own
		// open, as no release follows.
		EXPECT_EQ(sim::outstanding().count, 0u) << "allocation " << k;
	}
	// Exactly one release is added, for the open that succeeded; its handle was destroyed on
	// leaving the loop.
	EXPECT_EQ(kd_stats.releases, releases + 1);
}

TEST(Files, OperationsTheDriverLacks)
{
	// With no open operation either, opening succeeds and the driver is simply not involved. Each
	// missing operation then has its own error: -ENOTTY for ioctls, -EINVAL for read and write,
	// -ENODEV for mmap.
	file_operations bare{};
	bare.open = nullptr;
	sim::OpenFile f = sim::open_device(bare, 0);
	ASSERT_EQ(f.error(), 0);

	struct Case {
		const char *name;
		long got, want;
	} cases[] = {
		{"ioctl", f.ioctl(1, 0), -ENOTTY},
		{"compat_ioctl", f.compat_ioctl(1, 0), -ENOTTY},
		{"read", f.read(0x1000, 4), -EINVAL},
		{"write", f.write(0x1000, 4), -EINVAL},
		{"mmap", f.mmap(page, PROT_READ).error(), -ENODEV},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.name;
	// Closing works without a release operation too, and the file still counts as released.
	EXPECT_EQ(f.release(), 0);
	EXPECT_TRUE(f.released());
}

TEST(Files, IoctlResults)
{
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	// Opened read-only to separate two checks: a read passes the mode check and fails for want of
	// a read operation, while a write is stopped by the mode with -EBADF before the operation
	// matters.
	sim::OpenFile ro = sim::open_device(kd_fops, 0, {.flags = O_RDONLY});
	struct Case {
		const char *name;
		long got, want;
	} cases[] = {
		{"known command", f.ioctl(KD_IOC_RING_PAGES, 0), long(kd_ring_pages)},
		{"-ENOIOCTLCMD becomes -ENOTTY", f.ioctl(_IO('k', 99), 0), -ENOTTY},
		{"driver's own error", f.ioctl(KD_IOC_CTL_WORD, page), -EINVAL},
		{"compat: known", f.compat_ioctl(KD_IOC_COMPAT, 0), 0},
		{"compat: refused", f.compat_ioctl(KD_IOC_RING_PAGES, 0), -ENOTTY},
		{"read of a file open read-only, no read op", ro.read(0x1000, 1), -EINVAL},
		{"write of a file open read-only", ro.write(0x1000, 1), -EBADF},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Files, CallsRunAsTheCallingThreadsTask)
{
	sim::Task opener(2000, "opener");
	sim::Task other(3000, "other");
	sim::OpenFile f;
	{
		sim::ScopedTask as(opener);
		f = sim::open_device(kd_fops, 1);
		ASSERT_EQ(f.error(), 0);
	}
	sim::Mapping m;
	// Runs as a different task from the one that opened the file: the opener stays 2000 whoever
	// asks, the caller follows the current task, and the new mapping belongs to the caller's
	// memory.
	sim::run_on_cpu(2, [&] {
		sim::ScopedTask as(other);
		EXPECT_EQ(f.ioctl(KD_IOC_OPENER, 0), 2000);
		EXPECT_EQ(f.ioctl(KD_IOC_CALLER, 0), 3000);
		// The mapping is twice the ring's size, so the second half shows the same pages as the
		// first.
		m = f.mmap(2 * kd_ring_pages * page, PROT_READ, KD_PGOFF_RING);
		EXPECT_EQ(m.vma()->vm_mm, other.mm);
		EXPECT_EQ(f.ioctl(KD_IOC_FILL, 5), 0);
	});
	ASSERT_EQ(m.error(), 0);
	// FILL writes seed + 7 * offset as a byte. Index ring size + 3 is offset 3 seen through the
	// second half: 5 + 7 * 3 = 26.
	EXPECT_EQ(m.data()[kd_ring_pages * page + 3], uint8_t(5 + 21));

	// The driver sees a 32-bit caller through the task's flag, so the same compat command that
	// gave 0 for a default task now gives 1.
	other.set_compat(true);
	sim::run_on_cpu(1, [&] {
		sim::ScopedTask as(other);
		EXPECT_EQ(f.compat_ioctl(KD_IOC_COMPAT, 0), 1);
	});
	EXPECT_EQ(f.ioctl(KD_IOC_COMPAT, 0), 0) << "the default task is 64-bit";

	// Many threads at once, each seen as its own task.
	std::vector<std::unique_ptr<sim::Task>> tasks;
	std::vector<sim::CpuJob> jobs;
	std::atomic<int> mismatches{0};
	for (unsigned cpu = 0; cpu < 4; cpu++) {
		tasks.push_back(std::make_unique<sim::Task>(pid_t(4000 + cpu)));
		sim::Task *t = tasks.back().get();
		// t must be captured by value, since it is a new variable in each turn of the loop and the
		// job runs after the loop has ended. f and the counter are shared by reference.
		jobs.push_back({cpu, [&, t] {
			sim::ScopedTask as(*t);
			for (int i = 0; i < 200; i++)
				if (f.ioctl(KD_IOC_CALLER, 0) != t->pid ||
				    f.ioctl(KD_IOC_OPENER, 0) != 2000)
					mismatches++;
		}});
	}
	sim::run_concurrently(std::move(jobs));
	EXPECT_EQ(mismatches, 0);

	int releases = kd_stats.releases;
	// The mapping also holds the file, so it goes first; the release on CPU 3 is then the last
	// reference and runs the driver's release there.
	m.unmap();
	sim::run_on_cpu(3, [&] { EXPECT_EQ(f.release(), 0); });
	EXPECT_TRUE(f.released());
	EXPECT_EQ(kd_stats.releases, releases + 1);
}

TEST(Files, ReleaseWaitsForTheLastMapping)
{
	sim::OpenFile f = sim::open_device(kd_fops, 0);
	const size_t ring = kd_ring_pages * page;
	sim::Mapping rm = f.mmap(2 * ring, PROT_READ, KD_PGOFF_RING);
	sim::Mapping cm = f.mmap(page, PROT_READ | PROT_WRITE, KD_PGOFF_CTL);
	ASSERT_EQ(rm.error(), 0);
	ASSERT_EQ(cm.error(), 0);
	ASSERT_EQ(f.ioctl(KD_IOC_FILL, 1), 0);
	// Taken after the mappings exist, so the checks below count only what closing and unmapping
	// add.
	const int releases = kd_stats.releases;
	const int closes = kd_stats.vma_closes;

	// Closes the descriptor while two mappings still hold the file. The handle is unusable from
	// here on, but the file counts as open and the driver's release has not run.
	EXPECT_EQ(f.release(), 0);
	EXPECT_FALSE(f);
	EXPECT_FALSE(f.released());
	EXPECT_EQ(kd_stats.releases, releases);
	EXPECT_EQ(sim::open_files(), 1u);
	EXPECT_THROW(f.ioctl(KD_IOC_CALLER, 0), std::logic_error);
	EXPECT_THROW(f.mmap(page, PROT_READ, KD_PGOFF_CTL), std::logic_error);
	EXPECT_EQ(f.release(), 0) << "a second release does nothing";
	// The pages are still readable through the mapping. Offset ring - 1 is the ring's last byte;
	// with 4096-byte pages 1 + 7 * (ring - 1) wraps to 250.
	EXPECT_EQ(rm.data()[2 * ring - 1], uint8_t(1 + 7 * (ring - 1)));
	cm.data()[0] = 1;

	rm.unmap();
	EXPECT_EQ(kd_stats.vma_closes, closes + 1);
	EXPECT_FALSE(f.released());
	// Assigning an empty mapping unmaps the one held before. It was the last user of the file, so
	// the driver's release runs within this statement.
	cm = sim::Mapping();
	EXPECT_EQ(kd_stats.vma_closes, closes + 2);
	EXPECT_TRUE(f.released());
	EXPECT_EQ(kd_stats.releases, releases + 1);
	EXPECT_EQ(sim::open_files(), 0u);
	EXPECT_EQ(sim::outstanding().count, 0u);
}

TEST(Files, DestructorReleases)
{
	const int releases = kd_stats.releases;
	{
		sim::OpenFile f = sim::open_device(kd_fops, 0);
		// Moving hands over the one open file, so two handles going out of scope still add a
		// single release.
		sim::OpenFile moved = std::move(f);
		EXPECT_FALSE(f);
		EXPECT_TRUE(moved);
	}
	EXPECT_EQ(kd_stats.releases, releases + 1);
	EXPECT_EQ(sim::open_files(), 0u);
}

TEST(Files, LeftOpenOrMappedIsReported)
{
	sim::Checkpoint cp = sim::checkpoint();
	sim::OpenFile f = sim::open_device(kd_fops, 2);
	sim::Mapping m = f.mmap(page, PROT_READ, KD_PGOFF_CTL);
	ASSERT_EQ(m.error(), 0);
	// The descriptor is closed, but the mapping keeps the file open, and with it the driver's
	// per-file memory. All three therefore appear as problems until the unmapping below, after
	// which the same checkpoint is free of them.
	f.release();

	auto problems = sim::problems_since(cp);
	// Matches by substring, because the reports carry details, such as addresses or sizes, that
	// the test does not fix.
	auto has = [&](const std::string &text) {
		for (auto &p : problems)
			if (p.find(text) != std::string::npos)
				return true;
		return false;
	};
	EXPECT_TRUE(has(sim::format("device file %u:2 left open", sim::device_major)));
	EXPECT_TRUE(has("user mapping of 4096 bytes"));
	EXPECT_TRUE(has("leaked kmalloc")) << "the driver's per-file state";

	m.unmap();
	EXPECT_TRUE(sim::problems_since(cp).empty());
}

} // namespace
