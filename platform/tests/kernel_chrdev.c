// SPDX-License-Identifier: GPL-2.0-only
/* Character devices of a driver, with the unwinding a load needs. */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "kernel_chrdev.h"
#include "kernel_dev.h"

unsigned int kc_major;
static unsigned int kc_devices;
static struct class *kc_class;
static struct cdev *kc_cdevs;

// Called through the class when a device's node is made. The mode is set for each minor, before
// the early return. NULL means the default name, so a failed allocation also leaves kc1 under its
// own name instead of failing the device.
static char *kc_devnode(struct device *dev, umode_t *mode)
{
	static const char name[] = "kc/one";
	char *node;

	*mode = 0440;
	if (MINOR(dev->devt) != 1)
		return NULL;
	// The name is returned in kmalloc'd memory, not as the static array, because the caller frees
	// it. sizeof includes the terminating null.
	node = kmalloc(sizeof(name), GFP_KERNEL);
	if (node)
		memcpy(node, name, sizeof(name));
	return node;
}

int kc_setup(unsigned int n)
{
	unsigned int done;
	dev_t dev;
	int ret;

	ret = alloc_chrdev_region(&dev, 0, n + 1, "kc");
	if (ret)
		return ret;
	kc_major = MAJOR(dev);
	kc_devices = n;

	kc_class = class_create(THIS_MODULE, "kc");
	if (IS_ERR(kc_class)) {
		ret = PTR_ERR(kc_class);
		goto err_class;
	}
	// Must precede the first device_create(), as nodes made earlier would miss the mode and the
	// name.
	kc_class->devnode = kc_devnode;

	kc_cdevs = kmalloc_array(n, sizeof(*kc_cdevs), GFP_KERNEL);
	if (!kc_cdevs) {
		ret = -ENOMEM;
		goto err_cdevs;
	}
	// done counts the minors that have both a cdev and a device.
	for (done = 0; done < n; done++) {
		struct device *d;

		cdev_init(&kc_cdevs[done], &kd_fops);
		ret = cdev_add(&kc_cdevs[done], MKDEV(kc_major, done), 1);
		if (ret)
			goto err_nodes;
		d = device_create(kc_class, NULL, MKDEV(kc_major, done), NULL, "kc%u",
				  done);
		if (IS_ERR(d)) {
			ret = PTR_ERR(d);
			// The loop at err_nodes starts below done, so this minor's cdev has to be removed
			// here.
			cdev_del(&kc_cdevs[done]);
			goto err_nodes;
		}
	}
	return 0;

err_nodes:
	while (done--) {
		device_destroy(kc_class, MKDEV(kc_major, done));
		cdev_del(&kc_cdevs[done]);
	}
	kfree(kc_cdevs);
err_cdevs:
	class_destroy(kc_class);
err_class:
	unregister_chrdev_region(MKDEV(kc_major, 0), n + 1);
	return ret;
}

// Call only after kc_setup() returned 0, and once for each success.
void kc_teardown(void)
{
	unsigned int i;

	for (i = 0; i < kc_devices; i++) {
		device_destroy(kc_class, MKDEV(kc_major, i));
		cdev_del(&kc_cdevs[i]);
	}
	kfree(kc_cdevs);
	class_destroy(kc_class);
	unregister_chrdev_region(MKDEV(kc_major, 0), kc_devices + 1);
}
