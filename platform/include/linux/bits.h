/* SPDX-License-Identifier: GPL-2.0-only */
/* Single bits and masks. */
#ifndef MORIX_PLATFORM_LINUX_BITS_H
#define MORIX_PLATFORM_LINUX_BITS_H

#define BITS_PER_BYTE 8
#define BITS_PER_LONG (__SIZEOF_LONG__ * BITS_PER_BYTE)
#define BITS_PER_LONG_LONG (__SIZEOF_LONG_LONG__ * BITS_PER_BYTE)

#define BIT(nr) (1UL << (nr))
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
/* Bits l..h, both included. */
#define GENMASK(h, l) ((~0UL << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))

#endif /* MORIX_PLATFORM_LINUX_BITS_H */
