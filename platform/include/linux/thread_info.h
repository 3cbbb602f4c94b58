/* SPDX-License-Identifier: GPL-2.0-only */
/* Thread flags of a thread_info, and of the current task's. */
#ifndef MORIX_PLATFORM_LINUX_THREAD_INFO_H
#define MORIX_PLATFORM_LINUX_THREAD_INFO_H

#include <asm/current.h>
#include <asm/thread_info.h>
#include <linux/bitops.h>
#include <linux/types.h>

/* task_struct starts with its thread_info. */
#define current_thread_info() ((struct thread_info *)get_current())

static inline bool test_ti_thread_flag(struct thread_info *ti, int flag)
{
	return test_bit(flag, &ti->flags);
}

static inline void set_ti_thread_flag(struct thread_info *ti, int flag)
{
	set_bit(flag, &ti->flags);
}

static inline void clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	clear_bit(flag, &ti->flags);
}

#define test_thread_flag(flag) test_ti_thread_flag(current_thread_info(), flag)
#define set_thread_flag(flag) set_ti_thread_flag(current_thread_info(), flag)

#endif /* MORIX_PLATFORM_LINUX_THREAD_INFO_H */
