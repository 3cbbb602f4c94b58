// SPDX-License-Identifier: GPL-2.0-only
// Helpers compiled where libc's <signal.h> came after the kernel's.
#pragma once

#include <linux/signal_types.h>

pid_t sender_with_libc_names(const kernel_siginfo *info);
void set_sender_with_libc_names(kernel_siginfo *info, pid_t pid, uid_t uid);
