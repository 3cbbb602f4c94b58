// SPDX-License-Identifier: GPL-2.0-only
// Kernel-style C code that the platform tests drive: it uses the C-only
// parts of the headers (min, current, container_of, ...) as module code does.
#pragma once

#include <linux/compiler.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ks_counter {
	u64 hits;
	int cpu_seen;
};

struct ks_state;
struct kernel_siginfo;

// 0 when every check passes, else the line of the first that failed.
int ks_macros(void);
int ks_lists(void);

void ks_log(const u8 *bytes);
pid_t ks_current(char comm[16]);
void ks_count_hit(struct ks_counter __percpu *counters);
int ks_get_user(const u32 __user *p, u32 *out);
int ks_put_user(u32 __user *p, u32 value);
bool ks_warn_once(int cond);

// Register frame and signal layout, numbering, thread flags; as ks_macros.
int ks_arch(void);
bool ks_is_compat(void);
// Of current_pt_regs(): x0 at entry, and the system call number.
u64 ks_entry_arg0(void);
long ks_syscall_nr(void);
// info->si_pid when a task sent the signal (si_code <= 0), else -1.
pid_t ks_sender(const struct kernel_siginfo *info);
s64 ks_wall_clock_ns(void);

// Allocates a kmalloc, a vmalloc and a per-CPU block, unwinding on failure.
int ks_setup(struct ks_state **out);
void ks_teardown(struct ks_state *st);

#ifdef __cplusplus
}
#endif
