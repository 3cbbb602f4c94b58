/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Benchmark builds only (bench/vm-syscall-cost --variant NAME=-DMORIX_BENCH_STOP=n):
 * the capture path of a system-call exit ends after stage n, so that the
 * instructions of each stage can be told apart in one boot. Stages:
 *  -1  the exit probe returns at once: what the kernel spends to call it
 *   1  the exit probe has counted the hit
 *   2  ... has routed the call and read the clock, and offers nothing
 *   3  the recorder has run its interest filters
 *   4  ... owed events, dropping mode and the CPU's ring
 *   5  ... the re-entry guard, taken and released
 *   6  ... room, header and working record, without the filler
 *   7  ... the filler, without publishing
 * MORIX_BENCH_CLOCK=0 with stage 2 leaves out the clock read, to tell the
 * clock's share. In every other build MORIX_BENCH_STOP is 0 and the tests
 * fold away.
 */
#ifndef MORIX_CAPTURE_BENCH_STOP_H
#define MORIX_CAPTURE_BENCH_STOP_H

#ifndef MORIX_BENCH_STOP
#define MORIX_BENCH_STOP 0
#endif

#define BENCH_STOP_AFTER(stage) (MORIX_BENCH_STOP == (stage))
#define BENCH_STOP_AT_ENTRY (MORIX_BENCH_STOP == -1)
#ifndef MORIX_BENCH_CLOCK
#define MORIX_BENCH_CLOCK 1
#endif

#endif /* MORIX_CAPTURE_BENCH_STOP_H */
