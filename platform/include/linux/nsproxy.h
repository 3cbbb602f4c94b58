/* SPDX-License-Identifier: GPL-2.0-only */
/* A task's namespaces: here only the pid namespace its children get. */
#ifndef MORIX_PLATFORM_LINUX_NSPROXY_H
#define MORIX_PLATFORM_LINUX_NSPROXY_H

struct pid_namespace;

struct nsproxy {
	struct pid_namespace *pid_ns_for_children;
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct nsproxy init_nsproxy;
#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_NSPROXY_H */
