/* SPDX-License-Identifier: GPL-2.0-only */
/* Byte-order conversions of a little-endian CPU (arm64 as Debian builds it). */
#ifndef MORIX_PLATFORM_ASM_BYTEORDER_H
#define MORIX_PLATFORM_ASM_BYTEORDER_H

#include <linux/types.h>

#define cpu_to_be16(x) ((__be16)__builtin_bswap16((__u16)(x)))
#define be16_to_cpu(x) ((__u16)__builtin_bswap16((__u16)(x)))
#define cpu_to_be32(x) ((__be32)__builtin_bswap32((__u32)(x)))
#define be32_to_cpu(x) ((__u32)__builtin_bswap32((__u32)(x)))
#define cpu_to_le32(x) ((__le32)(__u32)(x))
#define le32_to_cpu(x) ((__u32)(x))
#define cpu_to_le16(x) ((__le16)(__u16)(x))
#define le16_to_cpu(x) ((__u16)(x))

#endif /* MORIX_PLATFORM_ASM_BYTEORDER_H */
