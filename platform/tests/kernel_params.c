// SPDX-License-Identifier: GPL-2.0-only
/* Module parameters of every kind the platform tests read and write. */
#include <asm/page.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "kernel_params.h"

// Declares module parameters of several types and permissions; the plain ones go through the stock
// accessors, while size has a setter of its own that checks a value before storing it.
bool kp_flag;
module_param(kp_flag, bool, 0644);
MODULE_PARM_DESC(kp_flag, "A switch");

int kp_level = -3;
module_param_named(level, kp_level, int, 0644);

unsigned int kp_count = 5;
module_param_named(count, kp_count, uint, 0444);
MODULE_PARM_DESC(count, "Set at load time only");

unsigned long kp_hidden = 9;
module_param(kp_hidden, ulong, 0);

unsigned long long kp_big;
module_param(kp_big, ullong, 0600);

unsigned long kp_size = 2 * PAGE_SIZE;

/* A power of two of at least two pages. */
static int kp_set_size(const char *val, const struct kernel_param *kp)
{
	unsigned long v;
	int err = kstrtoul(val, 0, &v);

	if (err)
		return err;
	// A power of two has one bit set, so v & (v - 1) is 0. With 4 KiB pages 8192 passes, while
	// 12288 leaves 8192 and is refused, kp_size keeping its old value.
	if (v < 2 * PAGE_SIZE || (v & (v - 1))) {
		pr_err("size %lu: not a power of two of at least two pages\n", v);
		return -EINVAL;
	}
	return param_set_ulong(val, kp);
}

static const struct kernel_param_ops kp_size_ops = {
	.set = kp_set_size,
	.get = param_get_ulong,
};

module_param_cb(size, &kp_size_ops, &kp_size, 0644);
MODULE_PARM_DESC(size, "Bytes of a buffer");
