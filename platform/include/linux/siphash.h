/* SPDX-License-Identifier: GPL-2.0-only */
/* SipHash-2-4 keyed with 128 bits, as the kernel's lib/siphash provides it. */
#ifndef MORIX_PLATFORM_LINUX_SIPHASH_H
#define MORIX_PLATFORM_LINUX_SIPHASH_H

#include <linux/types.h>

typedef struct {
	u64 key[2];
} siphash_key_t;

#ifdef __cplusplus
extern "C" {
#endif

u64 siphash_1u64(const u64 first, const siphash_key_t *key);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_SIPHASH_H */
