// SPDX-License-Identifier: GPL-2.0-only
/*
 * The event recorder: turns one tracepoint hit into at most one record in one
 * consumer's ring of the current CPU. Runs in probe context with preemption
 * disabled, inside the probe's RCU read section: it never sleeps, allocates
 * nothing and takes no lock. Every event it is offered is either published or
 * counted in exactly one loss counter of the ring (after the re-entry guard).
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/compiler.h>
#include <linux/kernel.h>
#include <linux/percpu.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/smp.h>

#include "capture/arch.h"
#include "capture/recorder.h"
#include "fillers/fillers.h"
#include "module/consumer.h"
#include "module/morix.h"
#include "schema/schema.h"

#define NSEC_PER_SECOND 1000000000ull

static bool want_log(u32 flags)
{
	return g_verbose && !(flags & UF_NO_LOG);
}

/* Writes a drop enter or exit meta event; 1 when it was published. */
static int record_drop_event(struct capture_consumer *consumer, u32 type,
			     u64 ts)
{
	struct probe_data empty = { .kind = PROBE_NONE };

	return record_event_consumer(consumer, type, UF_KEEP, ts, &empty,
				     TP_INTERNAL);
}

/*
 * Settles an owed drop meta event. *pending is 1 while it is owed; the
 * message says that an earlier attempt had failed.
 */
static void settle_drop_debt(struct capture_consumer *consumer, u32 type,
			     u64 ts, u32 flags, u32 *pending)
{
	int published = record_drop_event(consumer, type, ts);

	if (published) {
		if (READ_ONCE(*pending) && want_log(flags))
			pr_err("consumer:%p drop %s event delayed insert\n",
			       consumer->owner,
			       type == PPME_DROP_E ? "enter" : "exit");
		WRITE_ONCE(*pending, 0);
	} else {
		WRITE_ONCE(*pending, 1);
	}
}

/* The loss counter of a filler that ran out of room, besides dr_buf. */
static uint64_t *buffer_full_counter(struct ring_info *info, u32 type)
{
	switch (type) {
	case PPME_CLONE_X:
	case PPME_FORK_X:
	case PPME_VFORK_X:
	case PPME_CLONE3_X:
		return &info->dr_buf_clone_fork_x;
	case PPME_EXECVE_X:
	case PPME_EXECVEAT_X:
		return &info->dr_buf_execve_x;
	case PPME_CONNECT_E:
		return &info->dr_buf_connect_e;
	case PPME_CONNECT_X:
		return &info->dr_buf_connect_x;
	case PPME_OPEN_E:
	case PPME_CREAT_E:
	case PPME_OPENAT_E:
	case PPME_OPENAT2_E:
		return &info->dr_buf_open_e;
	case PPME_OPEN_X:
	case PPME_CREAT_X:
	case PPME_OPENAT_X:
	case PPME_OPENAT2_X:
	case PPME_OPEN_BY_HANDLE_AT_X:
		return &info->dr_buf_open_x;
	case PPME_DUP_1_X:
	case PPME_RENAME_X:
	case PPME_RENAMEAT_X:
	case PPME_SYMLINK_X:
	case PPME_SYMLINKAT_X:
	case PPME_MOUNT_X:
	case PPME_MKDIR_X:
	case PPME_RMDIR_X:
	case PPME_UNLINK_X:
	case PPME_UNLINKAT_X:
	case PPME_MKDIRAT_X:
	case PPME_LINK_X:
	case PPME_LINKAT_X:
	case PPME_FCHMODAT_X:
	case PPME_CHMOD_X:
	case PPME_FCHMOD_X:
	case PPME_RENAMEAT2_X:
	case PPME_CHOWN_X:
	case PPME_LCHOWN_X:
	case PPME_FCHOWN_X:
	case PPME_FCHOWNAT_X:
	case PPME_UMOUNT_X:
	case PPME_UMOUNT2_X:
		return &info->dr_buf_dir_file_x;
	case PPME_PTRACE_X:
	case PPME_SETRESUID_X:
	case PPME_SETRESGID_X:
	case PPME_SETNS_X:
	case PPME_SETSID_X:
	case PPME_UNSHARE_X:
	case PPME_SETPGID_X:
	case PPME_SECCOMP_X:
	case PPME_CAPSET_X:
	case PPME_BPF_X:
	case PPME_KEYCTL_X:
		return &info->dr_buf_other_x;
	case PPME_CLOSE_X:
		return &info->dr_buf_close_exit;
	case PPME_PROCEXIT_E:
		return &info->dr_buf_proc_exit;
	default:
		return NULL;
	}
}

