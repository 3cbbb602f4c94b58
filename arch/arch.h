/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What depends on the processor, one directory per architecture: the
 * register access of a system call, 32-bit task detection (arch.h), the
 * routing table of native system-call numbers (syscall_table.c) and their
 * names (syscall_names.c).
 */
#ifndef MORIX_ARCH_H
#define MORIX_ARCH_H

#if defined(CONFIG_ARM64)
#include "arch/arm64/arch.h"
#elif defined(CONFIG_X86_64)
#include "arch/x86_64/arch.h"
#else
#error "morix supports arm64 and x86_64 only so far"
#endif

#endif /* MORIX_ARCH_H */
