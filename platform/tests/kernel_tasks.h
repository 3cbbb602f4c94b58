// SPDX-License-Identifier: GPL-2.0-only
// Task walks and lookups by id in kernel-style C, as a driver's commands do.
#pragma once

#include <linux/pid.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Thread ids as for_each_process_thread gives them, at most max; returns how
// many threads there are. Inside rcu_read_lock() unless unlocked.
int kt_walk(pid_t *ids, int max, bool unlocked);
// Processes only, as for_each_process gives them.
int kt_processes(pid_t *ids, int max);
// The id (type PIDTYPE_PID) or process id (PIDTYPE_TGID) of the thread with
// initial-namespace id tid, in the namespace it was made in; -EINVAL when
// there is no such thread.
long kt_namespace_id(pid_t tid, enum pid_type type);
// Whether pid_task finds a task of that type for initial-namespace id tid.
bool kt_has_task(pid_t tid, enum pid_type type);

// A task reference, as a driver holds the task it serves.
void kt_hold(struct task_struct *t);
void kt_drop(struct task_struct *t);

#ifdef __cplusplus
}
#endif
