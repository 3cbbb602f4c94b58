// SPDX-License-Identifier: GPL-2.0-only
/*
 * Control commands of the devices. Commands that act on a consumer run under
 * g_consumer_mutex; the global queries take no lock.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/bitops.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/signal.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>
#include <asm/barrier.h>

#include "capture/consumer.h"
#include "module/morix.h"

// Carries out the control commands sent to a device. ppm_ioctl answers the module-wide queries
// first, then finds the consumer through the task stored in the file at open and passes the
// command to consumer_command. That function checks arguments and stores simple settings itself,
// and leaves dropping, selection and following to helpers that rely on the mutex being held.
// Results come back as the return value or through put_user_bytes. The recorder may read settings
// at any moment, so stores use WRITE_ONCE, with write barriers where a flag must not show before
// its value.
#define NSEC_PER_CLOCK_TICK 10000000ull

/* Nanoseconds to clock ticks of 1/100 s. */
static u64 ppm_nsec_to_clock_t(u64 ns)
{
	// The division rounds down: 25,000,000 ns gives 2 ticks, and anything under 10 ms gives 0.
	return div64_u64(ns, NSEC_PER_CLOCK_TICK);
}

/* A store into the caller's memory; any fault is EINVAL. */
static int put_user_bytes(unsigned long addr, const void *src, size_t len)
{
	void __user *dst = (void __user *)addr;

	// copy_to_user returns the number of bytes left uncopied, so a partial copy fails too, with
	// some bytes possibly written already. It may sleep, so callers must have left their RCU read
	// section.
	if (!access_ok(dst, len) || copy_to_user(dst, src, len))
		return -EINVAL;
	return 0;
}

// The answer is assembled in a kernel buffer and copied out at the end, because the thread walk
// runs under RCU, where a sleeping copy to user memory is not allowed.
static long get_proclist(unsigned long arg)
{
	struct proclist_header hdr, __user *uhdr = (void __user *)arg;
	struct proclist_header *buf;
	struct proclist_entry *entries;
	struct task_struct *p, *t;
	u64 count = 0;
	long ret;

	if (!access_ok(uhdr, sizeof(hdr)) || copy_from_user(&hdr, uhdr, sizeof(hdr)))
		return -EINVAL;

	// The count comes from the caller and is multiplied into the allocation size below, so it is
	// bounded first.
	if (hdr.max_entries > PROCLIST_MAX_ENTRIES) {
		if (g_verbose)
			pr_info("PPM_IOCTL_GET_PROCLIST: invalid max_entries %llu\n",
				(unsigned long long)hdr.max_entries);
		return -EINVAL;
	}
	if (g_verbose)
		pr_info("PPM_IOCTL_GET_PROCLIST, size=%d\n", (int)hdr.max_entries);

	// Allocated before rcu_read_lock because vmalloc may sleep.
	buf = vmalloc(sizeof(*buf) + sizeof(*entries) * hdr.max_entries);
	if (!buf)
		return -EINVAL;
	buf->max_entries = hdr.max_entries;
	entries = (struct proclist_entry *)(buf + 1);

	rcu_read_lock();
	for_each_process_thread(p, t) {
		// Threads that do not fit are still counted, so n_entries tells the caller how much room
		// to bring next time. With room for 100 and 130 threads, 100 entries are filled and
		// n_entries is 130.
		if (count < hdr.max_entries) {
			u64 utime, stime;

			task_cputime_adjusted(t, &utime, &stime);
			entries[count].pid = t->pid;
			entries[count].utime = ppm_nsec_to_clock_t(utime);
			entries[count].stime = ppm_nsec_to_clock_t(stime);
		}
		count++;
	}
	rcu_read_unlock();
	buf->n_entries = count;

	if (count > hdr.max_entries) {
		if (g_verbose)
			pr_info("PPM_IOCTL_GET_PROCLIST: not enough space (%d avail, %d required)\n",
				(int)hdr.max_entries, (int)count);
		// Only the header goes out here. A failed copy gives its own EINVAL; otherwise the result
		// is ENOSPC.
		ret = put_user_bytes(arg, buf, sizeof(*buf)) ?: -ENOSPC;
	} else {
		ret = put_user_bytes(arg, buf,
				     sizeof(*buf) + sizeof(*entries) * count);
	}
	vfree(buf);
	return ret;
}

