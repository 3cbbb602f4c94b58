// SPDX-License-Identifier: GPL-2.0-only
// The process side of the simulated kernel: credentials, ids through the
// one user namespace, signal records, control groups, files of the file
// tree with their mounts, the rename sequence count, fault-tolerant kernel
// reads (with a writer that races them), and the defaults every task
// starts with.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/kernfs.h>
#include <linux/mount.h>
#include <linux/list.h>
#include <linux/nsproxy.h>
#include <linux/uaccess.h>

#include "sim_internal.h"
#include "sim_proc.h"

// The one user namespace, of every credential and mount.
static struct user_namespace init_user_ns = {0};
// Shared by every task through init_proc_state(), which makes a change to it visible to all of
// them until reset_proc_state().
struct nsproxy init_nsproxy = {&init_pid_ns};

namespace sim {
namespace {

// Guards the poisoned ranges, the unmapped ids and the read hook.
std::mutex poison_lock;
std::vector<std::pair<uintptr_t, uintptr_t>> poisoned; // [from, to)
std::set<uint32_t> unmapped_ids;
std::function<void()> next_read_hook;
// Atomic, since __put_cred() counts without taking poison_lock.
std::atomic<uint64_t> put_creds{0};

bool is_poisoned(uintptr_t from, size_t len)
{
	std::lock_guard<std::mutex> g(poison_lock);
	// Half-open ranges overlap when each starts before the other ends. With [100, 200) poisoned, 4
	// bytes at 96 are fine, 5 bytes touch it, and a read at 200 is clear again.
	for (auto &r : poisoned)
		if (from < r.second && from + len > r.first)
			return true;
	return false;
}

bool unmapped(uint32_t id)
{
	std::lock_guard<std::mutex> g(poison_lock);
	return unmapped_ids.count(id) != 0;
}

} // namespace

void poison_kernel(const void *p, size_t len)
{
	std::lock_guard<std::mutex> g(poison_lock);
	// Ranges add up and may overlap; unpoison_kernel() drops them all at once.
	poisoned.emplace_back(reinterpret_cast<uintptr_t>(p),
			      reinterpret_cast<uintptr_t>(p) + len);
}

void unpoison_kernel()
{
	std::lock_guard<std::mutex> g(poison_lock);
	poisoned.clear();
}

void set_unmapped_id(uint32_t id)
{
	std::lock_guard<std::mutex> g(poison_lock);
	unmapped_ids.insert(id);
}

void on_next_kernel_read(std::function<void()> fn)
{
	std::lock_guard<std::mutex> g(poison_lock);
	// Holds one hook: a second call before the next read replaces the first.
	next_read_hook = std::move(fn);
}

void rename_begin()
{
	// Makes the count odd, which tells seqcount readers that a rename is under way. It has to be
	// paired with rename_done(), which makes it even again.
	__atomic_add_fetch(&rename_lock.seqcount.seqcount.sequence, 1, __ATOMIC_RELEASE);
}

void rename_done()
{
	__atomic_add_fetch(&rename_lock.seqcount.seqcount.sequence, 1, __ATOMIC_RELEASE);
}

void rename_happened()
{
	// Moves the count by two, say from 4 to 6: a walk that began at 4 finds it changed and
	// retries, but nobody sees an odd value for long.
	rename_begin();
	rename_done();
}

uint64_t put_cred_calls()
{
	return put_creds;
}

kernel_cap_t Credentials::caps(uint64_t bits)
{
	kernel_cap_t c{};
	// Capabilities 0 to 31 go in the first word, 32 and up in the second: bit 33 becomes bit 1 of
	// cap[1].
	c.cap[0] = uint32_t(bits);
	c.cap[1] = uint32_t(bits >> 32);
	return c;
}

Credentials::Credentials(uint32_t euid_, uint32_t egid_) : cred{}
{
	// The one reference belongs to whoever created the object.
	atomic_long_set(&usage, 1);
	// Real, effective, saved and file system ids all start equal; a caller that needs them to
	// differ sets them afterwards.
	uid = euid = suid = fsuid = KUIDT_INIT(euid_);
	gid = egid = sgid = fsgid = KGIDT_INIT(egid_);
	set_caps(0, 0, 0);
	user_ns = &init_user_ns;
}

void Credentials::set_caps(uint64_t inheritable, uint64_t permitted, uint64_t effective)
{
	cap_inheritable = caps(inheritable);
	cap_permitted = caps(permitted);
	cap_effective = caps(effective);
}

SignalRecord::SignalRecord(unsigned long nofile) : signal_struct{}
{
	// All ones means unlimited. The open-file limit is set after this loop, which would otherwise
	// overwrite it.
	for (auto &r : rlim)
		r = {~0ul, ~0ul};
	rlim[RLIMIT_NOFILE] = {nofile, 4096};
	// Alive until a test says its last thread is exiting.
	atomic_set(&live, 1);
}

Terminal::Terminal(int major, int minor_start, int index)
{
	driver.major = major;
	driver.minor_start = minor_start;
	driver.num = 256;
	tty.index = index;
	// Points into this same object, so a Terminal must stay where it is while its tty is in use.
	tty.driver = &driver;
}

namespace {

Credentials &default_cred_rw()
{
	static Credentials *c = [] {
		auto *n = new Credentials(0, 0);
		// Bits 0 to CAP_LAST_CAP all set: were the last capability 3, this would be 0xf. The
		// inheritable set stays empty.
		n->set_caps(0, (1ull << (CAP_LAST_CAP + 1)) - 1, (1ull << (CAP_LAST_CAP + 1)) - 1);
		// Never released: every task may share it.
		atomic_long_set(&n->usage, 1l << 40);
		return n;
	}();
	return *c;
}

} // namespace

const cred &default_cred()
{
	return default_cred_rw();
}

signal_struct &default_signal()
{
	// One record for all tasks without a leader, never freed. reset_proc_state() overwrites it in
	// place, so pointers to it stay valid.
	static SignalRecord *s = new SignalRecord();
	return *s;
}

CgroupSet &default_cgroups()
{
	static CgroupSet *s = new CgroupSet();
	return *s;
}

// Calls fn with each non-empty component of path from offset pos on.
template <typename Fn> static void for_each_component(std::string_view path, size_t pos, Fn &&fn)
{
	while (pos < path.size()) {
		size_t next = path.find('/', pos);
		if (next == std::string_view::npos)
			next = path.size();
		// Leading, doubled and trailing slashes leave empty pieces, which are skipped: "/a//b/"
		// yields a and b.
		if (next > pos)
			fn(path.substr(pos, next - pos));
		pos = next + 1;
	}
}

CgroupSet::CgroupSet() : css_set{}
{
	// "/" has no components, so each subsystem begins at a root node of its own.
	for (int id = 0; id < CGROUP_SUBSYS_COUNT; id++)
		place(id, "/");
}

void CgroupSet::place(int id, std::string_view path)
{
	auto g = std::make_unique<Group>();
	kernfs_node *parent = nullptr;
	// The root, then one node per component.
	auto add = [&](std::string_view name) {
		// Names and nodes are allocated one by one, so the pointers between them survive the
		// vectors growing.
		g->names.push_back(std::make_unique<std::string>(name));
		g->nodes.push_back(std::make_unique<kernfs_node>());
		g->nodes.back()->name = g->names.back()->c_str();
		g->nodes.back()->parent = parent;
		parent = g->nodes.back().get();
	};
	// The root has an empty name and no parent. "/a/b" becomes the chain "", a, b, and the group
	// points to b.
	add("");
	for_each_component(path, 0, add);
	g->cg.kn = parent;
	g->css.cgroup = &g->cg;
	subsys[id] = &g->css;
	// Moving the unique_ptr does not move the Group, so the pointer stored in subsys stays good.
	// Groups replaced earlier are kept too, for readers that still hold one.
	groups_.push_back(std::move(g));
}

kernfs_node *CgroupSet::node(int id) const
{
	// Null both after remove(), which leaves no css, and after orphan(), which leaves a css
	// without a cgroup.
	return subsys[id] && subsys[id]->cgroup ? subsys[id]->cgroup->kn : nullptr;
}

void CgroupSet::remove(int id)
{
	subsys[id] = nullptr;
}

void CgroupSet::orphan(int id)
{
	auto g = std::make_unique<Group>();
	g->css.cgroup = nullptr;
	subsys[id] = &g->css;
	groups_.push_back(std::move(g));
}

// ---- files of the file tree ---------------------------------------------

struct FsFile::Node {
	struct file f {};
	// As the overlay lays out its inodes: the upper dentry right after.
	struct {
		struct inode vfs;
		struct dentry *upper;
	} ino{};
	super_block sb{};
	std::vector<std::unique_ptr<std::string>> names;
	std::vector<std::unique_ptr<dentry>> dentries;
	dentry upper_dentry{};
	struct inode upper_inode {};
	// Set by fput() when the last reference goes; the memory itself belongs to the FsFile.
	bool released = false;
	// As the kernel lays out the head of its struct mount.
	struct Mount {
		hlist_node mnt_hash;
		Mount *mnt_parent;
		struct dentry *mnt_mountpoint;
		vfsmount mnt;
	};
	std::vector<std::unique_ptr<Mount>> mounts;
	// The directories' paths, by dentry.
	std::vector<std::pair<std::string, struct path>> places;
};

namespace {

// Pseudo files' names are made up by their file system; the module must
// not ask it (the kernel's makers may take locks).
char *made_up_name(struct dentry *, char *, int)
{
	sim::detail::splat(LOGLEVEL_ERR, "d_dname called from the capture path");
	return static_cast<char *>(ERR_PTR(-EINVAL));
}

const dentry_operations pseudo_ops = { made_up_name };

} // namespace

namespace {

std::mutex files_lock;
// Lets fput() get from a bare struct file to its Node. Files that are not in the map are only
// counted.
std::map<struct file *, FsFile::Node *> tree_files;

} // namespace

FsFile::FsFile() : FsFile(Options{}) {}

FsFile::FsFile(const Options &o) : n_(std::make_unique<Node>())
{
	Node &n = *n_;
	n.sb.s_magic = o.magic;
	n.sb.s_dev = o.dev;
	n.sb.s_flags = o.read_only ? SB_RDONLY : 0;
	n.ino.vfs.i_mode = o.mode;
	n.ino.vfs.i_ino = o.ino;
	n.ino.vfs.i_uid = KUIDT_INIT(o.uid);
	n.ino.vfs.i_sb = &n.sb;
	n.ino.vfs.i_ctime = o.ctime;
	n.ino.vfs.i_mtime = o.mtime;

	dentry *parent = nullptr;
	// Hangs a new dentry under parent and makes it the new parent. With parent null the dentry
	// becomes its own parent, as the root of a tree is.
	auto add = [&](std::string_view name) {
		n.names.push_back(std::make_unique<std::string>(name));
		n.dentries.push_back(std::make_unique<dentry>());
		dentry *d = n.dentries.back().get();
		d->d_name.name = reinterpret_cast<const unsigned char *>(n.names.back()->c_str());
		d->d_name.len = uint32_t(n.names.back()->size());
		d->d_parent = parent ? parent : d;
		d->d_sb = &n.sb;
		parent = d;
	};
	// Starts a new mount with its own "/" dentry. On return parent is that root, so the components
	// that follow hang below it and not below the mountpoint.
	auto mount_at = [&](dentry *mountpoint) {
		auto m = std::make_unique<Node::Mount>();
		// The first mount is its own parent and, below, sits on its own root; that is where a walk
		// upwards ends.
		Node::Mount *up = n.mounts.empty() ? m.get() : n.mounts.back().get();
		parent = nullptr;
		add("/");
		m->mnt.mnt_root = parent;
		m->mnt.mnt_sb = &n.sb;
		m->mnt_parent = up;
		m->mnt_mountpoint = mountpoint ? mountpoint : parent;
		n.mounts.push_back(std::move(m));
	};
	std::string_view path = o.path;
	// A path without a leading slash is a pseudo file: its dentry is a root by itself, outside the
	// mount's tree, and has a d_dname operation.
	if (path.empty() || path[0] != '/') {
		mount_at(nullptr);
		parent = nullptr;
		add(path);
		parent->d_op = &pseudo_ops;
	} else {
		mount_at(nullptr);
		std::string at = "/";
		n.places.push_back({at, {&n.mounts.back()->mnt, parent}});
		for_each_component(path, 1, [&](std::string_view name) {
			add(name);
			// The slash is left out for the first component, as at is already "/": it goes "/",
			// "/mnt", "/mnt/a".
			at += (at.size() > 1 ? "/" : "") + std::string(name);
			if (std::find(o.mounts.begin(), o.mounts.end(), at) != o.mounts.end())
				mount_at(parent);
			// Recorded after a possible mount_at(), so the place of a mounted directory is the
			// root of the new mount and not the dentry it covers. With "/mnt" mounted, "/mnt/a"
			// hangs from that new root.
			n.places.push_back({at, {&n.mounts.back()->mnt, parent}});
		});
	}
	// parent is now the last component, the one the file is opened on.
	parent->d_unhashed = o.deleted;
	n.ino.vfs.i_gid = KGIDT_INIT(o.gid);
	parent->d_inode = o.no_inode ? nullptr : &n.ino.vfs;
	n.f.f_path.dentry = parent;
	n.f.f_path.mnt = &n.mounts.back()->mnt;
	// Taken from the dentry, so no_inode leaves both pointers null.
	n.f.f_inode = parent->d_inode;
	atomic_long_set(&n.f.f_count, 1);
	std::lock_guard<std::mutex> g(files_lock);
	// Entered last, when the node is complete.
	tree_files[&n.f] = &n;
}

FsFile::~FsFile()
{
	std::lock_guard<std::mutex> g(files_lock);
	// Runs before n_ is freed, so fput() cannot find a node that is gone.
	tree_files.erase(&n_->f);
}

struct file *FsFile::file()
{
	return &n_->f;
}

struct inode *FsFile::inode()
{
	return n_->f.f_inode;
}

void FsFile::set_upper(unsigned long ino, bool has_inode)
{
	n_->upper_inode.i_ino = ino;
	// has_inode false gives an upper dentry without an inode, which differs from having no upper
	// dentry at all, the state before this call.
	n_->upper_dentry.d_inode = has_inode ? &n_->upper_inode : nullptr;
	n_->ino.upper = &n_->upper_dentry;
}

struct path FsFile::path_of(std::string_view dir)
{
	// Matches the exact text, without a trailing slash. A pseudo file has no places, so every
	// lookup on it throws.
	for (auto &p : n_->places)
		if (p.first == dir)
			return p.second;
	throw std::invalid_argument("FsFile::path_of: not a directory of the path");
}

struct dentry *FsFile::dentry_named(std::string_view name)
{
	// The first match wins, so "/" gives the root of the first mount even when there are more.
	for (auto &d : n_->dentries)
		if (reinterpret_cast<const char *>(d->d_name.name) == name)
			return d.get();
	throw std::invalid_argument("FsFile::dentry_named: no such component");
}

struct vfsmount *FsFile::mount(size_t i)
{
	// Index 0 is the root mount, the others follow in path order; an index past the end throws.
	return &n_->mounts.at(i)->mnt;
}

FsRoot::FsRoot(const struct path &r) : fs_struct{}
{
	root = pwd = r;
}

long FsFile::refs() const
{
	return atomic_long_read(&n_->f.f_count);
}

bool FsFile::released() const
{
	return n_->released;
}

void adopt(Task &parent, Task &child)
{
	// Leaves the old parent's list first; adding a node that is still linked would corrupt that
	// list.
	if (!list_empty(&child.sibling))
		list_del_init(&child.sibling);
	child.real_parent = &parent;
	list_add_tail(&child.sibling, &parent.children);
}

namespace detail {

void init_proc_state(Task &t, const Task *leader)
{
	// A thread shares its leader's signal record, so a change made through one shows in the other.
	t.signal = leader ? leader->signal : &default_signal();
	t.cred = t.real_cred = &default_cred();
	t.cgroups = &default_cgroups();
	t.nsproxy = &init_nsproxy;
	t.files = nullptr;
	t.fs = nullptr;
	t.loginuid = INVALID_UID;
	INIT_LIST_HEAD(&t.children);
	INIT_LIST_HEAD(&t.sibling);
}

void fini_proc_state(Task &t)
{
	// A null next means the list head was never initialised, and list_empty() would not recognise
	// that as empty.
	if (t.sibling.next && !list_empty(&t.sibling))
		list_del_init(&t.sibling);
	if (t.children.next)
		while (!list_empty(&t.children))
			list_del_init(t.children.next);
}

void reset_proc_state()
{
	{
		std::lock_guard<std::mutex> g(poison_lock);
		poisoned.clear();
		unmapped_ids.clear();
	}
	{
		std::lock_guard<std::mutex> g(poison_lock);
		next_read_hook = nullptr;
	}
	// Assigned through the base, so the shared object is refilled where it stands and tasks keep
	// their pointer.
	static_cast<signal_struct &>(default_signal()) = SignalRecord();
	init_pid_ns.child_reaper = nullptr;
	init_nsproxy.pid_ns_for_children = &init_pid_ns;
}

} // namespace detail
} // namespace sim

