/* SPDX-License-Identifier: GPL-2.0-only */
/* Rate limits of log lines. Not simulated: every line is kept for the tests. */
#ifndef MORIX_PLATFORM_LINUX_RATELIMIT_H
#define MORIX_PLATFORM_LINUX_RATELIMIT_H

#ifndef HZ
#define HZ 100
#endif

struct ratelimit_state {
	int interval;
	int burst;
};

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = { (interval_init), (burst_init) }

static inline int __ratelimit(struct ratelimit_state *rs)
{
	(void)rs;
	return 1;
}

#endif /* MORIX_PLATFORM_LINUX_RATELIMIT_H */
