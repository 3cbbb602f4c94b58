/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Character devices: once added, opening any of the device numbers
 * [dev, dev + count) reaches ops (sim::open_node opens a device node so).
 * Where ranges overlap, the smallest range wins, then the latest added.
 * Deleting a cdev leaves files already open working.
 */
#ifndef MORIX_PLATFORM_LINUX_CDEV_H
#define MORIX_PLATFORM_LINUX_CDEV_H

#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/types.h>

struct module;

struct cdev {
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
	int sim_state; /* the simulated kernel's: initialised, added */
};

#ifdef __cplusplus
extern "C" {
#endif

void cdev_init(struct cdev *cdev, const struct file_operations *fops);
/*
 * 0; -EBUSY (and a splat) when cdev is added already or cdev_init never set
 * it up, -EINVAL (and a splat) for no numbers; an injected error.
 */
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
/* Of a cdev that is initialised (and maybe added); anything else splats. */
void cdev_del(struct cdev *cdev);

#ifdef __cplusplus
}
#endif

#endif /* MORIX_PLATFORM_LINUX_CDEV_H */