namespace sim::detail {

/*
 * As the kernel's fault-tolerant reads: bytes of any mapped memory, also
 * past the end of an object (a word read of a short string), which the
 * address sanitizer would otherwise report.
 */
__attribute__((no_sanitize_address)) void copy_unchecked(void *dst, const void *src, size_t size)
{
	// Volatile keeps the compiler from turning the loop into a memcpy() call, which the address
	// sanitizer would check after all.
	volatile const unsigned char *s = static_cast<const unsigned char *>(src);
	unsigned char *d = static_cast<unsigned char *>(dst);
	for (size_t i = 0; i < size; i++)
		d[i] = s[i];
}

} // namespace sim::detail

extern "C" {

struct task_struct *sim_init_task(void)
{
	return &sim::idle_task();
}

uid_t from_kuid(struct user_namespace *, kuid_t uid)
{
	// All ones is the invalid id, the answer for an id without a mapping.
	return sim::unmapped(uid.val) ? uid_t(-1) : uid.val;
}

gid_t from_kgid(struct user_namespace *, kgid_t gid)
{
	return sim::unmapped(gid.val) ? gid_t(-1) : gid.val;
}

uid_t from_kuid_munged(struct user_namespace *ns, kuid_t uid)
{
	uid_t v = from_kuid(ns, uid);
	// The munged form never shows the invalid id; an unmapped one is reported as 65534.
	return v == uid_t(-1) ? 65534 : v;
}

gid_t from_kgid_munged(struct user_namespace *ns, kgid_t gid)
{
	gid_t v = from_kgid(ns, gid);
	return v == gid_t(-1) ? 65534 : v;
}

void __put_cred(struct cred *)
{
	// Counts the call and frees nothing, so the credentials remain valid for their owner.
	sim::put_creds++;
}

seqlock_t rename_lock;

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	std::function<void()> hook;
	{
		std::lock_guard<std::mutex> g(sim::poison_lock);
		// The swap empties the pending slot, so a hook runs once, on a single read.
		hook.swap(sim::next_read_hook);
	}
	// Called with poison_lock released, so the hook may itself poison memory or set another hook.
	// It runs before the checks and the copy: a range it poisons makes this very read fail, and
	// bytes it changes are the ones copied.
	if (hook)
		hook();
	uintptr_t from = reinterpret_cast<uintptr_t>(src);
	// The first page counts as unmapped, which catches null and small offsets from it, such as a
	// field at 16 behind a null pointer.
	if (from < 4096 || sim::is_poisoned(from, size))
		return -EFAULT;
	sim::detail::copy_unchecked(dst, src, size);
	return 0;
}

