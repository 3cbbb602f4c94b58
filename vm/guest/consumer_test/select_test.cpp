// SPDX-License-Identifier: GPL-2.0-only
/*
 * Process selection on the real kernel: a process tree followed through
 * fork, a cgroup v2 subtree, and a selected process that loses nothing while
 * other processes fill the rings.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/guest/support/capture.h"

namespace {

using ct::Capture;
using ct::Record;

// getppid calls (the generic exit event) of each thread group seen.
std::multiset<int64_t> GetppidTids(const std::vector<Record> &records)
{
	std::multiset<int64_t> tids;

	for (const Record &r : records)
		if (r.type == PPME_SYSCALL_X && r.U(1) == SYS_getppid)
			tids.insert(r.tid);
	return tids;
}

// A child that waits for a byte on fd, makes n getppid calls and exits.
pid_t Child(int fd, int n)
{
	pid_t pid = fork();

	if (pid == 0) {
		char c;

		if (read(fd, &c, 1) != 1)
			_exit(2);
		for (int i = 0; i < n; i++)
			syscall(SYS_getppid);
		_exit(0);
	}
	return pid;
}

void Open(Capture &cap)
{
	ASSERT_EQ(cap.Open(), 0) << cap.Error();
	ASSERT_TRUE(cap.EnableSyscalls({ SYS_getppid }));
	ASSERT_TRUE(cap.EnableTps({ TP_SYS_EXIT, TP_SCHED_PROC_FORK }));
}

void Reap(pid_t pid)
{
	int status = 0;

	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A selected process and its child and grandchild are recorded; a sibling
// process of the test is not.
TEST(Select, AProcessTreeIsFollowed)
{
	Capture cap;
	int gate[2];

	Open(cap);
	ASSERT_EQ(pipe(gate), 0);
	// The root of the tree: it forks a child that forks a grandchild.
	pid_t root = fork();
	if (root == 0) {
		char c;

		if (read(gate[0], &c, 1) != 1)
			_exit(2);
		syscall(SYS_getppid);
		pid_t child = fork();
		if (child == 0) {
			syscall(SYS_getppid);
			pid_t grandchild = fork();
			if (grandchild == 0) {
				syscall(SYS_getppid);
				_exit(0);
			}
			waitpid(grandchild, nullptr, 0);
			_exit(0);
		}
		waitpid(child, nullptr, 0);
		_exit(0);
	}
	pid_t other = Child(gate[0], 5);
	ASSERT_EQ(cap.Command(PPM_IOCTL_SELECT_TGID_ADD, root), 0);
	ASSERT_EQ(cap.Command(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
	ASSERT_EQ(write(gate[1], "xx", 2), 2);
	Reap(root);
	Reap(other);
	syscall(SYS_getppid); // the test itself: not selected

	std::multiset<int64_t> tids = GetppidTids(cap.Drain());
	EXPECT_EQ(tids.size(), 3u);
	EXPECT_EQ(tids.count(root), 1u);
	EXPECT_EQ(tids.count(other), 0u);
	EXPECT_EQ(tids.count(getpid()), 0u);
	uint64_t full = 1;
	EXPECT_EQ(ct::IoctlPtr(cap.Fd(), PPM_IOCTL_GET_SELECT_FULL, &full), 0);
	EXPECT_EQ(full, 0u);
	close(gate[0]);
	close(gate[1]);
}

// A process that forks and reaps children one after another, far more of
// them than the set has slots: every child is recorded, none is left out,
// since an ended child's slot goes to the next (as a build or a shell loop
// under a followed command does). The consumer records no forks: following
// attaches the fork tracepoint by itself.
TEST(Select, ChildrenPastTheSetsSizeWhenEachEnds)
{
	constexpr int kChildren = 4 * MORIX_SELECT_TGIDS_MAX;
	Capture cap;
	int gate[2], pids[2];

	Open(cap);
	ASSERT_TRUE(cap.DisableTps({ TP_SCHED_PROC_FORK }));
	ASSERT_TRUE(cap.EnableTps({ TP_SCHED_PROCESS_EXIT }));
	ASSERT_EQ(pipe(gate), 0);
	ASSERT_EQ(pipe(pids), 0);
	pid_t root = fork();
	if (root == 0) {
		char c;

		if (read(gate[0], &c, 1) != 1)
			_exit(2);
		for (int i = 0; i < kChildren; i++) {
			pid_t child = fork();
			if (child == 0) {
				syscall(SYS_getppid);
				_exit(0);
			}
			if (write(pids[1], &child, sizeof(child)) != sizeof(child))
				_exit(3);
			waitpid(child, nullptr, 0);
		}
		_exit(0);
	}
	close(pids[1]);
	ASSERT_EQ(cap.Command(PPM_IOCTL_SELECT_TGID_ADD, root), 0);
	ASSERT_EQ(cap.Command(PPM_IOCTL_SELECT_FOLLOW_CHILDREN, 1), 0);
	ASSERT_EQ(write(gate[1], "x", 1), 1);
	std::vector<pid_t> children;
	pid_t child;
	while (read(pids[0], &child, sizeof(child)) == sizeof(child))
		children.push_back(child);
	Reap(root);
	ASSERT_EQ(children.size(), size_t(kChildren));

	std::multiset<int64_t> tids = GetppidTids(cap.Drain());
	size_t missing = 0;
	for (pid_t c : children)
		missing += tids.count(c) != 1;
	EXPECT_EQ(missing, 0u) << "of " << kChildren << " children";
	EXPECT_EQ(tids.size(), size_t(kChildren));
	uint64_t full = 1;
	EXPECT_EQ(ct::IoctlPtr(cap.Fd(), PPM_IOCTL_GET_SELECT_FULL, &full), 0);
	EXPECT_EQ(full, 0u);
	EXPECT_EQ(cap.Sum(&ring_info::dr_buf), 0u);
	close(gate[0]);
	close(gate[1]);
	close(pids[0]);
}

// Threads in a cgroup below the selected one are recorded, others not.
TEST(Select, ACgroupSubtree)
{
	const std::string root = "/sys/fs/cgroup";
	struct stat st {};
	if (stat((root + "/cgroup.procs").c_str(), &st) != 0) {
		mkdir(root.c_str(), 0755);
		ASSERT_EQ(mount("none", root.c_str(), "cgroup2", 0, nullptr), 0) << strerror(errno);
	}
	const std::string a = root + "/morix-select", b = a + "/inner";
	rmdir(b.c_str());
	rmdir(a.c_str());
	ASSERT_EQ(mkdir(a.c_str(), 0755), 0) << strerror(errno);
	ASSERT_EQ(mkdir(b.c_str(), 0755), 0) << strerror(errno);
	ASSERT_EQ(stat(a.c_str(), &st), 0);

	Capture cap;
	int gate[2];

	Open(cap);
	ASSERT_EQ(pipe(gate), 0);
	pid_t inside = Child(gate[0], 4), outside = Child(gate[0], 4);
	ASSERT_EQ(ct::WriteFile(b + "/cgroup.procs", std::to_string(inside)), 0);
	ASSERT_EQ(cap.Command(PPM_IOCTL_SELECT_CGROUP, st.st_ino), 0);
	ASSERT_EQ(write(gate[1], "xx", 2), 2);
	Reap(inside);
	Reap(outside);

	std::multiset<int64_t> tids = GetppidTids(cap.Drain());
	EXPECT_EQ(tids.count(inside), 4u);
	EXPECT_EQ(tids.count(outside), 0u);
	EXPECT_EQ(tids.size(), 4u);
	close(gate[0]);
	close(gate[1]);
	cap.Close();
	EXPECT_EQ(rmdir(b.c_str()), 0) << strerror(errno);
	EXPECT_EQ(rmdir(a.c_str()), 0) << strerror(errno);
}

// Processes that are not selected call as fast as they can while the
// selected one makes its calls: none of its calls is lost, though nobody
// reads the rings meanwhile, since the others' calls are not recorded (they
// would fill the rings many times over).
TEST(Select, NothingOfTheSelectedIsLostUnderAStorm)
{
	constexpr int kCalls = 20000, kStormers = 3;
	Capture cap;
	int gate[2];

	Open(cap);
	ASSERT_EQ(pipe(gate), 0);
	pid_t selected = Child(gate[0], kCalls);
	ASSERT_EQ(cap.Command(PPM_IOCTL_SELECT_TGID_ADD, selected), 0);
	std::vector<pid_t> stormers;
	for (int i = 0; i < kStormers; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			for (;;)
				syscall(SYS_getppid);
		}
		stormers.push_back(pid);
	}
	ASSERT_EQ(write(gate[1], "x", 1), 1);
	Reap(selected);
	uint64_t hits_before = cap.Sum(&ring_info::ev);
	usleep(200 * 1000); // the storm goes on alone
	uint64_t storm_taken = cap.Sum(&ring_info::ev) - hits_before;
	for (pid_t pid : stormers)
		kill(pid, SIGKILL);
	for (pid_t pid : stormers)
		waitpid(pid, nullptr, 0);

	std::multiset<int64_t> tids = GetppidTids(cap.Drain());
	EXPECT_EQ(tids.count(selected), size_t(kCalls));
	EXPECT_EQ(tids.size(), size_t(kCalls)) << "only the selected process";
	EXPECT_EQ(cap.Sum(&ring_info::dr_buf), 0u);
	// The others' calls are turned away before a ring is touched.
	EXPECT_EQ(storm_taken, 0u);
	close(gate[0]);
	close(gate[1]);
}

} // namespace
