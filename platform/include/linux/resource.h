/* SPDX-License-Identifier: GPL-2.0-only */
/* Resource limits. */
#ifndef MORIX_PLATFORM_LINUX_RESOURCE_H
#define MORIX_PLATFORM_LINUX_RESOURCE_H

/* Describes the per-process limits in signal_struct's rlim array, from which task_rlimit reads
   rlim_cur. */
#define RLIMIT_NOFILE 7
/* Sizes that array, so indexes stay below it. */
#define RLIM_NLIMITS 16

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

#endif /* MORIX_PLATFORM_LINUX_RESOURCE_H */