// Any open file; those of the file tree show their release.
void fput(struct file *file)
{
	sim::FsFile::Node *node = nullptr;
	{
		// Looked up before the reference is dropped, while the file is certain to exist.
		std::lock_guard<std::mutex> g(sim::files_lock);
		auto it = sim::tree_files.find(file);
		if (it != sim::tree_files.end())
			node = it->second;
	}
	long left = atomic_long_dec_return(&file->f_count);
	if (left < 0)
		sim::detail::splat(LOGLEVEL_ERR, "fput of a released file");
	// At exactly zero, so a surplus fput() is reported above and does not mark the release again.
	if (left == 0 && node)
		node->released = true;
}

struct user_namespace *file_mnt_user_ns(struct file *)
{
	return &init_user_ns;
}

vfsuid_t i_uid_into_vfsuid(struct user_namespace *, const struct inode *inode)
{
	// Uses the same set of unmapped ids as from_kuid(), so owners of files and of tasks fail to
	// map alike.
	return vfsuid_t{ sim::unmapped(inode->i_uid.val) ? uid_t(-1) : inode->i_uid.val };
}

vfsgid_t i_gid_into_vfsgid(struct user_namespace *, const struct inode *inode)
{
	return vfsgid_t{ sim::unmapped(inode->i_gid.val) ? gid_t(-1) : inode->i_gid.val };
}

int in_group_p(kgid_t gid)
{
	const struct cred *c = sim::current_task().cred;

	// The file system group counts even when it is not in the supplementary list.
	if (gid_eq(gid, c->fsgid))
		return 1;
	// Looks at no more than eight groups, whatever ngroups says.
	for (unsigned int i = 0; i < c->ngroups && i < 8; i++)
		if (gid_eq(gid, c->groups[i]))
			return 1;
	return 0;
}

} // extern "C"
