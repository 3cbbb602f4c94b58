/* SPDX-License-Identifier: GPL-2.0-only */
/* The probes attached to the kernel tracepoints. */
#ifndef MORIX_PROBES_H
#define MORIX_PROBES_H

#include <linux/types.h>

#include "compat/compat.h"

/* Declares callbacks whose parameters must match what each tracepoint passes, after the data
   pointer given at registration. */
struct pt_regs;
struct task_struct;
struct kernel_siginfo;
struct k_sigaction;
struct linux_binprm;

void syscall_enter_probe(void *data, struct pt_regs *regs, long id);
void syscall_exit_probe(void *data, struct pt_regs *regs, long ret);
void sched_process_exit_probe(void *data, struct task_struct *p);
/* The arguments of sched_switch differ between kernel versions, so a macro declares this one. */
MORIX_SCHED_SWITCH_PROBE(sched_switch_probe, prev, next);
void signal_deliver_probe(void *data, int sig, struct kernel_siginfo *info,
			  struct k_sigaction *ka);
void sched_proc_fork_probe(void *data, struct task_struct *parent,
			   struct task_struct *child);
/* old_pid can differ from p's pid: a non-leader thread that execs takes over the leader's. */
void sched_proc_exec_probe(void *data, struct task_struct *p, pid_t old_pid,
			   struct linux_binprm *bprm);

#endif /* MORIX_PROBES_H */
