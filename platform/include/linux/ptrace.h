/* SPDX-License-Identifier: GPL-2.0-only */
/* A task's saved user registers. */
#ifndef MORIX_PLATFORM_LINUX_PTRACE_H
#define MORIX_PLATFORM_LINUX_PTRACE_H

#include <asm/current.h>
#include <asm/ptrace.h>

struct task_struct;

#ifdef __cplusplus
extern "C" {
#endif

/* The frame the task entered the kernel with: its sim::Task::regs. */
struct pt_regs *task_pt_regs(struct task_struct *task);

#ifdef __cplusplus
}
#endif

#define current_pt_regs() task_pt_regs(get_current())

#endif /* MORIX_PLATFORM_LINUX_PTRACE_H */
