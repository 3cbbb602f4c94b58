// SPDX-License-Identifier: GPL-2.0-only
/*
 * Where the C library reaches the kernel by different calls on the two
 * processors, which call a guest test meets: one row per processor, and the
 * row of the processor the program is built for (the library's build
 * processor, as the module's is the same machine's).
 */
#ifndef GUEST_SUPPORT_NATIVE_H
#define GUEST_SUPPORT_NATIVE_H

#include <cstdint>

#include "lib/arch.h"
#include "schema/schema.h"

namespace gt {

struct NativeCalls {
	morix::Arch arch;
	// vfork(): arm64 has no vfork call, its C library makes clone with
	// CLONE_VM | CLONE_VFORK; x86_64's makes vfork, whose flags are 0.
	unsigned vfork_nr;
	uint16_t vfork_exit;
	bool vfork_flags_shown;
};

inline constexpr NativeCalls kNativeCalls[] = {
	{ MORIX_SYSCALLS_ARM64, 220 /* clone */, PPME_CLONE_X, true },
	{ MORIX_SYSCALLS_X86_64, 58 /* vfork */, PPME_VFORK_X, false },
};

constexpr const NativeCalls &Native()
{
	for (const NativeCalls &n : kNativeCalls)
		if (n.arch == morix::kBuildArch)
			return n;
	return kNativeCalls[0];
}

} // namespace gt

#endif