static long get_n_tracepoint_hit(unsigned long arg)
{
	unsigned int cpu;

	// The caller's array is indexed by CPU number, not packed. With possible CPUs 0 and 2, offsets
	// 0 and 16 are written and offset 8 is left untouched.
	for_each_possible_cpu(cpu) {
		u64 hits = atomic64_read(&per_cpu(g_n_tracepoint_hit, cpu));

		if (put_user_bytes(arg + sizeof(u64) * cpu, &hits, sizeof(hits)))
			return -EINVAL;
	}
	return 0;
}

static long get_u64(unsigned long arg, u64 val)
{
	return put_user_bytes(arg, &val, sizeof(val));
}

/* The thread's id, or its thread group's, in the namespace it was created in. */
static long namespace_id(unsigned long arg, enum pid_type type)
{
	struct pid *pid;
	struct task_struct *task;
	long ret = -EINVAL;

	// The read lock keeps the pid and the task from being freed during the lookup, as no reference
	// is taken on either.
	rcu_read_lock();
	// The argument is an id in the initial namespace. If no thread has it, ret keeps its EINVAL.
	pid = find_pid_ns((pid_t)arg, &init_pid_ns);
	task = pid ? pid_task(pid, PIDTYPE_PID) : NULL;
	if (task)
		ret = __task_pid_nr_ns(task, type, ns_of_pid(pid));
	rcu_read_unlock();
	return ret;
}

/*
 * The ratio is checked, as the whole argument, before anything changes, and dropping mode goes on
 * only after its interval is stored: a recorder on another CPU that sees it
 * on reads the new interval (pairs with the read barrier in the recorder's
 * dropping stage), never the 0 of a consumer's defaults, which would drop
 * every event.
 */
static long set_dropping_mode(struct capture_consumer *consumer,
			      unsigned long arg)
{
	u32 ratio = (u32)arg;

	if (g_verbose)
		pr_info("PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n",
			consumer->owner);
	// A power of two shares no bits with the number below it: 8 & 7 is 0 and passes, 6 & 5 is 4
	// and is refused. Zero would pass that test, hence its own check.
	if (arg == 0 || arg > 128 || (arg & (arg - 1))) {
		pr_err("invalid sampling ratio %lu\n", arg);
		return -EINVAL;
	}
	WRITE_ONCE(consumer->sampling_ratio, ratio);
	// The part of each second that the ratio leaves: 8 gives 125,000,000 ns.
	WRITE_ONCE(consumer->sampling_interval_ns, 1000000000u / ratio);
	smp_wmb();
	WRITE_ONCE(consumer->dropping_mode, 1);
	if (g_verbose)
		pr_info("new sampling ratio: %d\n", ratio);
	return 0;
}

/* The process selection's commands (capture/select.h). */
static long select_command(struct process_selection *sel, unsigned int cmd,
			   unsigned long arg)
{
	u32 flags = READ_ONCE(sel->flags);

	switch (cmd) {
	case PPM_IOCTL_SELECT_TGID_ADD:
	case PPM_IOCTL_SELECT_TGID_REMOVE:
		if (arg == 0 || arg > MORIX_SELECT_PID_MAX)
			return -EINVAL;
		if (cmd == PPM_IOCTL_SELECT_TGID_REMOVE) {
			selection_remove(sel, (s32)arg);
			return 0;
		}
		return selection_add(sel, (s32)arg);
	case PPM_IOCTL_SELECT_TGID_CLEAR:
		selection_clear(sel);
		return 0;
	case PPM_IOCTL_SELECT_CGROUP:
		if (!arg) {
			WRITE_ONCE(sel->flags, flags & ~SELECT_BY_CGROUP);
			return 0;
		}
		/* The id goes first: a reader that sees the flag compares the new one. */
		WRITE_ONCE(sel->flags, flags & ~SELECT_BY_CGROUP);
		// Orders the clearing of the flag before the store of the new id, so replacing one cgroup
		// by another goes through a state with the flag off.
		smp_wmb();
		WRITE_ONCE(sel->cgroup_id, (u64)arg);
		smp_wmb();
		WRITE_ONCE(sel->flags, flags | SELECT_BY_CGROUP);
		return 0;
	}
	return -ENOTTY;
}

