// SPDX-License-Identifier: GPL-2.0-only
/*
 * Paths the module builds without locks, against what the kernel itself
 * says: the program path of exec records against /proc/self/exe as the new
 * program reads it (plain files, a second mount, a bind mount, a mount
 * inside a mount, a chrooted process, a deleted file, a memory file), the
 * path of open_by_handle_at against /proc/self/fd, and control groups
 * nested two deep against /proc/self/cgroup. Then the writable flag of
 * exec records for root and for an unprivileged user with and without
 * capabilities, and that recording it never marks the task as having used
 * a privilege (PF_SUPERPRIV in /proc/self/stat).
 */
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vm/guest/support/events.h"

namespace {

#define PROC_TPS { TP_SYS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT }

constexpr uint64_t kExeWritable = 0x1;
constexpr unsigned long kPfSuperpriv = 0x100;

bool Sh(const std::string &cmd)
{
	return system(cmd.c_str()) == 0;
}

using gt::ReadAll;

using gt::CopyFile;

struct Child {
	pid_t pid = 0;
	std::string out; // its standard output
	int status = 0;
};

/*
 * Runs a program in a child, which first does what prepare says, then
 * executes prog (or, when prog is empty, the descriptor exec_fd) with argv;
 * its standard output comes back.
 */
Child RunChild(gt::Calls *calls, const std::string &prog, std::vector<std::string> argv,
	       const std::function<void()> &prepare = nullptr, int exec_fd = -1)
{
	std::vector<char *> a;
	for (std::string &s : argv)
		a.push_back(s.data());
	a.push_back(nullptr);
	char *envp[] = { nullptr };
	int p[2];
	Child c;
	if (pipe(p) != 0)
		return c;
	c.pid = fork();
	if (c.pid == 0) {
		close(p[0]);
		dup2(p[1], 1);
		if (prepare)
			prepare();
		if (prog.empty())
			syscall(SYS_execveat, exec_fd, "", a.data(), envp, AT_EMPTY_PATH);
		else
			execve(prog.c_str(), a.data(), envp);
		_exit(127);
	}
	close(p[1]);
	if (calls)
		calls->Follow(c.pid);
	char buf[4096];
	ssize_t n;
	while ((n = read(p[0], buf, sizeof(buf))) > 0)
		c.out.append(buf, n);
	close(p[0]);
	while (waitpid(c.pid, &c.status, 0) < 0 && errno == EINTR)
		;
	return c;
}

std::string Chomp(std::string s)
{
	while (!s.empty() && s.back() == '\n')
		s.pop_back();
	return s;
}

// The process id (the first field) of a /proc/PID/stat text.
pid_t StatPid(const std::string &stat)
{
	return (pid_t)atoi(stat.c_str());
}

// The flags field (the ninth) of a /proc/PID/stat text.
unsigned long StatFlags(const std::string &stat)
{
	size_t close = stat.rfind(')');
	if (close == std::string::npos)
		return ~0ul;
	std::istringstream in(stat.substr(close + 1));
	std::string field;
	for (int i = 0; i < 7; i++)
		in >> field;
	return std::stoul(field);
}

class Paths : public ::testing::Test {
protected:
	void SetUp() override
	{
		Sh("umount /tmp/morix-paths/bind /tmp/morix-paths/m2/inner /tmp/morix-paths/m2 "
		   "/tmp/morix-paths/root/proc /tmp/morix-paths/fz 2>/dev/null; rm -rf /tmp/morix-paths");
		ASSERT_EQ(mkdir(d_.c_str(), 0755), 0);
	}
	void TearDown() override
	{
		Sh("umount /tmp/morix-paths/bind /tmp/morix-paths/m2/inner /tmp/morix-paths/m2 "
		   "/tmp/morix-paths/root/proc /tmp/morix-paths/fz 2>/dev/null; rm -rf /tmp/morix-paths");
	}

	// The program path of the exec record of child.
	std::string ExePath(const std::vector<morix::DecodedEvent> &evs, const Child &c)
	{
		const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, c.pid);
		return gt::S(e, "trusted_exepath");
	}

	const std::string d_ = "/tmp/morix-paths";
};

