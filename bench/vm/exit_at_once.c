// SPDX-License-Identifier: GPL-2.0-only
/*
 * The small static program that the execve row of bench/vm-syscall-cost
 * runs: no C library, no loader, one exit_group(0) at its entry point, so
 * the row's cost is the exec and the exit, not a program's start-up.
 */
void _start(void)
{
	register long x8 __asm__("x8") = 94; /* exit_group on arm64 */
	register long x0 __asm__("x0") = 0;

	__asm__ volatile("svc #0" : : "r"(x8), "r"(x0) : "memory");
	for (;;)
		;
}