/*
 * Following children takes the fork tracepoint, where they join: attached
 * for the consumer while it follows, whatever its set says it records. A
 * tracepoint that cannot be attached leaves following off.
 */
static long follow_children(struct capture_consumer *consumer, unsigned long arg)
{
	struct process_selection *sel = &consumer->selection;
	u32 flags = READ_ONCE(sel->flags);
	int err;

	if (arg > 1)
		return -EINVAL;
	// The flag changes before the call below, which is given an unchanged tracepoint set: the flag
	// is all that differs for it.
	WRITE_ONCE(sel->flags, arg ? flags | SELECT_FOLLOW : flags & ~SELECT_FOLLOW);
	err = set_consumer_tracepoints(consumer, consumer->tracepoint_set);
	// The whole earlier word is put back, so a failed call alters neither following nor the other
	// selection bits.
	if (err)
		WRITE_ONCE(sel->flags, flags);
	return err;
}

static long consumer_command(struct capture_consumer *consumer,
			     unsigned int cmd, unsigned long arg)
{
	// Range checks below use the full arg, not this truncated copy: on 64-bit, 0x100000050 would
	// otherwise pass as 80.
	u32 val = (u32)arg;

	switch (cmd) {
	case PPM_IOCTL_DISABLE_DROPPING_MODE:
		if (g_verbose)
			pr_info("PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p\n",
				consumer->owner);
		WRITE_ONCE(consumer->sampling_ratio, 1);
		WRITE_ONCE(consumer->sampling_interval_ns, 1000000000u);
		WRITE_ONCE(consumer->dropping_mode, 0);
		return 0;
	case PPM_IOCTL_ENABLE_DROPPING_MODE:
		return set_dropping_mode(consumer, arg);
	case PPM_IOCTL_SET_SNAPLEN:
		if (g_verbose)
			pr_info("PPM_IOCTL_SET_SNAPLEN, consumer %p\n", consumer->owner);
		if (arg > PPM_MAX_SNAPLEN) {
			pr_err("invalid snaplen %lu\n", arg);
			return -EINVAL;
		}
		WRITE_ONCE(consumer->snaplen, val);
		if (g_verbose)
			pr_info("new snaplen: %d\n", val);
		return 0;
	case PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN:
		WRITE_ONCE(consumer->dynamic_snaplen, false);
		return 0;
	case PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN:
		WRITE_ONCE(consumer->dynamic_snaplen, true);
		return 0;
	case PPM_IOCTL_GET_NAMESPACE_TID:
		return namespace_id(arg, PIDTYPE_PID);
	case PPM_IOCTL_GET_NAMESPACE_PID:
		return namespace_id(arg, PIDTYPE_TGID);
	case PPM_IOCTL_GET_CURRENT_TID:
		// These two describe the calling thread, which need not be the consumer's owner.
		return task_pid_nr(current);
	case PPM_IOCTL_GET_CURRENT_PID:
		return task_tgid_nr(current);
	case PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE:
		if (g_verbose)
			pr_info("PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p\n",
				consumer->owner);
		if (arg > U32_MAX) {
			pr_err("invalid fullcapture port range %#lx\n", arg);
			return -EINVAL;
		}
		// The range is packed into one word, start in the low half: 0x01BB0050 means ports 80 to
		// 443.
		WRITE_ONCE(consumer->fullcapture_port_range_start, val & 0xffff);
		WRITE_ONCE(consumer->fullcapture_port_range_end, val >> 16);
		pr_info("new fullcapture_port_range_start: %d\n",
			consumer->fullcapture_port_range_start);
		pr_info("new fullcapture_port_range_end: %d\n",
			consumer->fullcapture_port_range_end);
		return 0;
	case PPM_IOCTL_SET_STATSD_PORT:
		if (arg > U16_MAX) {
			pr_err("invalid statsd port %lu\n", arg);
			return -EINVAL;
		}
		WRITE_ONCE(consumer->statsd_port, val);
		pr_info("new statsd_port: %d\n", consumer->statsd_port);
		return 0;
	case PPM_IOCTL_ENABLE_SYSCALL:
	case PPM_IOCTL_DISABLE_SYSCALL: {
		bool enable = cmd == PPM_IOCTL_ENABLE_SYSCALL;

		if (g_verbose)
			pr_info("PPM_IOCTL_%s_SYSCALL (%u), consumer %p\n",
				enable ? "ENABLE" : "DISABLE", val, consumer->owner);
		if (arg >= SYSCALL_TABLE_SIZE) {
			pr_err("invalid syscall %lu\n", arg);
			return -EINVAL;
		}
		// The check above keeps the bit inside the mask. The atomic bit operations change one
		// system call and leave its neighbours in the word intact.
		if (enable)
			set_bit(val, consumer->syscall_mask);
		else
			clear_bit(val, consumer->syscall_mask);
		return 0;
	}
	case PPM_IOCTL_ENABLE_TP:
	case PPM_IOCTL_DISABLE_TP:
		if (arg >= TP_NUM_NAMED) {
			pr_err("invalid tp %lu\n", arg);
			return -EINVAL;
		}
		// The full wanted set is passed, not the change: with set 0x5, enabling 1 asks for 0x7 and
		// disabling 0 asks for 0x4.
		return set_consumer_tracepoints(consumer,
						cmd == PPM_IOCTL_ENABLE_TP ?
						consumer->tracepoint_set | (1u << val) :
						consumer->tracepoint_set & ~(1u << val));
	case PPM_IOCTL_ENABLE_DROP_FAILED:
		WRITE_ONCE(consumer->drop_failed_syscalls, true);
		return 0;
	case PPM_IOCTL_DISABLE_DROP_FAILED:
		WRITE_ONCE(consumer->drop_failed_syscalls, false);
		return 0;
	case PPM_IOCTL_SET_RAW_CALLS:
		if (arg > 1)
			return -EINVAL;
		WRITE_ONCE(consumer->raw_calls, arg == 1);
		return 0;
	case PPM_IOCTL_SELECT_FOLLOW_CHILDREN:
		return follow_children(consumer, arg);
	case PPM_IOCTL_SELECT_TGID_ADD:
	case PPM_IOCTL_SELECT_TGID_REMOVE:
	case PPM_IOCTL_SELECT_TGID_CLEAR:
	case PPM_IOCTL_SELECT_CGROUP:
		return select_command(&consumer->selection, cmd, arg);
	default:
		return -ENOTTY;
	}
}

