// SPDX-License-Identifier: GPL-2.0-only
/*
 * The task list, pid namespaces, the lookups of tasks by id, and references
 * to tasks.
 *
 * The lists are the kernel's own kind (linux/rculist.h): changed under one
 * host mutex, walked by RCU readers. A task leaves its lists in its
 * destructor, which then waits for the readers that may still be on it.
 */
#include <map>
#include <stdexcept>

#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rculist.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>

#include "sim_internal.h"

extern "C" {
// The root, at level 0, is a plain pid_namespace and not a PidNamespace. Code that casts to
// PidNamespace must check for a level above 0 first.
struct pid_namespace init_pid_ns = {0, nullptr, nullptr};
}

namespace sim {
namespace {

// Exclusive: the ids handed out run from 1 to 4194303.
constexpr pid_t pid_max = 4194304; // the kernel's PID_MAX_LIMIT on 64 bits

struct TaskList {
	std::mutex lock;
	// Points to itself when empty; the list is circular and a walk ends on meeting this head
	// again.
	list_head processes{&processes, &processes};
};

TaskList &task_list()
{
	static TaskList *l = new TaskList; // tasks may outlive main
	return *l;
}

// References taken with get_task_struct, by task address.
struct TaskRef {
	unsigned count = 0;
	pid_t pid = 0;    // at the first reference
	uint64_t seq = 0; // of the first reference
};

struct TaskRefs {
	std::mutex lock;
	// An entry exists only while its count is above zero, so whatever is in the map is still held.
	std::map<const task_struct *, TaskRef> refs;
};

TaskRefs &task_refs()
{
	static TaskRefs *r = new TaskRefs;
	return *r;
}

Task *task_of(const list_head *node)
{
	// Works for nodes of the process list and of a thread list, since both kinds of link are a
	// TaskLink with a back pointer. A list head is in no TaskLink and must not be passed.
	return container_of(node, detail::TaskLink, node)->task;
}

Task *as_task(task_struct *t)
{
	// Unchecked: every task_struct that comes in must be the base of a Task.
	return static_cast<Task *>(t);
}

// The ancestor of ns (or ns itself) at level.
const pid_namespace *at_level(const pid_namespace *ns, unsigned level)
{
	// Expects level to be no deeper than ns. From level 3 to level 1 it takes two steps up.
	while (ns->level > level)
		ns = ns->parent;
	return ns;
}

void require_rcu(const char *what)
{
	// Reports and returns; the caller's lookup goes on regardless.
	if (rcu_read_depth() == 0)
		detail::splat(LOGLEVEL_WARNING,
			      format("WARNING: suspicious RCU usage: %s outside rcu_read_lock()",
				     what));
}

// Calls fn(task) for every task on the list, threads after their leader.
template <class Fn>
void for_each_task(Fn &&fn)
{
	// The caller holds the list lock or is an RCU reader. A leader is on its own thread list, so
	// the inner loop visits it as well. A true result from fn ends the whole walk.
	list_head *procs = &task_list().processes;
	for (list_head *p = READ_ONCE(procs->next); p != procs; p = READ_ONCE(p->next)) {
		Task *leader = task_of(p);
		list_head *threads = &detail::TaskLinks::threads(*leader);
		for (list_head *t = READ_ONCE(threads->next); t != threads;
		     t = READ_ONCE(t->next))
			if (fn(*task_of(t)))
				return;
	}
}

} // namespace

// ---- namespaces ----------------------------------------------------------

PidNamespace::PidNamespace(pid_namespace &parent_ns) : pid_namespace{}
{
	// The per-level id arrays are indexed by level up to MAX_PID_NS_LEVEL, so a deeper namespace
	// would have no slot.
	if (parent_ns.level >= MAX_PID_NS_LEVEL)
		throw std::invalid_argument("pid namespaces nest at most " +
					    std::to_string(MAX_PID_NS_LEVEL) + " deep");
	level = parent_ns.level + 1;
	parent = &parent_ns;
	std::lock_guard guard(task_list().lock);
	// A child namespace counts as a user of its parent, just as a task does. The root keeps no
	// count.
	if (parent->level > 0)
		static_cast<PidNamespace *>(parent)->users_++;
}

PidNamespace::~PidNamespace()
{
	std::lock_guard guard(task_list().lock);
	// Children must be destroyed before their parent, and tasks must have left or gone before
	// either.
	if (users_)
		detail::fatal(format("a pid namespace (level %u) destroyed while %d tasks "
				     "or namespaces are in it", level, users_));
	if (parent->level > 0)
		static_cast<PidNamespace *>(parent)->users_--;
}

namespace detail {

pid_t TaskLinks::id_in(const Task &t, const pid_namespace &ns)
{
	// Pairs with the release store in assign(): a reader that sees the new namespace also sees the
	// ids written for it.
	const pid_namespace *own = __atomic_load_n(&t.ns_, __ATOMIC_ACQUIRE);

	// A task is visible in its own namespace and that one's ancestors. For a task at level 2 and
	// ns at level 1, one step up must land on ns itself; a sibling at level 1 yields 0.
	if (ns.level > own->level || at_level(own, ns.level) != &ns)
		return 0;
	return ns.level == 0 ? READ_ONCE(t.pid) : READ_ONCE(t.ns_ids_[ns.level]);
}

// Moves t into ns with id nr there (0: the next free one). Under the lock.
void TaskLinks::assign(Task &t, pid_namespace &ns, pid_t nr)
{
	// Ids are collected here first and written to the task only once every level has one, so a
	// throw leaves the task's namespace and ids as they were.
	pid_t ids[MAX_PID_NS_LEVEL + 1] = {};

	// A task has an id at every level from its own namespace outwards. Level 0 is left out, as the
	// id there is Task::pid.
	for (unsigned level = ns.level; level > 0; level--) {
		auto *in = const_cast<PidNamespace *>(
			static_cast<const PidNamespace *>(at_level(&ns, level)));
		// The task itself is skipped, so the id it already has does not block it.
		auto taken = [&](pid_t id) {
			bool found = false;
			for_each_task([&](Task &other) {
				found = &other != &t && id_in(other, *in) == id;
				return found;
			});
			return found;
		};
		// A requested id applies to the target namespace alone; the ancestors still choose theirs.
		if (level == ns.level && nr) {
			if (taken(nr))
				throw std::invalid_argument(format(
					"id %d is taken in the pid namespace", nr));
			ids[level] = nr;
			// Later automatic ids continue after the requested one.
			in->last_id_ = nr;
			continue;
		}
		// Ids go round in a circle: after 7 comes 8, after 4194303 comes 1. Freed ids are thus not
		// reused at once. The search also ends on reaching last_id_ again.
		pid_t id = in->last_id_;
		do
			id = id >= pid_max - 1 ? 1 : id + 1;
		while (taken(id) && id != in->last_id_);
		// The loop can stop on last_id_ whether that id is free or taken, so it is tested once
		// more.
		if (taken(id))
			throw std::runtime_error("no free id left in the pid namespace");
		in->last_id_ = id;
		ids[level] = id;
	}

	// A task counts in each namespace on its chain: one at level 2 is a user of that namespace and
	// of its parent at level 1. The old chain must be released before ns_ changes.
	for (pid_namespace *old = t.ns_; old->level > 0; old = old->parent)
		static_cast<PidNamespace *>(old)->users_--;
	for (pid_namespace *now = &ns; now->level > 0; now = now->parent)
		static_cast<PidNamespace *>(now)->users_++;
	// Covers all levels, so ids from a deeper namespace left behind become 0.
	for (unsigned level = 1; level <= MAX_PID_NS_LEVEL; level++)
		WRITE_ONCE(t.ns_ids_[level], ids[level]);
	// Stored last, with release order, so that id_in() never pairs the new namespace with ids not
	// yet written.
	__atomic_store_n(&t.ns_, &ns, __ATOMIC_RELEASE);
}

void TaskLinks::link(Task &t)
{
	TaskList &l = task_list();
	std::lock_guard guard(l.lock);
	Task *leader = static_cast<Task *>(t.group_leader);

	// Set before the nodes are published, because a reader gets from node to task through these
	// pointers.
	t.process_link_.task = &t;
	t.thread_link_.task = &t;
	t.listed_ = true;
	if (leader == &t) {
		// The leader's thread list is complete before the process becomes visible, so no reader
		// meets a process without threads.
		INIT_LIST_HEAD(&t.threads_);
		list_add_tail_rcu(&t.thread_link_.node, &t.threads_);
		list_add_tail_rcu(&t.process_link_.node, &l.processes);
		return;
	}
	list_add_tail_rcu(&t.thread_link_.node, &leader->threads_);
	// A new thread joins its leader's namespace with the next free ids; in the initial one there
	// is nothing to allocate.
	if (leader->ns_->level > 0)
		assign(t, *leader->ns_, 0);
}

void TaskLinks::drop_thread(Task &t)
{
	// Needs the list lock. ns_ still names the old namespace afterwards, so the caller resets it;
	// otherwise the counts would be dropped twice.
	list_del_rcu(&t.thread_link_.node);
	for (pid_namespace *ns = t.ns_; ns->level > 0; ns = ns->parent)
		static_cast<PidNamespace *>(ns)->users_--;
}

void TaskLinks::unlink(Task &t)
{
	// Covers tasks that were never linked and threads already taken off along with their leader.
	if (!t.listed_)
		return;
	{
		TaskList &l = task_list();
		std::lock_guard guard(l.lock);
		if (t.group_leader == &t) {
			// Threads that outlive their process leave the lists with it.
			for (list_head *n = t.threads_.next, *next; n != &t.threads_; n = next) {
				// Fetched before the node is taken off the list.
				next = n->next;
				Task *thread = task_of(n);
				if (thread == &t)
					continue;
				drop_thread(*thread);
				thread->ns_ = &init_pid_ns;
				thread->listed_ = false;
			}
			list_del_rcu(&t.process_link_.node);
		}
		drop_thread(t);
		t.ns_ = &init_pid_ns;
		t.listed_ = false;
	}
	// Done after the lock is released, so a reader that needs the lock can still finish. Once this
	// returns, no reader can be on the task and its memory may go.
	wait_for_rcu_readers();
}

void TaskLinks::reset(Task &t)
{
	std::lock_guard guard(task_list().lock);
	// Level 0 needs no ids, so this cannot throw; it zeroes the ids and gives up the old counts.
	assign(t, init_pid_ns, 0);
}

} // namespace detail

// ---- tasks ---------------------------------------------------------------

void Task::enter_namespace(pid_namespace &ns, pid_t nr)
{
	// An nr of 0 asks for the next free id.
	if (nr < 0 || (ns.level == 0 && nr != 0))
		throw std::invalid_argument("enter_namespace: bad id (the id in the "
					    "initial namespace is Task::pid)");
	if (!listed_)
		throw std::logic_error("enter_namespace of a task that is not on the "
				       "task list (the idle task, or a thread whose "
				       "process is gone)");
	std::lock_guard guard(task_list().lock);
	if (group_leader != this) {
		// Naming the namespace it is already in is allowed, which lets a thread take a particular
		// id there.
		if (&ns != static_cast<Task *>(group_leader)->ns_)
			throw std::invalid_argument(
				"a thread stays in its process's pid namespace");
	} else if (threads_.next != &thread_link_.node ||
		   threads_.prev != &thread_link_.node) {
		// The leader's node must be the only one on its thread list; moving the leader alone would
		// leave its threads in the old namespace.
		throw std::logic_error("a process enters a pid namespace before it "
				       "has threads");
	}
	detail::TaskLinks::assign(*this, ns, nr);
}

pid_namespace &Task::pid_ns() const
{
	return *__atomic_load_n(&ns_, __ATOMIC_ACQUIRE);
}

pid_t Task::id_in(const pid_namespace &ns) const
{
	return detail::TaskLinks::id_in(*this, ns);
}

unsigned task_references(const task_struct *task)
{
	TaskRefs &r = task_refs();
	std::lock_guard guard(r.lock);
	auto it = r.refs.find(task);
	return it == r.refs.end() ? 0 : it->second.count;
}

namespace detail {

void reset_task_refs()
{
	TaskRefs &r = task_refs();
	std::lock_guard guard(r.lock);
	r.refs.clear();
}

// Lists tasks first referenced after seq and still held. The pid comes from the record and the
// task is never dereferenced, as it may be gone by now.
std::vector<std::string> task_refs_after(uint64_t seq)
{
	TaskRefs &r = task_refs();
	std::lock_guard guard(r.lock);
	std::vector<std::string> out;
	for (const auto &[task, ref] : r.refs)
		if (ref.seq > seq)
			out.push_back(format("%u reference(s) to task %d (%p) left held",
					     ref.count, ref.pid,
					     static_cast<const void *>(task)));
	return out;
}

} // namespace detail

} // namespace sim

