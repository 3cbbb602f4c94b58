/* SPDX-License-Identifier: GPL-2.0-only */
/* Byte order of the stand-in: little-endian, as on the arm64 target. */
#ifndef MORIX_PLATFORM_ASM_BYTEORDER_H
#define MORIX_PLATFORM_ASM_BYTEORDER_H

#include <linux/types.h>

#define __LITTLE_ENDIAN_BITFIELD

#define cpu_to_be16(x) ((__be16)__builtin_bswap16((u16)(x)))
#define be16_to_cpu(x) ((u16)__builtin_bswap16((u16)(x)))
#define le32_to_cpu(x) ((u32)(x))
#define ntohs(x) be16_to_cpu(x)
#define htons(x) cpu_to_be16(x)

#endif /* MORIX_PLATFORM_ASM_BYTEORDER_H */
