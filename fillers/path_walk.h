/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Paths of files and of control groups, built without taking a lock: in
 * probe context a PREEMPT_RT kernel's spin locks and seqlocks' lock sides
 * sleep, and the kernel's own d_path and kernfs_path_from_node take them.
 */
#ifndef MORIX_FILLERS_PATH_WALK_H
#define MORIX_FILLERS_PATH_WALK_H

#include <linux/types.h>

struct kernfs_node;
struct path;

/*
 * Steps a walk takes at most: every component costs at least one byte of a
 * page, so this bounds the mount crossings (and chains that loop).
 */
#define MORIX_PATH_STEPS 4096

/*
 * The path of a file as d_path gives it for the current task (from its
 * root; " (deleted)" after an unlinked file; the kernel's text for the
 * pipes, sockets, anonymous inodes and memory files whose names it
 * makes up), built at the end of buf: a pointer to its first byte, or
 *   ERR_PTR(-ENAMETOOLONG) when it does not fit in buflen bytes,
 *   ERR_PTR(-EAGAIN) when a rename or a change of the task's root raced
 *     the walk (the kernel would have tried again under the lock),
 *   ERR_PTR(-ELOOP) after MORIX_PATH_STEPS steps,
 *   ERR_PTR(-EFAULT) when a name could not be read,
 *   ERR_PTR(-EOPNOTSUPP) for other made-up names (their makers may lock).
 * Called inside an RCU read section, with a reference on the file.
 */
char *morix_file_path(const struct path *path, char *buf, int buflen);

/*
 * The path of kn from the root of its hierarchy ("/" for the root), as
 * kernfs_path_from_node(kn, NULL, ...) gives it: written from buf[0] with
 * a NUL, its length; buflen when it does not fit; -EAGAIN when kn or an
 * ancestor was renamed meanwhile, -ELOOP after MORIX_PATH_STEPS levels,
 * -EFAULT when a name could not be read. Inside an RCU read section, on a
 * node its control group keeps alive.
 */
int morix_kernfs_path(struct kernfs_node *kn, char *buf, int buflen);

#endif /* MORIX_FILLERS_PATH_WALK_H */
