/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Page protections. The bits are the simulated kernel's own (they happen
 * to be the host's PROT_* values): a user mapping made by remap_pfn_range
 * gets them, limited to what its vma allows.
 */
#ifndef MORIX_PLATFORM_ASM_PGTABLE_H
#define MORIX_PLATFORM_ASM_PGTABLE_H

#include <linux/types.h>

typedef struct {
	u64 pgprot;
} pgprot_t;

#define __SIM_PTE_READ 0x1u
#define __SIM_PTE_WRITE 0x2u
#define __SIM_PTE_EXEC 0x4u

static inline pgprot_t __pgprot(u64 bits)
{
	pgprot_t prot = { bits };

	return prot;
}

static inline u64 pgprot_val(pgprot_t prot)
{
	return prot.pgprot;
}

#define PAGE_NONE __pgprot(0)
#define PAGE_READONLY __pgprot(__SIM_PTE_READ)
#define PAGE_SHARED __pgprot(__SIM_PTE_READ | __SIM_PTE_WRITE)

#endif /* MORIX_PLATFORM_ASM_PGTABLE_H */