/* Sender of a delivered signal, as far as the signal information tells. */
static s32 signal_sender(u32 sig, const struct kernel_siginfo *info)
{
	if (!info)
		return 0;
	switch (sig) {
	case SIGKILL:
	case SIGCHLD:
		return info->si_pid;
	case SIGHUP:
	case SIGINT:
	case SIGQUIT:
	case SIGTERM:
	case SIGTSTP:
		return info->si_code <= 0 ? info->si_pid : 0;
	default:
		return sig >= 32 && sig <= 64 ? info->si_pid : 0;
	}
}

static filler_callback filler_for(const struct probe_data *pd, u32 type)
{
	switch (pd->kind) {
	case PROBE_EXEC:
		return MORIX_EXEC_FILLER;
	case PROBE_FORK:
		return MORIX_FORK_FILLER;
	default:
		return g_ppm_events[type].filler;
	}
}

static void log_stats(struct capture_consumer *consumer, int cpu,
		      const struct ring_info *info, u64 use)
{
	pr_info("consumer:%p CPU:%d, use:%lu%%, ev:%llu, dr_buf:%llu, dr_buf_clone_fork_x:%llu, dr_buf_execve_x:%llu, dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, dr_buf_open_e:%llu, dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, dr_buf_other_x:%llu, dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu\n",
		consumer->owner, cpu, (unsigned long)use,
		RING_INFO_COUNTER_ARGS(info));
}

/*
 * Dropping-mode filter, run before any ring is touched. Returns true when
 * the event goes on to be recorded.
 */
static bool pass_dropping_mode(struct capture_consumer *consumer, u32 type,
			       u32 flags, u64 ts, const struct probe_data *pd)
{
	u32 interval;

	if ((type == PPME_CLOSE_X || type == PPME_BIND_X) && pd->regs &&
	    arch_syscall_retval(pd->regs) < 0)
		return false;
	if (type == PPME_FCNTL_X && pd->regs) {
		u64 cmd = arch_syscall_arg(pd->regs, 1);

		/* F_DUPFD, F_SETFD and F_DUPFD_CLOEXEC change the descriptor table */
		if (cmd != 0 && cmd != 2 && cmd != 1030)
			return false;
	}
	if (flags & UF_KEEP)
		return true;
	if (flags & UF_DROP)
		return false;

	/* Each second starts with interval ns that are recorded. */
	interval = READ_ONCE(consumer->sampling_interval_ns);
	if (interval < NSEC_PER_SECOND && (ts % NSEC_PER_SECOND) >= interval) {
		if (READ_ONCE(consumer->dropping_active))
			return false;
		WRITE_ONCE(consumer->dropping_active, 1);
		settle_drop_debt(consumer, PPME_DROP_E, ts, flags,
				 &consumer->pending_drop_enter);
		return false;
	}
	if (READ_ONCE(consumer->dropping_active)) {
		WRITE_ONCE(consumer->dropping_active, 0);
		settle_drop_debt(consumer, PPME_DROP_X, ts, flags,
				 &consumer->pending_drop_exit);
	}
	return true;
}

