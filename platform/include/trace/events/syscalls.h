/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Entry to and exit from a system call. Both get the frame the task entered
 * the kernel with; sys_exit fires once the return value is in x0.
 */
#ifndef MORIX_PLATFORM_TRACE_EVENTS_SYSCALLS_H
#define MORIX_PLATFORM_TRACE_EVENTS_SYSCALLS_H

#include <asm/ptrace.h>
#include <linux/tracepoint.h>

#ifdef __cplusplus
extern "C" {
#endif

__SIM_DECLARE_TRACE(sys_enter, struct pt_regs *regs, long id)
__SIM_DECLARE_TRACE(sys_exit, struct pt_regs *regs, long ret)

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_TRACE_EVENTS_SYSCALLS_H */
