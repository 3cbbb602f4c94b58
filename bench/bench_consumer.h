/* SPDX-License-Identifier: GPL-2.0-only */
#ifndef MORIX_BENCH_CONSUMER_H
#define MORIX_BENCH_CONSUMER_H

#ifdef __cplusplus
extern "C" {
#endif

struct capture_consumer;
struct ring_context;

/* Wants every tracepoint and system call; one ring per online CPU. */
struct capture_consumer *bench_consumer_create(unsigned long dim);
struct ring_context *bench_consumer_ring(struct capture_consumer *c, unsigned int cpu);
void bench_consumer_destroy(struct capture_consumer *c);

#ifdef __cplusplus
}
#endif

#endif