int record_event_consumer(struct capture_consumer *consumer, u32 event_type,
			  u32 flags, u64 ts, struct probe_data *pd, u32 tp)
{
	struct filler_args args = { 0 };
	struct probe_data hotplug;
	struct ring_context *ring;
	struct ring_info *info;
	u32 head, tail, dim, free, nparams, room;
	uint64_t *counter;
	int cpu, res, published = 0;
	s64 tid;

	if (tp != TP_INTERNAL &&
	    !(READ_ONCE(consumer->tracepoint_set) & (1u << tp)))
		return 0;

	if (pd->kind == PROBE_SYSCALL) {
		if (!test_bit(pd->id, consumer->syscall_mask))
			return 0;
		if (tp == TP_SYS_EXIT && READ_ONCE(consumer->drop_failed_syscalls) &&
		    arch_syscall_retval(pd->regs) < 0)
			return 0;
		args.syscall_id = (s32)pd->id;
		args.regs = pd->regs;
		ppm_syscall_get_arguments(current, pd->regs, args.args);
		if (event_type == PPME_SENDMMSG_X || event_type == PPME_RECVMMSG_X)
			args.mmsg_index = pd->mmsg_index;
	}

	if (event_type != PPME_DROP_E && event_type != PPME_DROP_X) {
		/* Owed meta events first, one per event, enter before exit. */
		if (READ_ONCE(consumer->pending_drop_enter))
			settle_drop_debt(consumer, PPME_DROP_E, ts, flags,
					 &consumer->pending_drop_enter);
		else if (READ_ONCE(consumer->pending_drop_exit))
			settle_drop_debt(consumer, PPME_DROP_X, ts, flags,
					 &consumer->pending_drop_exit);

		if (READ_ONCE(consumer->dropping_mode) &&
		    !pass_dropping_mode(consumer, event_type, flags, ts, pd))
			return 0;
	}

	cpu = smp_processor_id();
	ring = per_cpu_ptr(consumer->rings, cpu);
	info = ring->info;
	if (unlikely(!info)) {
		/* The CPU was offline when the consumer was created. */
		WRITE_ONCE(consumer->hotplug_cpu, cpu);
		return 0;
	}

	if (unlikely(cpu == 0 && READ_ONCE(consumer->hotplug_cpu) != -1)) {
		hotplug = (struct probe_data){
			.kind = PROBE_SCHED,
			.task_a = (unsigned long)(long)READ_ONCE(consumer->hotplug_cpu),
		};
		pd = &hotplug;
		event_type = PPME_CPU_HOTPLUG_E;
		flags = UF_KEEP;
	} else if (pd->kind == PROBE_SCHED && pd->task_a &&
		   event_type != PPME_CPU_HOTPLUG_E) {
		info->cs++;
	}

	if (atomic_inc_return(&ring->reentry_guard) != 1) {
		info->pr++;
		atomic_dec(&ring->reentry_guard);
		return 0;
	}

	info->ev++;
	dim = (u32)consumer->buffer_bytes_dim;
	head = ring->head;
	tail = READ_ONCE(info->tail);
	nparams = g_event_info[event_type].nparams;
	/* tail comes from user space: a value outside the ring leaves no room. */
	free = tail < dim ? ring_free_space(head, tail, dim) : 0;
	if (free < EVENT_HEADER_LEN + 2 * nparams) {
		info->dr_buf++;
		goto stats;
	}

	tid = task_pid_nr(current);
	ring_write_header(ring->buffer, head, ts, tid, event_type, nparams);

	room = ring_record_room(head, tail, dim);
	filler_args_start(&args, consumer, ring->buffer + head + EVENT_HEADER_LEN,
			  room - EVENT_HEADER_LEN, event_type, nparams);
	args.event_count = ring->event_count;
	args.scratch_page = ring->scratch_page;
	args.dpid = (s32)tid;

	if (pd->kind != PROBE_SYSCALL) {
		args.syscall_id = -1;
		args.regs = NULL;
	}
	switch (pd->kind) {
	case PROBE_SCHED:
		args.prev_task = pd->task_a;
		args.next_task = pd->task_b;
		break;
	case PROBE_EXEC:
		args.binprm = pd->bprm;
		break;
	case PROBE_FORK:
		args.child_task = pd->child;
		tid = task_pid_nr(pd->child);
		memcpy(ring->buffer + head + offsetof(struct event_header, thread_id),
		       &tid, sizeof(tid));
		break;
	case PROBE_SIGNAL:
		args.sig = (s32)pd->sig;
		args.spid = signal_sender(pd->sig, pd->siginfo);
		break;
	default:
		break;
	}

	{
		filler_callback cb = filler_for(pd, event_type);

		if (likely(cb)) {
			res = cb(&args);
			/*
			 * The multi-message probe loops on the count the filler
			 * found; where no filler ran it keeps its own limit.
			 */
			if (pd->kind == PROBE_SYSCALL &&
			    (event_type == PPME_SENDMMSG_X ||
			     event_type == PPME_RECVMMSG_X))
				pd->mmsg_result = args.mmsg_result;
		} else {
			pr_err("corrupted filler for event type %d: NULL callback\n",
			       (int)event_type);
			res = FILL_OK;
		}
	}

	switch (res) {
	case FILL_OK:
		if (unlikely(args.curarg != args.nargs)) {
			pr_err("corrupted filler for event type %d (added %u args, should have added %u)\n",
			       (int)event_type, args.curarg, args.nargs);
			info->dr_buf++;
			goto stats;
		}
		ring->head = ring_publish(info, ring->buffer, dim, head,
					  args.data_offset + EVENT_HEADER_LEN);
		ring->event_count++;
		published = 1;
		break;
	case FILL_BUFFER_FULL:
		info->dr_buf++;
		counter = buffer_full_counter(info, event_type);
		if (counter)
			(*counter)++;
		break;
	case FILL_BAD_USER_MEMORY:
		info->dr_pf++;
		break;
	case FILL_SKIP:
		break;
	default:
		info->dr_buf++;
		break;
	}

stats:
	if (ts - ring->last_stats_time - 1 > NSEC_PER_SECOND &&
	    !(flags & UF_NO_LOG)) {
		if (g_verbose)
			log_stats(consumer, cpu, info,
				  ((u64)dim - 1 - free) * 100 / dim);
		ring->last_stats_time = ts;
	}

	atomic_dec(&ring->reentry_guard);
	return published;
}
