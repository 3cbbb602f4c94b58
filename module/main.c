// SPDX-License-Identifier: GPL-2.0-only
/* Module entry and exit of morix, its parameters and metadata. */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/cdev.h>
#include <linux/cpumask.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/kdev_t.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>
#include <linux/srcu.h>
#include <linux/string.h>
#include <linux/tracepoint.h>
#include <linux/wait.h>
#include <asm/page.h>

#include "capture/consumer.h"
#include "capture/probes.h"
#include "compat/compat.h"
#include "encode/encoder.h"
#include "fillers/sockaddr.h"
#include "module/morix.h"
#include "uapi/morix_abi.h"

#define RING_BYTES_DEFAULT (8ul << 20)

bool g_verbose;
module_param_named(verbose, g_verbose, bool, 0444);
MODULE_PARM_DESC(verbose, "Enable verbose logging");

unsigned int g_max_consumers = 5;
module_param_named(max_consumers, g_max_consumers, uint, 0444);
MODULE_PARM_DESC(max_consumers,
		 "Maximum number of consumers that can simultaneously open the devices");

unsigned long g_buffer_bytes_dim = RING_BYTES_DEFAULT;

/*
 * The largest ring: head and tail are 32-bit offsets, and a record may run
 * 8191 bytes past the end.
 */
#define RING_BYTES_MAX (1ull << 31)

/*
 * A ring size must be a power of two above 8192, a multiple of a page and at
 * most RING_BYTES_MAX. The value stored is the one checked, read as decimal
 * (the standard setter would read the text again, "065536" as octal).
 */
static int set_g_buffer_bytes_dim(const char *val, const struct kernel_param *kp)
{
	unsigned long long dim;

	if (kstrtoull(val, 10, &dim)) {
		pr_err("parsing of 'g_buffer_bytes_dim' failed!\n");
		return -EINVAL;
	}
	if (dim <= 8192 || (dim & (dim - 1)) || dim % PAGE_SIZE ||
	    dim > RING_BYTES_MAX) {
		pr_err("the specified per-CPU ring buffer dimension (%lu) is not allowed! Please use a power of 2 and a multiple of the actual page_size (%lu)!\n",
		       (unsigned long)dim, PAGE_SIZE);
		return -EINVAL;
	}
	WRITE_ONCE(*(unsigned long *)kp->arg, (unsigned long)dim);
	return 0;
}

static const struct kernel_param_ops g_buffer_bytes_dim_ops = {
	.set = set_g_buffer_bytes_dim,
	.get = param_get_ulong,
};

module_param_cb(g_buffer_bytes_dim, &g_buffer_bytes_dim_ops,
		&g_buffer_bytes_dim, 0644);
MODULE_PARM_DESC(g_buffer_bytes_dim,
		 "This is the dimension of a single per-CPU buffer in bytes. Please note: this buffer will be mapped twice in the process virtual memory, so pay attention to its size.");

const struct file_operations g_ppm_fops = {
	.owner = THIS_MODULE,
	.open = ppm_open,
	.release = ppm_release,
	.mmap = ppm_mmap,
	.unlocked_ioctl = ppm_ioctl,
};

/* One character device per possible CPU; minor N serves the ring of CPU N. */
struct ppm_device {
	dev_t dev;
	struct cdev cdev;
	wait_queue_head_t read_queue;
};

static u32 g_ppm_numdevs;
static u32 g_ppm_minors;
static u32 g_ppm_major;
static struct class *g_ppm_class;
static struct ppm_device *g_ppm_devs;

static void visit_tracepoint(struct tracepoint *tp, void *priv)
{
	unsigned int i;

	for (i = 0; i < TP_NUM_NAMED; i++) {
		if (i == TP_PAGE_FAULT_USER || i == TP_PAGE_FAULT_KERNEL)
			continue;
		if (!strcmp(tp->name, tracepoint_names[i])) {
			g_tp[i] = tp;
			return;
		}
	}
}

/* Load checks the tracepoints in this order and names the first missing. */
static const struct {
	unsigned int tp;
	const char *missing;
} g_needed_tracepoints[] = {
	{ TP_SYS_ENTER, "failed to find sys_enter tracepoint" },
	{ TP_SYS_EXIT, "failed to find sys_exit tracepoint" },
	{ TP_SCHED_PROCESS_EXIT, "failed to find sched_process_exit tracepoint" },
	{ TP_SCHED_SWITCH, "failed to find sched_switch tracepoint" },
	{ TP_SIGNAL_DELIVER, "failed to find signal_deliver tracepoint" },
	{ TP_SCHED_PROC_EXEC, "failed to find 'sched_process_exec' tracepoint" },
	{ TP_SCHED_PROC_FORK, "failed to find 'sched_process_fork' tracepoint" },
};

static char *ppm_devnode(MORIX_DEVNODE_CONST struct device *dev, umode_t *mode)
{
	if (mode)
		*mode = 0400;
	return NULL;
}

static void set_probes(void)
{
	g_tp_probe[TP_SYS_ENTER] = syscall_enter_probe;
	g_tp_probe[TP_SYS_EXIT] = syscall_exit_probe;
	g_tp_probe[TP_SCHED_PROCESS_EXIT] = sched_process_exit_probe;
	g_tp_probe[TP_SCHED_SWITCH] = sched_switch_probe;
	g_tp_probe[TP_SIGNAL_DELIVER] = signal_deliver_probe;
	g_tp_probe[TP_SCHED_PROC_FORK] = sched_proc_fork_probe;
	g_tp_probe[TP_SCHED_PROC_EXEC] = sched_proc_exec_probe;
}

