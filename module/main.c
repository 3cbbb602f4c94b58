// SPDX-License-Identifier: GPL-2.0-only
/* Module entry and exit of morix, and its metadata. */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

#include "capture/morix_abi.h"

static int __init vund_init(void)
{
	pr_info("driver loading, morix " MORIX_DRIVER_VERSION "\n");
	return 0;
}

static void __exit vund_exit(void)
{
	pr_info("driver unloading\n");
}

module_init(vund_init);
module_exit(vund_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("The morix developers");
MODULE_DESCRIPTION("System activity capture into per-CPU rings mapped by user space");
MODULE_VERSION(MORIX_DRIVER_VERSION);
MODULE_INFO(build_commit, MORIX_DRIVER_VERSION);
MODULE_INFO(api_version, MORIX_API_VERSION_TEXT);
MODULE_INFO(schema_version, MORIX_SCHEMA_VERSION_TEXT);
