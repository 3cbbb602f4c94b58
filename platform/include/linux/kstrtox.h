/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Text to integers, strictly: the whole string is the number, optionally
 * followed by one newline. Base 0 picks 16 for "0x", 8 for a leading 0,
 * else 10; base 16 also takes a "0x". One '+' may lead, and for the signed
 * forms a '-'. 0, -EINVAL on anything else, -ERANGE when the value does not
 * fit; *res is only written on success.
 */
#ifndef MORIX_PLATFORM_LINUX_KSTRTOX_H
#define MORIX_PLATFORM_LINUX_KSTRTOX_H

#include <linux/compiler.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int __must_check kstrtoull(const char *s, unsigned int base,
			   unsigned long long *res);
int __must_check kstrtoll(const char *s, unsigned int base, long long *res);
int __must_check kstrtoul(const char *s, unsigned int base, unsigned long *res);
int __must_check kstrtol(const char *s, unsigned int base, long *res);
int __must_check kstrtouint(const char *s, unsigned int base, unsigned int *res);
int __must_check kstrtoint(const char *s, unsigned int base, int *res);
/* True for y, Y, t, T, 1 and "on"; false for n, N, f, F, 0 and "off". */
int __must_check kstrtobool(const char *s, bool *res);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_KSTRTOX_H */