static int __init morix_module_init(void)
{
	unsigned int i, cpu, done = 0;
	dev_t dev;
	int ret;

	pr_info("driver loading, morix " MORIX_DRIVER_VERSION "\n");

	memset(g_tp, 0, sizeof(g_tp));
	for_each_kernel_tracepoint(visit_tracepoint, NULL);
	for (i = 0; i < ARRAY_SIZE(g_needed_tracepoints); i++) {
		if (!g_tp[g_needed_tracepoints[i].tp]) {
			pr_err("%s\n", g_needed_tracepoints[i].missing);
			return -ENOENT;
		}
	}
	set_probes();

	/*
	 * The key of socket identities, before anything that would need
	 * undoing: the wait for the random pool may be interrupted.
	 */
	ret = sock_identity_init();
	if (ret) {
		pr_err("interrupted while waiting for the random pool\n");
		return ret;
	}

	/*
	 * Nothing is attached until a consumer asks, and no consumer exists
	 * before load has finished: the devices refuse to open until then.
	 */
	g_tracepoints_attached = 0;
	g_tracepoints_stuck = 0;
	memset(g_tracepoints_refs, 0, sizeof(g_tracepoints_refs));

	/*
	 * Minor N is the device of CPU N, named morixN. The possible-CPU map may
	 * have gaps: there is a minor for every CPU number below nr_cpu_ids and
	 * one more, and a device for the possible CPUs only.
	 */
	g_ppm_numdevs = num_possible_cpus();
	g_ppm_minors = nr_cpu_ids + 1;
	ret = alloc_chrdev_region(&dev, 0, g_ppm_minors, MORIX_DEVICE_NAME);
	if (ret < 0) {
		pr_err("could not allocate major number for %s\n", MORIX_DEVICE_NAME);
		return -ENOMEM;
	}
	g_ppm_major = MAJOR(dev);

	g_ppm_class = morix_class_create(MORIX_DEVICE_NAME);
	if (IS_ERR(g_ppm_class)) {
		pr_err("can't allocate device class\n");
		ret = -EFAULT;
		goto err_class;
	}
	g_ppm_class->devnode = ppm_devnode;

	g_ppm_devs = kmalloc_array(g_ppm_numdevs, sizeof(*g_ppm_devs), GFP_KERNEL);
	if (!g_ppm_devs) {
		pr_err("can't allocate devices\n");
		ret = -ENOMEM;
		goto err_devs;
	}

	done = 0;
	for_each_possible_cpu(cpu) {
		struct ppm_device *pdev = &g_ppm_devs[done];
		struct device *node;

		cdev_init(&pdev->cdev, &g_ppm_fops);
		pdev->dev = MKDEV(g_ppm_major, cpu);
		if (cdev_add(&pdev->cdev, pdev->dev, 1) < 0) {
			pr_err("could not allocate chrdev for %s\n", MORIX_DEVICE_NAME);
			ret = -EFAULT;
			goto err_nodes;
		}
		node = device_create(g_ppm_class, NULL, pdev->dev, NULL,
				     MORIX_DEVICE_NAME "%u", cpu);
		if (IS_ERR(node)) {
			pr_err("error creating the device for  %s\n", MORIX_DEVICE_NAME);
			cdev_del(&pdev->cdev);
			ret = -EFAULT;
			goto err_nodes;
		}
		init_waitqueue_head(&pdev->read_queue);
		done++;
	}

	ret = dpi_lookahead_init();
	if (ret) {
		pr_err("initializing lookahead-based snaplen failed\n");
		ret = -EFAULT;
		goto err_nodes;
	}
	/* Opens from now on: udev may have tried the devices as they appeared. */
	mutex_lock(&g_consumer_mutex);
	g_devices_ready = true;
	mutex_unlock(&g_consumer_mutex);
	return 0;

err_nodes:
	for (i = 0; i < done; i++) {
		device_destroy(g_ppm_class, g_ppm_devs[i].dev);
		cdev_del(&g_ppm_devs[i].cdev);
	}
err_devs:
	class_destroy(g_ppm_class);
err_class:
	unregister_chrdev_region(MKDEV(g_ppm_major, 0), g_ppm_minors);
	kfree(g_ppm_devs);
	g_ppm_devs = NULL;
	return ret;
}

static void __exit morix_module_exit(void)
{
	unsigned int i;

	pr_info("driver unloading\n");

	mutex_lock(&g_consumer_mutex);
	g_devices_ready = false;
	mutex_unlock(&g_consumer_mutex);

	for (i = 0; i < g_ppm_numdevs; i++) {
		device_destroy(g_ppm_class, g_ppm_devs[i].dev);
		cdev_del(&g_ppm_devs[i].cdev);
	}
	class_destroy(g_ppm_class);
	unregister_chrdev_region(MKDEV(g_ppm_major, 0), g_ppm_minors);
	kfree(g_ppm_devs);
	g_ppm_devs = NULL;

	/* Probes that started before the last detach may still be running. */
	tracepoint_synchronize_unregister();
	/* Pages the probes' user-memory reads left for the work item. */
	ppm_release_held_pages();
}

module_init(morix_module_init);
module_exit(morix_module_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("The morix developers");
MODULE_DESCRIPTION("System activity capture into per-CPU rings mapped by user space");
MODULE_VERSION(MORIX_DRIVER_VERSION);
MODULE_INFO(build_commit, MORIX_DRIVER_VERSION);
MODULE_INFO(api_version, MORIX_API_VERSION_TEXT);
MODULE_INFO(schema_version, MORIX_SCHEMA_VERSION_TEXT);
