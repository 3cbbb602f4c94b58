/* SPDX-License-Identifier: GPL-2.0-only */
/* Bounds-checked indexes that speculation cannot take past the bound. */
#ifndef MORIX_PLATFORM_LINUX_NOSPEC_H
#define MORIX_PLATFORM_LINUX_NOSPEC_H

/* index when it is below size, else 0. */
#define array_index_nospec(index, size) ((index) < (size) ? (index) : 0)

#endif /* MORIX_PLATFORM_LINUX_NOSPEC_H */
