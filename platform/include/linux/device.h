/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Device classes and devices. Creating a device of a class with a device
 * number makes a device node, as devtmpfs would: named as the device (or as
 * the class's devnode callback says), with the mode devnode sets (0600 when
 * it sets none). Tests list the nodes with sim::device_nodes().
 *
 * `class` is a C++ keyword: in C++ the structure is struct sim_class.
 */
#ifndef MORIX_PLATFORM_LINUX_DEVICE_H
#define MORIX_PLATFORM_LINUX_DEVICE_H

#include <linux/compiler.h>
#include <linux/err.h>
#include <linux/kdev_t.h>
#include <linux/module.h>
#include <linux/types.h>

#ifdef __cplusplus
#define __morix_class sim_class
#else
#define __morix_class class
#endif

struct device {
	struct device *parent;
	dev_t devt;
	void *driver_data;
};

struct __morix_class {
	const char *name;
	struct module *owner;
	/*
	 * The node's name, kmalloc'd (freed by the caller), or NULL for the
	 * device's name; *mode may be set to the node's permissions.
	 */
	char *(*devnode)(struct device *dev, umode_t *mode);
};

#ifdef __cplusplus
extern "C" {
#endif

/* ERR_PTR(-EEXIST) when a class of that name exists; an injected error. */
struct __morix_class *__must_check class_create(struct module *owner,
						const char *name);
/* NULL and error pointers are ignored; devices left in the class splat. */
void class_destroy(struct __morix_class *cls);

/*
 * A device of cls named by fmt. ERR_PTR(-ENODEV) without a class,
 * ERR_PTR(-EEXIST) when the class has a device of that name; an injected
 * error.
 */
__printf(5, 6) struct device *
device_create(struct __morix_class *cls, struct device *parent, dev_t devt,
	      void *drvdata, const char *fmt, ...);
/* Removes the first device of cls with devt, if there is one. */
void device_destroy(struct __morix_class *cls, dev_t devt);

#ifdef __cplusplus
}
#endif

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

#endif /* MORIX_PLATFORM_LINUX_DEVICE_H */
