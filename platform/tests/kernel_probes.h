// SPDX-License-Identifier: GPL-2.0-only
// Tracepoint probes, SRCU and static per-CPU variables in kernel-style C.
#pragma once

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum kp_tracepoint {
	KP_SYS_ENTER,
	KP_SYS_EXIT,
	KP_SCHED_SWITCH,
	KP_SCHED_PROCESS_EXIT,
	KP_SIGNAL_DELIVER,
	KP_SCHED_PROCESS_FORK,
	KP_SCHED_PROCESS_EXEC,
	KP_NR
};

// What the last probe call saw.
struct kp_hit {
	int tp;       // KP_*
	void *data;
	u64 args[5];  // the tracepoint's arguments, in order
	int preempt;  // preempt_count()
	bool rcu;     // inside rcu_read_lock()
	int cpu;
	pid_t current_pid;
	// sys_enter and sys_exit: the frame they were given
	u64 x[6];
	u64 orig_x0;
	s32 syscallno;
};

extern struct kp_hit kp_last;
extern int kp_calls;
// Called by every probe when set, after it has recorded the hit.
extern void (*kp_hook)(void);

// Through the typed register_trace_NAME helpers.
int kp_register(enum kp_tracepoint tp, void *data);
int kp_unregister(enum kp_tracepoint tp, void *data);
// Through tracepoint_probe_register and the tracepoint for_each_kernel_tracepoint
// found by the name; -ENOENT when it found none.
int kp_register_by_name(const char *name, void *data);
// The names for_each_kernel_tracepoint visits, each followed by a space.
void kp_tracepoint_names(char *buf, size_t len);
void kp_synchronize(void); // tracepoint_synchronize_unregister()

// A static per-CPU counter, 5 at the start.
void kp_pcpu_add(void);  // this CPU's copy, plus one
long kp_pcpu_of(unsigned int cpu);
long *kp_pcpu_ptr(unsigned int cpu);

#ifdef __cplusplus
}
#endif
