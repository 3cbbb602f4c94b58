/* SPDX-License-Identifier: GPL-2.0-only */
/* The parameter encoder and the probe-safe readers of user memory. */
#ifndef MORIX_ENCODER_H
#define MORIX_ENCODER_H

#include <linux/types.h>
#include <linux/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

struct filler_args;

int val_to_ring(struct filler_args *args, u64 val, u32 len, bool from_user,
		u8 dyn_idx);
int push_empty_param(struct filler_args *args);

unsigned long ppm_copy_from_user(void *to, const void __user *from,
				 unsigned long n);
long ppm_strncpy_from_user(char *to, const char __user *from,
			   unsigned long n);

/*
 * How many bytes of a data buffer of len bytes, whose first bytes are at buf
 * (kernel memory), an event carries.
 */
u32 compute_snaplen(struct filler_args *args, const char *buf, u32 len);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_ENCODER_H */
