/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Kernel tracepoints. The simulated kernel has a fixed set of them, listed by
 * name (sim::remove_tracepoint takes one away for a test); tests fire them
 * with sim::fire_*, which calls every registered probe with the
 * registration's data first, then the tracepoint's arguments: on the calling
 * thread's CPU and task, with preemption disabled and inside
 * rcu_read_lock(), as the kernel calls probes.
 *
 * Registration sleeps. As in the kernel, a probe may still run for a while
 * after it is unregistered: tracepoint_synchronize_unregister() waits for
 * those calls.
 */
#ifndef MORIX_PLATFORM_LINUX_TRACEPOINT_H
#define MORIX_PLATFORM_LINUX_TRACEPOINT_H

#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/rcupdate.h>
#include <linux/srcu.h>
#include <linux/types.h>

struct tracepoint {
	const char *name;
};

#ifdef __cplusplus
extern "C" {
#endif

extern struct srcu_struct tracepoint_srcu;

/*
 * 0; -EEXIST (and a warning) when probe is registered with data already,
 * -EINVAL (and a warning) without a probe; the error of an injected failure.
 */
int tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data);
/* 0; -ENOENT (and a warning) when probe is not registered with data. */
int tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data);
/* fct(tp, priv) for every tracepoint of the kernel. */
void for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv),
				void *priv);

#ifdef __cplusplus
}
#endif

static inline void tracepoint_synchronize_unregister(void)
{
	synchronize_srcu(&tracepoint_srcu);
	synchronize_rcu();
}

/*
 * __tracepoint_NAME, and register_trace_NAME / unregister_trace_NAME that
 * take a probe of exactly the tracepoint's type: void (*)(void *data, ARGS).
 * Uses must sit inside extern "C" for C++.
 */
#define __SIM_DECLARE_TRACE(name, ...)                                        \
	extern struct tracepoint __tracepoint_##name;                        \
	static inline int register_trace_##name(                             \
		void (*probe)(void *__data, __VA_ARGS__), void *data)        \
	{                                                                    \
		return tracepoint_probe_register(&__tracepoint_##name,       \
						 (void *)probe, data);        \
	}                                                                    \
	static inline int unregister_trace_##name(                           \
		void (*probe)(void *__data, __VA_ARGS__), void *data)        \
	{                                                                    \
		return tracepoint_probe_unregister(&__tracepoint_##name,     \
						   (void *)probe, data);      \
	}

#endif /* MORIX_PLATFORM_LINUX_TRACEPOINT_H */
