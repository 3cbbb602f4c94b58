/* SPDX-License-Identifier: GPL-2.0-only */
/* Module-wide state and the operations of devices, consumers and rings. */
#ifndef MORIX_MODULE_H
#define MORIX_MODULE_H

#include <linux/atomic.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/percpu.h>
#include <linux/types.h>

#include "uapi/morix_abi.h"

struct capture_consumer;
struct ring_context;
struct file;
struct inode;
struct task_struct;
struct tracepoint;
struct vm_area_struct;

#ifdef __cplusplus
extern "C" {
#endif

/* Module parameters; verbose is the capture path's g_verbose. */
extern unsigned int g_max_consumers;
extern unsigned long g_buffer_bytes_dim;

/* Serialises every change of g_consumer_list and the attachment bookkeeping. */
extern struct mutex g_consumer_mutex;
/* Set under g_consumer_mutex once load has finished: until then opens fail. */
extern bool g_devices_ready;

/* Tracepoint attachment. */
extern const char *const tracepoint_names[TP_NUM_NAMED];
extern struct tracepoint *g_tp[TP_NUM_NAMED];
extern void *g_tp_probe[TP_NUM_NAMED];
extern u32 g_tracepoints_attached;
extern u32 g_tracepoints_refs[TP_NUM_NAMED];
extern u32 g_tracepoints_stuck;

/*
 * Moves the consumer to the requested tracepoint set, attaching and
 * detaching probes as their first and last users come and go. 0, or the
 * error of a registration the kernel refused: that tracepoint and the ones
 * above it are then left as they were, in the consumer's set too.
 */
int set_consumer_tracepoints(struct capture_consumer *consumer, u32 requested);

/* Consumers. */
struct capture_consumer *find_consumer(struct task_struct *owner);
void check_remove_consumer(struct capture_consumer *consumer, bool unlink);

/* File operations of the devices. */
int ppm_open(struct inode *inode, struct file *filp);
int ppm_release(struct inode *inode, struct file *filp);
int ppm_mmap(struct file *filp, struct vm_area_struct *vma);
long ppm_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
extern const struct file_operations g_ppm_fops;

#ifdef __cplusplus
}
#endif

#endif /* MORIX_MODULE_H */