TEST_F(Paths, ProgramPathsAcrossMountsAsProcSelfExeSaysThem)
{
	const std::string m2 = d_ + "/m2", inner = m2 + "/inner", bind = d_ + "/bind";
	ASSERT_TRUE(CopyFile("/bin/busybox", d_ + "/bb", 0755));
	for (const std::string &s : { m2, bind })
		ASSERT_EQ(mkdir(s.c_str(), 0755), 0);
	ASSERT_EQ(mount("tmpfs", m2.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
	ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
	ASSERT_EQ(mount("tmpfs", inner.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
	ASSERT_TRUE(CopyFile("/bin/busybox", m2 + "/bb", 0755));
	ASSERT_EQ(mkdir((inner + "/deeper").c_str(), 0755), 0);
	ASSERT_TRUE(CopyFile("/bin/busybox", inner + "/deeper/bb", 0755));
	ASSERT_EQ(mount(m2.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	const std::vector<std::string> progs = { "/bin/busybox", d_ + "/bb", m2 + "/bb",
						 inner + "/deeper/bb", bind + "/bb" };
	std::vector<Child> kids;
	auto evs = calls.Run({ SYS_execve }, [&] {
		for (const std::string &p : progs)
			kids.push_back(RunChild(&calls, p, { "busybox", "readlink", "/proc/self/exe" }));
	}, PROC_TPS);
	ASSERT_EQ(kids.size(), progs.size());
	for (size_t i = 0; i < progs.size(); i++) {
		SCOPED_TRACE(progs[i]);
		EXPECT_EQ(kids[i].status, 0);
		EXPECT_EQ(ExePath(evs, kids[i]), Chomp(kids[i].out));
		EXPECT_EQ(Chomp(kids[i].out), progs[i]);
	}
}

TEST_F(Paths, ChrootedDeletedAndMemoryPrograms)
{
	const std::string root = d_ + "/root";
	for (const char *s : { "", "/bin", "/proc" })
		ASSERT_EQ(mkdir((root + s).c_str(), 0755), 0) << s;
	ASSERT_TRUE(CopyFile("/bin/busybox", root + "/bin/bb", 0755));
	ASSERT_EQ(mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
		<< strerror(errno);

	// A deleted program: run through a descriptor opened before the unlink.
	ASSERT_TRUE(CopyFile("/bin/busybox", d_ + "/gone", 0755));
	int gone = open((d_ + "/gone").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(gone, 0);
	ASSERT_EQ(unlink((d_ + "/gone").c_str()), 0);
	// A memory file.
	int mem = (int)syscall(SYS_memfd_create, "morix-bb", MFD_CLOEXEC);
	ASSERT_GE(mem, 0);
	std::string data = ReadAll("/bin/busybox");
	ASSERT_EQ(write(mem, data.data(), data.size()), (ssize_t)data.size());

	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Child chrooted, deleted, memory;
	const std::vector<std::string> argv = { "busybox", "readlink", "/proc/self/exe" };
	auto evs = calls.Run({ SYS_execve, SYS_execveat }, [&] {
		chrooted = RunChild(&calls, "/bin/bb", argv, [&] {
			if (chroot(root.c_str()) != 0 || chdir("/") != 0)
				_exit(126);
		});
		deleted = RunChild(&calls, "", argv, nullptr, gone);
		memory = RunChild(&calls, "", argv, nullptr, mem);
	}, PROC_TPS);
	close(gone);
	close(mem);

	EXPECT_EQ(Chomp(chrooted.out), "/bin/bb") << "from the process's root";
	EXPECT_EQ(ExePath(evs, chrooted), Chomp(chrooted.out));
	EXPECT_EQ(Chomp(deleted.out), d_ + "/gone (deleted)");
	EXPECT_EQ(ExePath(evs, deleted), Chomp(deleted.out));
	EXPECT_EQ(Chomp(memory.out), "/memfd:morix-bb (deleted)");
	EXPECT_EQ(ExePath(evs, memory), Chomp(memory.out));
}

// The path /proc/self/fd/N gives for fd.
std::string FdLink(int fd)
{
	char buf[PATH_MAX];
	ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof(buf));
	return n < 0 ? "" : std::string(buf, n);
}

TEST_F(Paths, DescriptorPathsOnASecondAndABindMount)
{
	const std::string m2 = d_ + "/m2", bind = d_ + "/bind";
	for (const std::string &s : { m2, bind })
		ASSERT_EQ(mkdir(s.c_str(), 0755), 0);
	ASSERT_EQ(mount("tmpfs", m2.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
	ASSERT_EQ(mkdir((m2 + "/sub").c_str(), 0755), 0);
	int f = open((m2 + "/sub/file").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(f, 0);
	close(f);
	ASSERT_EQ(mount(m2.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);

	struct {
		struct file_handle h;
		unsigned char bytes[MAX_HANDLE_SZ];
	} fh;
	fh.h.handle_bytes = MAX_HANDLE_SZ;
	int mount_id = 0;
	ASSERT_EQ(name_to_handle_at(AT_FDCWD, (m2 + "/sub/file").c_str(), &fh.h, &mount_id, 0), 0)
		<< strerror(errno);
	// The mount descriptor names the mount the new descriptor's path is in.
	std::vector<int> mounts = { open(m2.c_str(), O_RDONLY | O_DIRECTORY),
				    open(bind.c_str(), O_RDONLY | O_DIRECTORY) };
	for (int m : mounts)
		ASSERT_GE(m, 0);
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	std::vector<long> fds;
	auto evs = calls.Run({ SYS_open_by_handle_at }, [&] {
		for (int m : mounts)
			fds.push_back(gt::Result(syscall(SYS_open_by_handle_at, m, &fh.h, O_RDONLY)));
	});
	auto xs = gt::Of(evs, PPME_OPEN_BY_HANDLE_AT_X);
	ASSERT_EQ(xs.size(), mounts.size());
	const std::vector<std::string> want = { m2 + "/sub/file", bind + "/sub/file" };
	for (size_t i = 0; i < mounts.size(); i++) {
		ASSERT_GE(fds[i], 0) << strerror((int)-fds[i]);
		EXPECT_EQ(FdLink((int)fds[i]), want[i]);
		EXPECT_EQ(gt::S(xs[i], "path"), FdLink((int)fds[i]));
		close((int)fds[i]);
		close(mounts[i]);
	}
}

/*
 * No recorded parameter holds the path of a pipe, a socket or an anonymous
 * inode (the stand-in's tests build them from the file system's magic
 * number, the inode number and the dentry's name): that the kernel names
 * them so, from those, is checked here.
 */
TEST_F(Paths, MadeUpNamesOfPseudoFilesComeFromMagicInodeAndName)
{
	int p[2], sv[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	int ev = eventfd(0, 0);
	ASSERT_GE(ev, 0);
	struct Case {
		int fd;
		unsigned long magic;
		std::string want; // with the inode number appended
	} cases[] = {
		{ p[0], 0x50495045, "pipe:[" },
		{ sv[0], 0x534F434B, "socket:[" },
		{ ev, 0x09041934, "anon_inode:[eventfd]" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		struct statfs fs;
		struct stat st;
		ASSERT_EQ(fstatfs(c.fd, &fs), 0);
		ASSERT_EQ(fstat(c.fd, &st), 0);
		EXPECT_EQ((unsigned long)fs.f_type, c.magic);
		std::string want = c.want.back() == '[' ? c.want + std::to_string(st.st_ino) + "]" : c.want;
		EXPECT_EQ(FdLink(c.fd), want);
	}
	for (int fd : { p[0], p[1], sv[0], sv[1], ev })
		close(fd);
}

TEST_F(Paths, NestedControlGroupsAsProcSelfCgroupSaysThem)
{
	mkdir("/sys/fs/cgroup", 0755);
	if (mount("cgroup2", "/sys/fs/cgroup", "cgroup2", 0, nullptr) != 0 && errno != EBUSY)
		FAIL() << "mount cgroup2: " << strerror(errno);
	const std::string a = "/sys/fs/cgroup/morix-paths-a", b = a + "/morix-paths-b";
	ASSERT_TRUE(Sh("echo +pids > /sys/fs/cgroup/cgroup.subtree_control"));
	mkdir(a.c_str(), 0755);
	ASSERT_TRUE(Sh("echo +pids > " + a + "/cgroup.subtree_control"));
	mkdir(b.c_str(), 0755);
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	Child c;
	auto evs = calls.Run({ SYS_execve }, [&] {
		c = RunChild(&calls, "/bin/busybox", { "busybox", "cat", "/proc/self/cgroup" }, [&] {
			std::ofstream(b + "/cgroup.procs") << getpid();
		});
	}, PROC_TPS);
	rmdir(b.c_str());
	rmdir(a.c_str());
	// cgroup2 only: "0::PATH".
	std::string line = Chomp(c.out);
	ASSERT_EQ(line.rfind("0::", 0), 0u) << line;
	std::string path = line.substr(3);
	EXPECT_EQ(path, "/morix-paths-a/morix-paths-b");
	const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, c.pid);
	std::vector<uint8_t> cg = gt::B(e, "cgroups");
	std::string text(cg.begin(), cg.end());
	std::string entry = std::string("pids=") + path + '\0';
	EXPECT_NE(text.find(entry), std::string::npos) << text;
}

/*
 * Renames racing the walks: one thread renames this process's control
 * group and a file back and forth (each rename enters the kernel's rename
 * sequence count, and the group's its kernfs name) while programs are
 * run. Each record has a name the group or the program had, or the result
 * of a path that could not be had ("NA", an empty path); the kernel's own
 * walks took the locks the renames hold, and slept on PREEMPT_RT there.
 */
TEST_F(Paths, RenamesRacingTheWalksGiveAPathThatWasTrueOrNone)
{
	// Groups of the first version's hierarchies can be renamed (the
	// second version's cannot): the freezer controller's, or the CPU
	// controller's in kernels without a freezer.
	const std::string fz = d_ + "/fz", a = fz + "/race-a", b = fz + "/race-b";
	ASSERT_EQ(mkdir(fz.c_str(), 0755), 0);
	std::string ctl;
	for (const char *c : { "freezer", "cpu" })
		if (mount("cgroup", fz.c_str(), "cgroup", 0, c) == 0) {
			ctl = c;
			break;
		}
	if (ctl.empty())
		GTEST_SKIP() << "no hierarchy of the first version: " << strerror(errno);
	ASSERT_EQ(mkdir(a.c_str(), 0755), 0) << strerror(errno);
	ASSERT_TRUE(Sh("echo " + std::to_string(getpid()) + " > " + a + "/cgroup.procs"));
	ASSERT_TRUE(CopyFile("/bin/busybox", d_ + "/bb", 0755));
	ASSERT_TRUE(CopyFile("/bin/busybox", d_ + "/x1", 0644));

	std::atomic<bool> stop{false};
	std::atomic<long> renames{0};
	std::thread renamer([&] {
		while (!stop) {
			if (rename(a.c_str(), b.c_str()) == 0 && rename(b.c_str(), a.c_str()) == 0)
				renames++;
			rename((d_ + "/x1").c_str(), (d_ + "/x2").c_str());
			rename((d_ + "/x2").c_str(), (d_ + "/x1").c_str());
		}
	});
	// The kernel's own readers of group paths, which take the lock the
	// renames take, and made the module's old walk wait on it.
	std::thread reader([&] {
		while (!stop)
			ReadAll("/proc/self/cgroup");
	});
	gt::Calls calls;
	std::vector<pid_t> kids;
	if (calls.Ok()) {
		auto evs = calls.Run({ SYS_execve }, [&] {
			for (int i = 0; i < 120; i++)
				kids.push_back(RunChild(&calls, d_ + "/bb", { "busybox", "true" }).pid);
		}, PROC_TPS);
		stop = true;
		renamer.join();
		reader.join();
		EXPECT_GT(renames.load(), 0);
		int na = 0;
		for (pid_t k : kids) {
			SCOPED_TRACE(k);
			const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, k);
			std::string path = gt::S(e, "trusted_exepath");
			EXPECT_TRUE(path == d_ + "/bb" || path.empty()) << path;
			std::vector<uint8_t> cg = gt::B(e, "cgroups");
			std::string text(cg.begin(), cg.end());
			bool named = text.find(ctl + "=/race-a" + '\0') != std::string::npos ||
				     text.find(ctl + "=/race-b" + '\0') != std::string::npos;
			bool lost = text.find(ctl + "=NA" + '\0') != std::string::npos;
			na += lost;
			EXPECT_TRUE(named || lost) << text;
		}
		std::cout << kids.size() << " programs, " << renames.load() << " renames of the group, "
			  << na << " group paths lost to a rename\n";
	} else {
		stop = true;
		renamer.join();
		reader.join();
		ADD_FAILURE() << calls.Error();
	}
	Sh("echo " + std::to_string(getpid()) + " > " + fz + "/cgroup.procs");
	rmdir(a.c_str());
	rmdir(b.c_str());
	umount(fz.c_str());
}

// ---- writability and PF_SUPERPRIV ---------------------------------------------

struct CapData {
	uint32_t effective, permitted, inheritable;
};

/*
 * Becomes uid/gid 1000 keeping the capabilities in caps (a mask of the
 * low 32) as ambient ones, so that they survive the exec; then goes on in
 * a new process, which has not used a privilege yet (changing the ids
 * did), while this one waits for it and passes its status on.
 */
void BecomeUser(uint32_t caps)
{
	if (caps && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
		_exit(120);
	if (setgroups(0, nullptr) || setresgid(1000, 1000, 1000) || setresuid(1000, 1000, 1000))
		_exit(121);
	struct __user_cap_header_struct h = { _LINUX_CAPABILITY_VERSION_3, 0 };
	CapData d[2] = { { caps, caps, caps }, { 0, 0, 0 } };
	if (syscall(SYS_capset, &h, d) != 0)
		_exit(122);
	for (int cap = 0; cap < 32; cap++)
		if ((caps >> cap) & 1)
			if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
				_exit(123);
	pid_t g = fork();
	if (g < 0)
		_exit(124);
	if (g > 0) {
		int st = 0;
		while (waitpid(g, &st, 0) < 0 && errno == EINTR)
			;
		_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
	}
}

TEST_F(Paths, WritableFlagFromModeOwnerGroupsAndCapabilitiesWithoutUsingThem)
{
	struct Case {
		const char *name;
		uint32_t owner, group;
		mode_t mode;
		bool as_root;
		uint32_t caps; // ambient capabilities of the unprivileged user
		bool writable;
	};
	const uint32_t dac = 1u << CAP_DAC_OVERRIDE, fowner = 1u << CAP_FOWNER;
	const Case cases[] = {
		{ "root, another's file", 1000, 1000, 0755, true, 0, true },
		{ "root, its own file", 0, 0, 0755, true, 0, true },
		{ "user, root's file", 0, 0, 0755, false, 0, false },
		{ "user, its own read-only file", 1000, 1000, 0555, false, 0, true },
		{ "user, group-writable by its group", 0, 1000, 0775, false, 0, true },
		{ "user, group-writable by another group", 0, 0, 0775, false, 0, false },
		{ "user, writable by others", 0, 0, 0757, false, 0, true },
		{ "user with CAP_DAC_OVERRIDE, root's file", 0, 0, 0755, false, dac, true },
		{ "user with CAP_FOWNER, root's file", 0, 0, 0755, false, fowner, true },
	};
	std::vector<std::string> progs;
	for (size_t i = 0; i < std::size(cases); i++) {
		progs.push_back(d_ + "/w" + std::to_string(i));
		ASSERT_TRUE(CopyFile("/bin/busybox", progs[i], cases[i].mode));
		ASSERT_EQ(chown(progs[i].c_str(), cases[i].owner, cases[i].group), 0);
		ASSERT_EQ(chmod(progs[i].c_str(), cases[i].mode), 0);
	}
	ASSERT_EQ(chmod(d_.c_str(), 0755), 0);
	auto run = [&](gt::Calls *calls, size_t i) {
		const Case &k = cases[i];
		return RunChild(calls, progs[i], { "busybox", "cat", "/proc/self/stat" }, [&] {
			if (!k.as_root)
				BecomeUser(k.caps);
		});
	};
	// Without capture: the flags the programs have on their own.
	std::vector<unsigned long> alone;
	for (size_t i = 0; i < std::size(cases); i++) {
		Child c = run(nullptr, i);
		ASSERT_EQ(c.status, 0) << cases[i].name;
		alone.push_back(StatFlags(c.out));
	}
	gt::Calls calls;
	ASSERT_TRUE(calls.Ok()) << calls.Error();
	std::vector<Child> kids;
	auto evs = calls.Run({ SYS_execve }, [&] {
		for (size_t i = 0; i < std::size(cases); i++) {
			kids.push_back(run(&calls, i));
			// The program that ran may be a grandchild.
			calls.Follow(StatPid(kids.back().out));
		}
	}, PROC_TPS);
	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(kids[i].status, 0);
		const morix::DecodedEvent &e = gt::One(evs, PPME_EXECVE_X, StatPid(kids[i].out));
		EXPECT_EQ((gt::U(e, "flags") & kExeWritable) != 0, cases[i].writable);
		unsigned long flags = StatFlags(kids[i].out);
		EXPECT_EQ(flags & kPfSuperpriv, alone[i] & kPfSuperpriv)
			<< "capture made the task use a privilege";
		if (!cases[i].as_root && !cases[i].caps) {
			EXPECT_EQ(flags & kPfSuperpriv, 0u);
		}
	}
	// The root cases use no privilege on their own either: the check above
	// is not vacuous.
	EXPECT_EQ(alone[0] & kPfSuperpriv, 0u);
}

} // namespace
