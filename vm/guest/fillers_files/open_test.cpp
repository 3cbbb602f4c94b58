// SPDX-License-Identifier: GPL-2.0-only
/*
 * The open family in the real kernel: openat at entry and exit on tmpfs,
 * with the results and errors the program gets, the device and inode stat
 * reports, the created bit, paths past the kernel's limit; open_by_handle_at
 * and its resolved path; openat2 at exit, and faccessat2, which has no
 * events of its own.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/openat2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vm/guest/fillers_files/files.h"
#include "vm/guest/support/events.h"

namespace {

constexpr int64_t kAtFdcwd = AT_FDCWD;

long Openat(int dirfd, const char *path, long flags, long mode = 0)
{
	return gt::Result(syscall(SYS_openat, dirfd, path, flags, mode));
}

// The calls newer than the C library's names for them: the generic numbers.
constexpr unsigned kNrOpenat2 = 437, kNrFaccessat2 = 439;

long Openat2(int dirfd, const char *path, uint64_t flags, uint64_t mode, uint64_t resolve)
{
	struct open_how how = {};
	how.flags = flags;
	how.mode = mode;
	how.resolve = resolve;
	return gt::Result(syscall(kNrOpenat2, dirfd, path, &how, sizeof(how)));
}

class Open : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(calls_.Ok()) << calls_.Error();
		ASSERT_TRUE(ff::MakeFile(dir_ / "existing"));
	}

	gt::Calls calls_;
	ff::TempDir dir_{ "ff_open" };
};

TEST_F(Open, ExistingFileReadOnlyAtEntryAndExit)
{
	const std::string path = dir_ / "existing";
	long fd = -1;
	auto evs = calls_.Run({ SYS_openat }, [&] { fd = Openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC); });
	ASSERT_GE(fd, 0);
	ff::Id id = ff::IdOf((int)fd);
	close((int)fd);

	const morix::DecodedEvent &e = gt::One(evs, PPME_OPENAT_E);
	EXPECT_EQ(gt::I(e, "dirfd"), kAtFdcwd);
	EXPECT_EQ(gt::S(e, "name"), path);
	EXPECT_EQ(gt::U(e, "flags"), 0x1001u); // O_RDONLY | O_CLOEXEC
	EXPECT_EQ(gt::U(e, "mode"), 0u);

	const morix::DecodedEvent &x = gt::One(evs, PPME_OPENAT_X);
	EXPECT_EQ(gt::Res(x), fd);
	EXPECT_EQ(gt::I(x, "dirfd"), kAtFdcwd);
	EXPECT_EQ(gt::S(x, "name"), path);
	EXPECT_EQ(gt::U(x, "flags"), 0x1001u) << "an existing file: no created bit";
	EXPECT_EQ(gt::U(x, "mode"), 0u);
	EXPECT_NE(id.dev, 0u);
	EXPECT_EQ(gt::U(x, "dev"), id.dev);
	EXPECT_EQ(gt::U(x, "ino"), id.ino);
	EXPECT_EQ(gt::Text(x, "flags"), "O_RDONLY|O_CLOEXEC");
	EXPECT_EQ(gt::Text(x, "dirfd"), "AT_FDCWD");
}

TEST_F(Open, CreatingAFileSetsTheCreatedBit)
{
	const std::string path = dir_ / "new";
	long fd = -1, again = -1, excl = 0;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		fd = Openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 04640);
		again = Openat(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
		excl = Openat(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	});
	ASSERT_GE(fd, 0);
	ASSERT_GE(again, 0);
	ff::Id id = ff::IdOf(path);
	close((int)fd);
	close((int)again);
	EXPECT_EQ(excl, -EEXIST);

	auto xs = gt::Of(evs, PPME_OPENAT_X);
	ASSERT_EQ(xs.size(), 3u);
	// O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, created
	EXPECT_EQ(gt::Res(xs[0]), fd);
	EXPECT_EQ(gt::U(xs[0], "flags"), 0x4126u);
	EXPECT_EQ(gt::U(xs[0], "mode"), 04640u);
	EXPECT_EQ(gt::U(xs[0], "dev"), id.dev);
	EXPECT_EQ(gt::U(xs[0], "ino"), id.ino);
	// O_RDWR | O_CREAT | O_APPEND on the file now there: not created
	EXPECT_EQ(gt::Res(xs[1]), again);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0xfu);
	EXPECT_EQ(gt::U(xs[1], "mode"), 0600u);
	EXPECT_EQ(gt::U(xs[1], "ino"), id.ino);
	// O_EXCL on an existing file: the error, no file behind it
	EXPECT_EQ(gt::Res(xs[2]), -EEXIST);
	EXPECT_EQ(gt::U(xs[2], "flags"), 0x27u);
	EXPECT_EQ(gt::U(xs[2], "dev"), 0u);
	EXPECT_EQ(gt::U(xs[2], "ino"), 0u);
	EXPECT_EQ(gt::Text(xs[2], "fd"), "-17(EEXIST)");
	EXPECT_EQ(gt::Text(xs[0], "flags"), "O_TRUNC|O_EXCL|O_CREAT|O_WRONLY|O_F_CREATED");

	auto es = gt::Of(evs, PPME_OPENAT_E);
	ASSERT_EQ(es.size(), 3u);
	EXPECT_EQ(gt::U(es[0], "flags"), 0x126u) << "the created bit is an exit fact";
	EXPECT_EQ(gt::U(es[0], "mode"), 04640u);
	EXPECT_EQ(gt::U(es[2], "flags"), 0x27u);
}

TEST_F(Open, MissingPathAndDeniedAccess)
{
	const std::string missing = dir_ / "no/such/file";
	const std::string secret = dir_ / "secret";
	ASSERT_TRUE(ff::MakeFile(secret, "s", 0600));
	long r_missing = 0, r_denied = 0;
	pid_t tid = 0;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		r_missing = Openat(AT_FDCWD, missing.c_str(), O_RDONLY);
		// A thread that drops its own credentials (the raw call changes
		// only the calling thread's) is denied the root-only file.
		std::thread t([&] {
			tid = (pid_t)syscall(SYS_gettid);
			if (syscall(SYS_setresuid, 65534, 65534, 65534) == 0)
				r_denied = Openat(AT_FDCWD, secret.c_str(), O_RDWR);
		});
		t.join();
		calls_.Follow(tid); // it has ended by the time the events are read
	});
	EXPECT_EQ(r_missing, -ENOENT);
	EXPECT_EQ(r_denied, -EACCES);

	const morix::DecodedEvent &m = gt::One(evs, PPME_OPENAT_X);
	EXPECT_EQ(gt::Res(m), -ENOENT);
	EXPECT_EQ(gt::S(m, "name"), missing);
	EXPECT_EQ(gt::U(m, "flags"), 0x1u);
	EXPECT_EQ(gt::U(m, "dev"), 0u);
	EXPECT_EQ(gt::U(m, "ino"), 0u);

	const morix::DecodedEvent &d = gt::One(evs, PPME_OPENAT_X, tid);
	EXPECT_EQ(gt::Res(d), -EACCES);
	EXPECT_EQ(gt::S(d, "name"), secret);
	EXPECT_EQ(gt::U(d, "flags"), 0x3u);
	EXPECT_EQ(gt::Text(d, "flags"), "O_RDWR") << "the access mode reads as one name";
}

TEST_F(Open, DirectoriesTemporaryFilesAndRelativePaths)
{
	long dfd = -1, tmp = -1, rel = -1;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		dfd = Openat(AT_FDCWD, dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);
		tmp = Openat(AT_FDCWD, dir_.Path().c_str(), O_TMPFILE | O_RDWR, 0600);
		rel = Openat((int)dfd, "existing", O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
	});
	ASSERT_GE(dfd, 0);
	ASSERT_GE(tmp, 0);
	ASSERT_GE(rel, 0);
	ff::Id dir_id = ff::IdOf((int)dfd), tmp_id = ff::IdOf((int)tmp), rel_id = ff::IdOf((int)rel);
	close((int)rel);
	close((int)tmp);
	close((int)dfd);

	auto xs = gt::Of(evs, PPME_OPENAT_X);
	ASSERT_EQ(xs.size(), 3u);
	EXPECT_EQ(gt::U(xs[0], "flags"), 0x401u);
	EXPECT_EQ(gt::U(xs[0], "ino"), dir_id.ino);
	// O_TMPFILE carries O_DIRECTORY; the kernel creates the unnamed file.
	EXPECT_EQ(gt::U(xs[1], "flags") & ~0x4000u, 0x2403u);
	EXPECT_EQ(gt::U(xs[1], "mode"), 0600u);
	EXPECT_EQ(gt::U(xs[1], "ino"), tmp_id.ino);
	EXPECT_EQ(gt::U(xs[1], "dev"), tmp_id.dev);
	// a name relative to a directory descriptor stays relative
	EXPECT_EQ(gt::I(xs[2], "dirfd"), dfd);
	EXPECT_EQ(gt::S(xs[2], "name"), "existing");
	EXPECT_EQ(gt::U(xs[2], "flags"), 0x41u) << "O_NOFOLLOW is dropped";
	EXPECT_EQ(gt::U(xs[2], "ino"), rel_id.ino);
}

// The entry event reads the path before the call runs: a name changed
// while the call waits shows the old text at entry and the new one at exit.
TEST_F(Open, EntryReadsThePathBeforeTheCallCanChangeIt)
{
	const std::string fifo = dir_ / "fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	char name[64];
	snprintf(name, sizeof(name), "%s", fifo.c_str());
	std::atomic<pid_t> reader{ 0 };
	long fd = -1;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		std::thread t([&] {
			reader = (pid_t)syscall(SYS_gettid);
			fd = Openat(AT_FDCWD, name, O_RDONLY); // waits for a writer
		});
		// Wait until the reader sleeps inside openat (56 in its syscall file).
		std::string sys;
		for (int i = 0; i < 500; i++) {
			if (reader)
				sys = ct::ReadFile("/proc/self/task/" + std::to_string(reader) + "/syscall");
			if (sys.rfind("56 ", 0) == 0)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		name[strlen(name) - 4] = 'F'; // ".../fifo" -> ".../Fifo"
		int w = open(fifo.c_str(), O_WRONLY);
		t.join();
		calls_.Follow(reader);
		if (w >= 0)
			close(w);
	});
	ASSERT_GE(fd, 0);
	close((int)fd);
	std::string changed = fifo;
	changed[changed.size() - 4] = 'F';

	const morix::DecodedEvent &e = gt::One(evs, PPME_OPENAT_E, reader);
	EXPECT_EQ(gt::S(e, "name"), fifo);
	const morix::DecodedEvent &x = gt::One(evs, PPME_OPENAT_X, reader);
	EXPECT_EQ(gt::Res(x), fd);
	EXPECT_EQ(gt::S(x, "name"), changed) << "the exit reads the caller's memory again";
	EXPECT_EQ(gt::U(x, "ino"), ff::IdOf(fifo).ino);
}

// A path whose text runs into an unmapped page: the kernel faults, the event
// keeps an empty name and the rest of its parameters.
TEST_F(Open, PathRunningIntoAnUnmappedPage)
{
	long page = sysconf(_SC_PAGESIZE);
	char *m = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(m, MAP_FAILED);
	ASSERT_EQ(munmap(m + page, page), 0);
	char *cut = m + page - 4;
	memcpy(cut, "/tmp", 4); // no NUL before the hole
	long r = 0, r_null = 0;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		r = Openat(AT_FDCWD, cut, O_RDONLY);
		r_null = Openat(AT_FDCWD, (const char *)8, O_WRONLY);
	});
	munmap(m, page);
	EXPECT_EQ(r, -EFAULT);
	EXPECT_EQ(r_null, -EFAULT);
	auto es = gt::Of(evs, PPME_OPENAT_E);
	auto xs = gt::Of(evs, PPME_OPENAT_X);
	ASSERT_EQ(es.size(), 2u);
	ASSERT_EQ(xs.size(), 2u);
	for (const auto *v : { &es, &xs })
		for (const morix::DecodedEvent &ev : *v)
			EXPECT_TRUE(gt::Empty(ev, "name"));
	EXPECT_EQ(gt::Res(xs[0]), -EFAULT);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0x2u);
}

// A path as long as the caller likes (64 KiB without a NUL, an unmapped page
// after it): the kernel reads PATH_MAX bytes and refuses it, and the events
// read no more either: the name is cut to 4095 bytes, the record kept whole.
// The longest path the kernel takes (4095 bytes and the NUL) is kept whole.
TEST_F(Open, PathLongerThanTheKernelTakesIsCutAtItsLimit)
{
	constexpr size_t kText = 65536, kPathMax = 4096;
	long page = sysconf(_SC_PAGESIZE);
	char *m = (char *)mmap(nullptr, kText + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
			       -1, 0);
	ASSERT_NE(m, MAP_FAILED);
	ASSERT_EQ(munmap(m + kText, page), 0);
	memset(m, 'a', kText);
	std::string longest = "/nonexistent";
	while (longest.size() < kPathMax - 1)
		longest += longest.size() % 2 ? '/' : 'a';
	long r_long = 0, r_longest = 0;
	auto evs = calls_.Run({ SYS_openat }, [&] {
		r_long = Openat(AT_FDCWD, m, O_RDONLY | O_CLOEXEC);
		r_longest = Openat(AT_FDCWD, longest.c_str(), O_WRONLY);
	});
	munmap(m, kText);
	EXPECT_EQ(r_long, -ENAMETOOLONG);
	EXPECT_EQ(r_longest, -ENOENT);
	auto es = gt::Of(evs, PPME_OPENAT_E);
	auto xs = gt::Of(evs, PPME_OPENAT_X);
	ASSERT_EQ(es.size(), 2u);
	ASSERT_EQ(xs.size(), 2u);
	const std::string cut(kPathMax - 1, 'a');
	for (const auto *v : { &es, &xs }) {
		EXPECT_EQ(gt::S((*v)[0], "name").size(), cut.size());
		EXPECT_TRUE(gt::S((*v)[0], "name") == cut) << "the first 4095 bytes of the text";
		EXPECT_EQ(gt::U((*v)[0], "flags"), 0x1001u);
		EXPECT_TRUE(gt::S((*v)[1], "name") == longest) << "the longest path, whole";
		EXPECT_EQ(gt::U((*v)[1], "flags"), 0x2u);
	}
	EXPECT_EQ(gt::Res(xs[0]), -ENAMETOOLONG);
	EXPECT_EQ(gt::Res(xs[1]), -ENOENT);
}

TEST_F(Open, OpenByHandleAtResolvesThePath)
{
	const std::string path = dir_ / "existing";
	struct {
		struct file_handle h;
		unsigned char bytes[MAX_HANDLE_SZ];
	} fh;
	fh.h.handle_bytes = MAX_HANDLE_SZ;
	int mount_id = 0;
	ASSERT_EQ(name_to_handle_at(AT_FDCWD, path.c_str(), &fh.h, &mount_id, 0), 0) << strerror(errno);
	int mfd = open("/tmp", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(mfd, 0);
	long fd = -1, bad = 0;
	struct file_handle stale = fh.h;
	auto evs = calls_.Run({ SYS_open_by_handle_at }, [&] {
		fd = gt::Result(syscall(SYS_open_by_handle_at, mfd, &fh.h, O_RDONLY | O_CLOEXEC));
		bad = gt::Result(syscall(SYS_open_by_handle_at, -1, &stale, O_RDWR));
	});
	ASSERT_GE(fd, 0) << strerror((int)-fd);
	ff::Id id = ff::IdOf((int)fd);
	close((int)fd);
	close(mfd);
	EXPECT_LT(bad, 0);

	auto xs = gt::Of(evs, PPME_OPEN_BY_HANDLE_AT_X);
	ASSERT_EQ(xs.size(), 2u);
	EXPECT_EQ(gt::Res(xs[0]), fd);
	EXPECT_EQ(gt::I(xs[0], "mountfd"), mfd);
	EXPECT_EQ(gt::U(xs[0], "flags"), 0x1001u);
	EXPECT_EQ(gt::S(xs[0], "path"), path);
	EXPECT_EQ(gt::U(xs[0], "dev"), id.dev);
	EXPECT_EQ(gt::U(xs[0], "ino"), id.ino);

	EXPECT_EQ(gt::Res(xs[1]), bad);
	EXPECT_EQ(gt::I(xs[1], "mountfd"), -1);
	EXPECT_EQ(gt::U(xs[1], "flags"), 0x3u);
	EXPECT_TRUE(gt::Empty(xs[1], "path"));
	EXPECT_EQ(gt::U(xs[1], "ino"), 0u);
}

// openat2 comes as its own exit event (it has no enter event): the
// descriptor, dirfd and path as passed, and the flags, mode and resolve of
// its open-how record, the flags and mode as openat's with the exit-time
// bits; a record the kernel refuses for its size, or cannot read, gives the
// exit-time bits alone, mode 0 and resolve 0.
TEST_F(Open, Openat2AtExit)
{
	const std::string existing = dir_ / "existing";
	int dfd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(dfd, 0);
	// A later version's record: the first one's fields, then zeros.
	struct {
		struct open_how how;
		uint64_t more;
	} larger = {};
	larger.how.flags = O_RDWR | O_CLOEXEC;
	larger.how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | RESOLVE_IN_ROOT;
	long fd = -1, created = -1, missing = 0, bigger = -1, short_size = 0, unreadable = 0;
	auto evs = calls_.Run({ kNrOpenat2 }, [&] {
		fd = Openat2(AT_FDCWD, existing.c_str(), O_RDONLY | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS);
		created = Openat2(dfd, "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640, RESOLVE_BENEATH);
		missing = Openat2(dfd, "no/such", O_RDONLY, 0, 0);
		bigger = gt::Result(syscall(kNrOpenat2, dfd, "existing", &larger, sizeof(larger)));
		short_size = gt::Result(syscall(kNrOpenat2, dfd, "existing", &larger, 16));
		unreadable = gt::Result(syscall(kNrOpenat2, dfd, "existing", (void *)8, 24));
	});
	ASSERT_GE(fd, 0) << strerror((int)-fd);
	ASSERT_GE(created, 0) << strerror((int)-created);
	ASSERT_GE(bigger, 0) << strerror((int)-bigger);
	ff::Id id = ff::IdOf((int)fd), made = ff::IdOf((int)created), big = ff::IdOf((int)bigger);
	close((int)fd);
	close((int)created);
	close((int)bigger);
	close(dfd);
	EXPECT_EQ(missing, -ENOENT);
	EXPECT_EQ(short_size, -EINVAL);
	EXPECT_EQ(unreadable, -EFAULT);

	EXPECT_TRUE(gt::Of(evs, PPME_OPENAT2_E).empty()) << "only openat is recorded at entry";
	EXPECT_TRUE(gt::Of(evs, PPME_SYSCALL_X).empty()) << "openat2 has events of its own";
	auto xs = gt::Of(evs, PPME_OPENAT2_X);
	ASSERT_EQ(xs.size(), 6u);
	struct Want {
		long fd;
		int64_t dirfd;
		std::string name;
		uint64_t flags, mode, resolve;
		ff::Id id;
	};
	const Want want[] = {
		{ fd, kAtFdcwd, existing, 0x1001, 0, 0x8, id }, // O_RDONLY|O_CLOEXEC, NO_SYMLINKS
		// O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC|O_F_CREATED, BENEATH
		{ created, dfd, "made", 0x5026, 0640, 0x1, made },
		{ -ENOENT, dfd, "no/such", 0x1, 0, 0, {} },
		// O_RDWR|O_CLOEXEC, NO_XDEV|NO_MAGICLINKS|IN_ROOT
		{ bigger, dfd, "existing", 0x1003, 0, 0x16, big },
		{ -EINVAL, dfd, "existing", 0, 0, 0, {} },
		{ -EFAULT, dfd, "existing", 0, 0, 0, {} },
	};
	for (size_t i = 0; i < 6; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(gt::Res(xs[i]), want[i].fd);
		EXPECT_EQ(gt::I(xs[i], "dirfd"), want[i].dirfd);
		EXPECT_EQ(gt::S(xs[i], "name"), want[i].name);
		EXPECT_EQ(gt::U(xs[i], "flags"), want[i].flags);
		EXPECT_EQ(gt::U(xs[i], "mode"), want[i].mode);
		EXPECT_EQ(gt::U(xs[i], "resolve"), want[i].resolve);
		EXPECT_EQ(gt::U(xs[i], "dev"), want[i].id.dev);
		EXPECT_EQ(gt::U(xs[i], "ino"), want[i].id.ino);
	}
	EXPECT_NE(id.dev, 0u);
	EXPECT_EQ(gt::Text(xs[0], "dirfd"), "AT_FDCWD");
	EXPECT_EQ(gt::Text(xs[1], "flags"), "O_EXCL|O_CREAT|O_WRONLY|O_CLOEXEC|O_F_CREATED");
	EXPECT_EQ(gt::Text(xs[3], "resolve"), "RESOLVE_IN_ROOT|RESOLVE_NO_MAGICLINKS|RESOLVE_NO_XDEV");
	EXPECT_EQ(gt::Text(xs[2], "fd"), "-2(ENOENT)");
}

// faccessat2 has no events of its own: the generic event, with no code and
// its number.
TEST_F(Open, Faccessat2IsTheGenericEvent)
{
	const std::string existing = dir_ / "existing";
	long ok = -1, missing = 0;
	auto evs = calls_.Run({ kNrFaccessat2 }, [&] {
		ok = gt::Result(syscall(kNrFaccessat2, AT_FDCWD, existing.c_str(), R_OK, AT_EACCESS));
		missing = gt::Result(syscall(kNrFaccessat2, AT_FDCWD, (dir_ / "none").c_str(), F_OK, 0));
	});
	EXPECT_EQ(ok, 0);
	EXPECT_EQ(missing, -ENOENT);
	auto xs = gt::Of(evs, PPME_SYSCALL_X);
	ASSERT_EQ(xs.size(), 2u);
	for (const morix::DecodedEvent &x : xs) {
		EXPECT_EQ(gt::U(x, "ID"), 0u);
		EXPECT_EQ(gt::U(x, "nativeID"), kNrFaccessat2);
	}
}

} // namespace
