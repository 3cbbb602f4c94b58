/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Lookups in the routing and name tables of either processor, for
 * consumers, which may read a capture made on the other one. Not part of
 * the module: it routes by its own processor's g_syscall_table alone.
 */
#include "uapi/morix_routing.h"
#include "uapi/morix_syscall_names.h"

struct syscall_tables {
	const struct syscall_route *routes;
	const char *const *names;
};

static const struct syscall_tables tables[] = {
	[MORIX_SYSCALLS_ARM64] = { g_syscall_table_arm64, g_syscall_names_arm64 },
	[MORIX_SYSCALLS_X86_64] = { g_syscall_table_x86_64, g_syscall_names_x86_64 },
};

static const struct syscall_tables *tables_of(enum morix_syscall_arch arch, unsigned int nr)
{
	if ((unsigned int)arch >= sizeof(tables) / sizeof(tables[0]) || nr >= SYSCALL_TABLE_SIZE)
		return (const struct syscall_tables *)0;
	return &tables[arch];
}

const struct syscall_route *syscall_route_of(enum morix_syscall_arch arch, unsigned int nr)
{
	const struct syscall_tables *t = tables_of(arch, nr);

	return t ? &t->routes[nr] : (const struct syscall_route *)0;
}

const char *syscall_name_of(enum morix_syscall_arch arch, unsigned int nr)
{
	const struct syscall_tables *t = tables_of(arch, nr);

	return t ? t->names[nr] : (const char *)0;
}
