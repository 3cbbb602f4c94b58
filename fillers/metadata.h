/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Facts about a process or a file that several fillers need: the overlay
 * layer of a file, the control groups of the current task as text, argument
 * and environment arrays gathered from user memory, the controlling
 * terminal, the program file of an address space, the credentials and
 * capabilities of the current task, and the conversion of clone flags.
 * They run in probe context, write text only into the buffer they are given
 * (the ring's scratch page) and append no parameter themselves.
 */
#ifndef MORIX_FILLERS_METADATA_H
#define MORIX_FILLERS_METADATA_H

#include <linux/types.h>

#include "fillers/filler.h"

struct file;
struct mm_struct;

/* Bytes of the scratch page the text helpers fill at most. */
#define PPM_SCRATCH_SIZE 4096u

/* ppm_get_overlay_layer */
enum ppm_overlay_layer {
	PPM_OVERLAY_NONE = 0,   /* not on an overlay */
	PPM_OVERLAY_UPPER = 1,  /* the file has an upper-layer copy */
	PPM_OVERLAY_LOWER = 2,  /* only in a lower layer */
};

int ppm_get_overlay_layer(struct file *file);

/*
 * Writes "name=path" and a NUL at buf, the path of the current task's group
 * in controller id (a kernel cgroup_subsys_id, negative when the kernel has
 * no such controller), "NA" when the path cannot be built. 0 when written,
 * *available then lowered by the entry's size; 1 when nothing was written
 * (no state or group for the controller, or no room).
 */
int append_cgroup(const char *name, int id, char *buf, int *available);

/*
 * The current task's control groups as one run of "name=path" entries, in
 * the fixed controller order, into buf (PPM_SCRATCH_SIZE bytes); stops at
 * the first controller without an entry. Returns the bytes written.
 */
u32 ppm_cgroups_text(char *buf);

/*
 * The strings of a NULL-terminated user array of string pointers (execve's
 * argv or envp) at user address argv, one after the other, each with its
 * NUL, into buf (PPM_SCRATCH_SIZE bytes), cut to fit with a NUL last. The
 * strings end at the first pointer or string that cannot be read. Returns
 * the bytes written: 0 (buf holds one NUL) when there are none.
 */
u32 accumulate_argv_or_env(u64 argv, char *buf);

/* The current task's controlling terminal in the user-space encoding, or 0. */
u32 ppm_get_tty(void);

/*
 * The program file of mm with a reference taken (the caller drops it with
 * fput), or NULL: also when the file is being released.
 */
struct file *ppm_get_mm_exe_file(struct mm_struct *mm);

/* execve_flags */
#define PPM_EXE_WRITABLE 0x1u
#define PPM_EXE_UPPER_LAYER 0x2u
#define PPM_EXE_FROM_MEMFD 0x4u
#define PPM_EXE_LOWER_LAYER 0x8u

/*
 * The execve_flags of a program file: from a memfd, writable by the current
 * task, on an overlay's upper or lower layer. 0 without an inode.
 */
u32 ppm_exe_file_flags(struct file *file);

/* ---- credentials --------------------------------------------------------- */

/* Capabilities 0 to 37: what the sets carry. */
#define PPM_CAP_MASK ((1ull << 38) - 1)

struct ppm_caps {
	u64 inheritable;
	u64 permitted;
	u64 effective;
};

/* The current task's capability sets, each masked to PPM_CAP_MASK. */
void ppm_current_caps(struct ppm_caps *caps);
/* The current task's effective ids in its credentials' user namespace, the overflow id when unmapped. */
u32 ppm_current_euid(void);
u32 ppm_current_egid(void);

/* ---- clone flags ----------------------------------------------------------- */

/* The bits of clone_flags that no kernel flag maps to. */
#define PPM_CL_CHILD_IN_PIDNS 0x20000000u

#define PPM_CLONE_FLAG_MAPS 22
extern const struct flag_map g_clone_flag_map[PPM_CLONE_FLAG_MAPS];

/* Kernel clone flags (their low 32 bits) as clone_flags; other bits dropped. */
static inline u32 ppm_clone_flags(u64 kernel_flags)
{
	return map_flags((u32)kernel_flags, g_clone_flag_map, PPM_CLONE_FLAG_MAPS);
}

#endif /* MORIX_FILLERS_METADATA_H */