using sim::as_task;
using sim::detail::TaskLinks;

extern "C" {

struct task_struct *sim_next_process(struct task_struct *p)
{
	list_head *head = &sim::task_list().processes;
	// A null p starts at the head. A process removed during the walk keeps its next pointer, so an
	// RCU reader can go on from it.
	list_head *from = p ? &TaskLinks::process_node(*as_task(p)) : head;

	sim::require_rcu("for_each_process");
	list_head *next = READ_ONCE(from->next);
	return next == head ? nullptr : sim::task_of(next);
}

struct task_struct *sim_next_thread(struct task_struct *p, struct task_struct *t)
{
	// Any thread of the process will do for p, since the list hangs off the leader.
	list_head *head = &TaskLinks::threads(*as_task(p->group_leader));
	list_head *from = t ? &TaskLinks::thread_node(*as_task(t)) : head;

	sim::require_rcu("for_each_thread");
	list_head *next = READ_ONCE(from->next);
	return next == head ? nullptr : sim::task_of(next);
}

struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	struct pid *found = nullptr;

	sim::require_rcu("find_pid_ns");
	// id_in() returns 0 for tasks not visible in ns, so a search for 0 would match those.
	if (!ns || nr <= 0)
		return nullptr;
	sim::for_each_task([&](sim::Task &t) {
		if (TaskLinks::id_in(t, *ns) == nr)
			found = &TaskLinks::pid_of(t);
		return found != nullptr;
	});
	return found;
}

