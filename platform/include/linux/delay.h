/* SPDX-License-Identifier: GPL-2.0-only */
/* Sleeping delays: a real sleep of the calling thread. */
#ifndef MORIX_PLATFORM_LINUX_DELAY_H
#define MORIX_PLATFORM_LINUX_DELAY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sleeps min microseconds (splats where sleeping is not allowed). */
void usleep_range(unsigned long min, unsigned long max);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_DELAY_H */