long ppm_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	// The task that opened the file, so a command sent by another thread through the same
	// descriptor still acts on the opener's consumer.
	struct task_struct *owner = filp->private_data;
	struct capture_consumer *consumer;
	static const char version[] = MORIX_DRIVER_VERSION;
	long ret;

	switch (cmd) {
	case PPM_IOCTL_GET_PROCLIST:
		return get_proclist(arg);
	case PPM_IOCTL_GET_N_TRACEPOINT_HIT:
		return get_n_tracepoint_hit(arg);
	case PPM_IOCTL_GET_DRIVER_VERSION:
		// The size includes the terminating NUL, for which the caller's buffer needs room.
		return put_user_bytes(arg, version, sizeof(version));
	case PPM_IOCTL_GET_API_VERSION:
		return get_u64(arg, MORIX_API_VERSION);
	case PPM_IOCTL_GET_SCHEMA_VERSION:
		return get_u64(arg, MORIX_SCHEMA_VERSION);
	}

	mutex_lock(&g_consumer_mutex);
	consumer = find_consumer(owner);
	if (!consumer) {
		pr_err("ioctl: unknown consumer %p\n", owner);
		ret = -EBUSY;
	} else if (cmd == PPM_IOCTL_GET_SELECT_FULL) {
		/*
		 * Read under the mutex, stored after it: a fault on the caller's
		 * memory takes mmap_lock, which mmap holds when it takes the mutex.
		 */
		u64 full = (u64)atomic64_read(&consumer->selection.full);

		// This branch unlocks and returns by itself; going on to the common exit would unlock
		// twice.
		mutex_unlock(&g_consumer_mutex);
		return get_u64(arg, full);
	} else {
		// The mutex stays held for the whole command, so the consumer cannot be removed by a
		// release meanwhile.
		ret = consumer_command(consumer, cmd, arg);
	}
	mutex_unlock(&g_consumer_mutex);
	return ret;
}