struct pid *find_vpid(int nr)
{
	// The number is read as the current task sees it, in its own namespace.
	return find_pid_ns(nr, task_active_pid_ns(get_current()));
}

struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	sim::require_rcu("pid_task");
	if (!pid)
		return nullptr;
	sim::Task *t = pid->task;
	switch (type) {
	case PIDTYPE_PID:
		return t;
	case PIDTYPE_TGID:
		// Only a leader's pid names a thread group; that of any other thread finds nothing.
		return t->group_leader == t ? t : nullptr;
	default:
		return nullptr;
	}
}

struct pid_namespace *ns_of_pid(struct pid *pid)
{
	return pid ? &pid->task->pid_ns() : nullptr;
}

pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	return pid && ns ? pid->task->id_in(*ns) : 0;
}

struct pid *task_pid(struct task_struct *task)
{
	return &TaskLinks::pid_of(*as_task(task));
}

struct pid_namespace *task_active_pid_ns(struct task_struct *task)
{
	return &as_task(task)->pid_ns();
}

pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type,
		       struct pid_namespace *ns)
{
	if (!ns)
		ns = task_active_pid_ns(get_current());
	switch (type) {
	case PIDTYPE_PID:
		return as_task(task)->id_in(*ns);
	// For thread 12 of process 10, PIDTYPE_PID gives 12 and this gives the leader's 10.
	case PIDTYPE_TGID:
		return as_task(task->group_leader)->id_in(*ns);
	default:
		return 0;
	}
}

struct task_struct *get_task_struct(struct task_struct *t)
{
	sim::TaskRefs &r = sim::task_refs();
	std::lock_guard guard(r.lock);
	sim::TaskRef &ref = r.refs[t];
	// Only the first reference records pid and sequence number. Taking more later does not make an
	// old hold look new to task_refs_after().
	if (ref.count++ == 0) {
		ref.pid = t->pid;
		ref.seq = sim::detail::next_kernel_seq();
	}
	return t;
}

void put_task_struct(struct task_struct *t)
{
	sim::TaskRefs &r = sim::task_refs();
	// A unique_lock, so that the report below is made with the lock released.
	std::unique_lock guard(r.lock);
	auto it = r.refs.find(t);
	if (it == r.refs.end()) {
		guard.unlock();
		sim::detail::splat(LOGLEVEL_ERR, sim::format("BUG: put_task_struct(%p) "
							     "without a reference",
							     static_cast<void *>(t)));
		return;
	}
	// Erased at zero, so a later task at the same address starts with a fresh record.
	if (--it->second.count == 0)
		r.refs.erase(it);
}

} // extern "C"
