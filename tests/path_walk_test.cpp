// SPDX-License-Identifier: GPL-2.0-only
// The lockless path walks, on the stand-in's file tree and kernfs nodes:
// what they build for the cases d_path and kernfs_path_from_node handle
// (mounts, the task's root, deleted files, made-up names, the room), and
// the cases a real kernel cannot show on demand: a rename or a chroot
// racing the walk, chains that loop or run too deep, unreadable names.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_proc.h"

extern "C" {
#include <linux/err.h>
#include <linux/kernfs.h>
#include <linux/mount.h>

#include "fillers/path_walk.h"
}

namespace {

// What morix_file_path gives for path, as text or as "error N".
std::string walk(const struct path &p, int room = 4096)
{
	std::vector<char> buf(room, 'x');
	char *s = morix_file_path(&p, buf.data(), room);
	if (IS_ERR(s))
		return "error " + std::to_string(-PTR_ERR(s));
	EXPECT_GE(s, buf.data());
	EXPECT_EQ(std::memchr(s, '\0', buf.data() + room - s), buf.data() + room - 1)
	    << "the text ends at the end of the buffer";
	return s;
}

std::string error(int e)
{
	return "error " + std::to_string(-e);
}

sim::FsFile::Options at(std::string path, std::vector<std::string> mounts = {})
{
	sim::FsFile::Options o;
	o.path = std::move(path);
	o.mounts = std::move(mounts);
	return o;
}

class FilePath : public ::testing::Test {
protected:
	sim::Task task_{3700, "walk"};
	sim::ScopedTask as_{task_};
};

TEST_F(FilePath, AsDPathGivesThem)
{
	struct Case {
		const char *name;
		sim::FsFile::Options o;
		std::string want;
	} cases[] = {
		{ "a plain file", at("/usr/bin/prog"), "/usr/bin/prog" },
		{ "the root itself", at("/"), "/" },
		{ "on a second mount", at("/tmp/m2/f", { "/tmp/m2" }), "/tmp/m2/f" },
		{ "on a mount inside a mount", at("/tmp/m2/in/d/f", { "/tmp/m2", "/tmp/m2/in" }),
		  "/tmp/m2/in/d/f" },
		{ "the root of a second mount", at("/mnt", { "/mnt" }), "/mnt" },
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim::FsFile f(c.o);
		EXPECT_EQ(walk(f.file()->f_path), c.want);
	}
	sim::FsFile::Options gone = at("/tmp/gone");
	gone.deleted = true;
	sim::FsFile g(gone);
	EXPECT_EQ(walk(g.file()->f_path), "/tmp/gone (deleted)");
}

TEST_F(FilePath, FromTheTasksRoot)
{
	sim::FsFile f(at("/srv/jail/bin/sh", { "/srv/jail" }));
	sim::FsRoot jail(f.path_of("/srv/jail"));
	task_.fs = &jail;
	EXPECT_EQ(walk(f.file()->f_path), "/bin/sh");
	sim::FsRoot in_dir(f.path_of("/srv/jail/bin"));
	task_.fs = &in_dir;
	EXPECT_EQ(walk(f.file()->f_path), "/sh");

	// A file outside the root: from the top of the tree, as d_path.
	sim::FsFile outside(at("/etc/passwd"));
	sim::FsRoot other(f.path_of("/srv"));
	task_.fs = &other;
	EXPECT_EQ(walk(outside.file()->f_path), "/etc/passwd");
	task_.fs = nullptr;
}

TEST_F(FilePath, MadeUpNamesAsTheKernelWritesThem)
{
	struct Case {
		const char *name;
		std::string dentry;
		unsigned long magic, ino;
		std::string want;
	} cases[] = {
		{ "a pipe", "pipe", PIPEFS_MAGIC, 8123, "pipe:[8123]" },
		{ "a socket", "socket", SOCKFS_MAGIC, 77, "socket:[77]" },
		{ "an event descriptor", "[eventfd]", ANON_INODE_FS_MAGIC, 1, "anon_inode:[eventfd]" },
		{ "a memory file", "memfd:stage2", TMPFS_MAGIC, 3, "/memfd:stage2 (deleted)" },
		{ "a huge-page memory file", "memfd:huge", HUGETLBFS_MAGIC, 4, "/memfd:huge (deleted)" },
		// Its maker formats the namespace operations' name: not copied.
		{ "a namespace", "net", NSFS_MAGIC, 4026531840ul, error(-EOPNOTSUPP) },
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim::FsFile::Options o = at(c.dentry);
		o.magic = c.magic;
		o.ino = c.ino;
		sim::FsFile f(o);
		EXPECT_EQ(walk(f.file()->f_path), c.want);
	}
	EXPECT_EQ(sim::take_splats(), std::vector<std::string>{}) << "no d_dname was called";

	// As the kernel: a name past 64 bytes, or past the room, is too long.
	sim::FsFile::Options o = at("[" + std::string(60, 'a') + "]");
	o.magic = ANON_INODE_FS_MAGIC;
	sim::FsFile longer(o);
	EXPECT_EQ(walk(longer.file()->f_path), error(-ENAMETOOLONG));
	o = at("pipe");
	o.magic = PIPEFS_MAGIC;
	o.ino = 5;
	sim::FsFile pipe(o);
	EXPECT_EQ(walk(pipe.file()->f_path, 9), "pipe:[5]");
	EXPECT_EQ(walk(pipe.file()->f_path, 8), error(-ENAMETOOLONG));
}

TEST_F(FilePath, ThePathMustFitTheRoom)
{
	sim::FsFile f(at("/ab/cd"));
	EXPECT_EQ(walk(f.file()->f_path, 7), "/ab/cd") << "the text and its NUL, exactly";
	EXPECT_EQ(walk(f.file()->f_path, 6), error(-ENAMETOOLONG));
	sim::FsFile::Options o = at("/ab");
	o.deleted = true;
	sim::FsFile gone(o);
	EXPECT_EQ(walk(gone.file()->f_path, 14), "/ab (deleted)");
	EXPECT_EQ(walk(gone.file()->f_path, 13), error(-ENAMETOOLONG));
	EXPECT_EQ(walk(gone.file()->f_path, 5), error(-ENAMETOOLONG)) << "not even the suffix";
}

TEST_F(FilePath, ARenameOrAChrootRacingTheWalkGivesUp)
{
	sim::FsFile f(at("/home/u/file"));
	// A rename between the first look at the sequence and the last.
	sim::on_next_kernel_read([] { sim::rename_happened(); });
	EXPECT_EQ(walk(f.file()->f_path), error(-EAGAIN));
	// A rename under way when the walk starts.
	sim::rename_begin();
	EXPECT_EQ(walk(f.file()->f_path), error(-EAGAIN));
	sim::rename_done();
	EXPECT_EQ(walk(f.file()->f_path), "/home/u/file") << "after it";

	// The task's root being changed.
	sim::FsRoot root(f.path_of("/"));
	task_.fs = &root;
	root.seq.seqcount.sequence++;
	EXPECT_EQ(walk(f.file()->f_path), error(-EAGAIN));
	root.seq.seqcount.sequence++;
	EXPECT_EQ(walk(f.file()->f_path), "/home/u/file");
	task_.fs = nullptr;
}

TEST_F(FilePath, ChainsThatLoopAreBounded)
{
	// Two directories each other's parent: the text outgrows the room.
	sim::FsFile f(at("/a/b/c"));
	f.dentry_named("a")->d_parent = f.dentry_named("b");
	EXPECT_EQ(walk(f.file()->f_path), error(-ENAMETOOLONG));

	// Two mounts each mounted on the other's root: no bytes, so the step
	// bound ends it.
	sim::FsFile m(at("/x/y", { "/x" }));
	struct vfsmount *m0 = m.mount(0), *m1 = m.mount(1);
	struct Head {
		hlist_node hash;
		Head *parent;
		struct dentry *mountpoint;
		vfsmount mnt;
	};
	Head *h0 = reinterpret_cast<Head *>(reinterpret_cast<char *>(m0) - offsetof(Head, mnt));
	Head *h1 = reinterpret_cast<Head *>(reinterpret_cast<char *>(m1) - offsetof(Head, mnt));
	h0->parent = h1;
	h0->mountpoint = m1->mnt_root;
	h1->mountpoint = m0->mnt_root;
	sim::FsFile top(at("/"));
	struct path root_of_m1 = { m1, m1->mnt_root };
	EXPECT_EQ(walk(root_of_m1), error(-ELOOP));
	(void)top;
}

TEST_F(FilePath, AnUnreadableNameGivesUp)
{
	sim::FsFile f(at("/secret/file"));
	struct dentry *d = f.dentry_named("secret");
	sim::poison_kernel(d->d_name.name, d->d_name.len);
	EXPECT_EQ(walk(f.file()->f_path), error(-EFAULT));
	sim::unpoison_kernel();
}

// ---- control groups -------------------------------------------------------------

// What morix_kernfs_path gives: the text, "too long", or "error N".
std::string kpath(kernfs_node *kn, int room = 4096)
{
	std::vector<char> buf(room, 'x');
	int n = morix_kernfs_path(kn, buf.data(), room);
	if (n < 0)
		return "error " + std::to_string(-n);
	if (n >= room)
		return "too long";
	EXPECT_EQ(buf[n], '\0');
	return std::string(buf.data(), n);
}

TEST(KernfsPath, AsKernfsPathFromNodeGivesThem)
{
	kernfs_node root{ "", nullptr, 1 }, a{ "system.slice", &root, 2 }, b{ "app.service", &a, 3 };
	EXPECT_EQ(kpath(&root), "/");
	EXPECT_EQ(kpath(&a), "/system.slice");
	EXPECT_EQ(kpath(&b), "/system.slice/app.service");
	EXPECT_EQ(kpath(&b, 26), "/system.slice/app.service") << "the text and its NUL, exactly";
	EXPECT_EQ(kpath(&b, 25), "too long");
	EXPECT_EQ(kpath(&root, 2), "/");
	EXPECT_EQ(kpath(&root, 1), "too long");
}

TEST(KernfsPath, RenamedUnreadableLoopingOrAtAPageEnd)
{
	kernfs_node root{ "", nullptr, 1 }, a{ "a", &root, 2 }, b{ "b", &a, 3 };
	static const char renamed[] = "renamed";
	sim::on_next_kernel_read([&] {
		const char *name = renamed;
		__atomic_store_n(&b.name, name, __ATOMIC_RELEASE);
	});
	EXPECT_EQ(kpath(&b), "error " + std::to_string(EAGAIN));
	EXPECT_EQ(kpath(&b), "/a/renamed");

	sim::poison_kernel(a.name, 1);
	EXPECT_EQ(kpath(&b), "error " + std::to_string(EFAULT));
	sim::unpoison_kernel();

	// A parent chain that loops: each level costs room.
	a.parent = &b;
	EXPECT_EQ(kpath(&b), "too long");
	a.parent = &root;

	// A name that ends a page, before memory that cannot be read: only
	// its own bytes are read.
	long page = sysconf(_SC_PAGESIZE);
	char *two = static_cast<char *>(
	    mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(two, MAP_FAILED);
	ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
	sim::poison_kernel(two + page, page);
	char *name = two + page - 4;
	std::memcpy(name, "end", 4);
	b.name = name;
	EXPECT_EQ(kpath(&b), "/a/end");
	sim::unpoison_kernel();
	munmap(two, 2 * page);
}

} // namespace
