// SPDX-License-Identifier: GPL-2.0-only
// Device numbers, cdevs, classes and devices; opening device nodes.
#include <cstring>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/module.h>

#include "kernel_chrdev.h"
#include "kernel_dev.h"
#include "sim.h"

namespace {

using Region = std::tuple<unsigned, unsigned, unsigned, std::string>;
using Node = std::tuple<std::string, dev_t, unsigned, std::string>;

// Flattens the registered regions into tuples, so that a test can compare the whole table, order
// included, with one EXPECT_EQ. The expected lists below are in order of registration, not of
// number.
std::vector<Region> regions()
{
	std::vector<Region> out;
	for (auto &r : sim::chrdev_regions())
		out.emplace_back(r.major, r.first_minor, r.count, r.name);
	return out;
}

// Does for device nodes what regions() does for number ranges: name, device number, permission
// bits and class name become one comparable tuple.
std::vector<Node> nodes()
{
	std::vector<Node> out;
	for (auto &n : sim::device_nodes())
		out.emplace_back(n.name, n.devt, n.mode, n.class_name);
	return out;
}

// Covers number ranges, device nodes and classes, but not cdevs. A cdev left added has to be
// caught by sim::problems_since() instead.
bool nothing_registered()
{
	return sim::chrdev_regions().empty() && sim::device_nodes().empty() &&
	       sim::device_classes().empty();
}

// Taking the splats empties the list, so each call sees only what was raised since the previous
// one. Splats that do not contain the needle are dropped along with the match, so two expected
// texts cannot be checked by two calls in a row.
bool splatted(const std::string &needle)
{
	bool found = false;
	for (auto &s : sim::take_splats())
		found |= s.find(needle) != std::string::npos;
	return found;
}

TEST(CharDevices, SetUpAndTornDownAsALoadDoes)
{
	// Asks for 3 devices, for which kc_setup() reserves 3 + 1 = 4 numbers; the region below
	// therefore counts 4 while only three nodes exist.
	ASSERT_EQ(kc_setup(3), 0);
	EXPECT_EQ(kc_major, 254u) << "the first dynamic major";
	EXPECT_EQ(regions(), (std::vector<Region>{{254, 0, 4, "kc"}}));
	EXPECT_EQ(sim::device_classes(), std::vector<std::string>{"kc"});
	EXPECT_EQ(nodes(), (std::vector<Node>{{"kc0", MKDEV(254, 0), 0440, "kc"},
					      {"kc/one", MKDEV(254, 1), 0440, "kc"},
					      {"kc2", MKDEV(254, 2), 0440, "kc"}}));

	// The counter is shared by all tests of the binary, so the check is on the difference, not on
	// an absolute value.
	int opens = kd_stats.opens;
	sim::OpenFile f = sim::open_node("kc/one");
	ASSERT_EQ(f.error(), 0);
	EXPECT_EQ(kd_stats.opens, opens + 1) << "through the cdev's file operations";
	EXPECT_EQ(f.inode()->i_rdev, MKDEV(254, 1));
	EXPECT_EQ(f.inode()->i_mode, S_IFCHR | 0440);
	EXPECT_EQ(f.ioctl(KD_IOC_CALLER, 0), sim::current_task().pid);
	EXPECT_EQ(module_refcount(THIS_MODULE), 1) << "an open file holds the module";
	f.release();
	EXPECT_EQ(module_refcount(THIS_MODULE), 0);

	// Minor 1 is reachable only under the name its class callback returned; the default name is
	// not kept as an alias. kc3 has a reserved number but no device, hence no node either.
	EXPECT_EQ(sim::open_node("kc1").error(), -ENOENT) << "devnode renamed it";
	EXPECT_EQ(sim::open_node("kc3").error(), -ENOENT);

	kc_teardown();
	EXPECT_TRUE(nothing_registered());
}

// Every step of the setup failing in turn: the error comes back and nothing
// stays registered or allocated (the per-test checks see to the latter).
TEST(CharDevices, EachFailedStepIsUndone)
{
	// Each arm function plants one fault just before kc_setup(3) runs, and err is what setup must
	// hand back unchanged. The numbered faults count calls from 1: "third cdev" lets minors 0 and
	// 1 succeed fully, so the unwinding has two complete pairs to remove.
	struct Case {
		const char *what;
		std::function<void()> arm;
		int err;
	} cases[] = {
		{"device numbers", [] { sim::fail_chrdev_region(-EBUSY); }, -EBUSY},
		{"class", [] { sim::fail_class_create(-ENOMEM); }, -ENOMEM},
		{"cdev array", [] { sim::fail_alloc_at(1, sim::AllocKind::kmalloc); }, -ENOMEM},
		{"first cdev", [] { sim::fail_cdev_add_at(1, -EIO); }, -EIO},
		{"third cdev", [] { sim::fail_cdev_add_at(3, -ENOMEM); }, -ENOMEM},
		{"first device", [] { sim::fail_device_create_at(1, -ENOMEM); }, -ENOMEM},
		{"third device", [] { sim::fail_device_create_at(3, -EEXIST); }, -EEXIST},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A checkpoint per case ties a leak to the step that caused it; the trace names that step.
		// problems_since() also covers the cdevs and allocations that nothing_registered() does
		// not look at.
		sim::Checkpoint cp = sim::checkpoint();
		c.arm();
		EXPECT_EQ(kc_setup(3), c.err);
		EXPECT_TRUE(nothing_registered());
		for (auto &p : sim::problems_since(cp))
			ADD_FAILURE() << p;
	}
	// The faults were one-shot.
	ASSERT_EQ(kc_setup(3), 0);
	kc_teardown();
}

TEST(CharDevices, DeviceNumbers)
{
	// The cases write the numbers they are given into a and b, which the checks after the loop and
	// the cleanup use. c belongs to the call that must fail.
	dev_t a = 0, b = 0, c = 0;
	// The calls are stored and run later in array order, and they build on each other: "a" takes
	// 254:0..1, so 254:1..4 overlaps it while 254:2 is just free. Reordering the rows changes the
	// expected results.
	struct Case {
		const char *what;
		std::function<int()> call;
		int result;
	} cases[] = {
		{"dynamic major", [&] { return alloc_chrdev_region(&a, 0, 2, "a"); }, 0},
		{"the next one down",
		 [&] {
			 // Occupies major 253 first, so the dynamic search that follows has to skip it and
			 // settle on 252.
			 EXPECT_EQ(register_chrdev_region(MKDEV(253, 0), 1, "fixed"), 0);
			 return alloc_chrdev_region(&b, 5, 1, "b");
		 },
		 0},
		{"overlapping", [] { return register_chrdev_region(MKDEV(254, 1), 4, "x"); },
		 -EBUSY},
		{"adjacent", [] { return register_chrdev_region(MKDEV(254, 2), 1, "adj"); }, 0},
		{"past the last minor", [&] { return alloc_chrdev_region(&c, MINORMASK, 2, "c"); },
		 -EINVAL},
		{"no such major", [] { return register_chrdev_region(MKDEV(512, 0), 1, "big"); },
		 -EINVAL},
		{"spanning two majors",
		 [] { return register_chrdev_region(MKDEV(200, MINORMASK), 2, "span"); }, 0},
		{"unregistering with another count does nothing",
		 [] {
			 // Region "a" has 2 numbers, so a call naming 1 does not match it; the table below
			 // still lists it whole.
			 unregister_chrdev_region(MKDEV(254, 0), 1);
			 return 0;
		 },
		 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.call(), c.result);
	}
	EXPECT_EQ(a, MKDEV(254, 0));
	EXPECT_EQ(b, MKDEV(252, 5)) << "253 is taken";
	// The request for 2 numbers from 200:MINORMASK appears as two entries of one number each,
	// because the second number is already 201:0. The refused requests leave no entry.
	EXPECT_EQ(regions(), (std::vector<Region>{{254, 0, 2, "a"},
						  {253, 0, 1, "fixed"},
						  {252, 5, 1, "b"},
						  {254, 2, 1, "adj"},
						  {200, MINORMASK, 1, "span"},
						  {201, 0, 1, "span"}}));

	// One call with the original start and count removes both halves of the range that was split
	// at the major boundary.
	unregister_chrdev_region(MKDEV(200, MINORMASK), 2);
	unregister_chrdev_region(a, 2);
	unregister_chrdev_region(b, 1);
	unregister_chrdev_region(MKDEV(253, 0), 1);
	unregister_chrdev_region(MKDEV(254, 2), 1);
	EXPECT_TRUE(regions().empty());
}

TEST(CharDevices, NodesWithoutACdevAndCdevsGone)
{
	sim_class *cls = class_create(THIS_MODULE, "plain");
	ASSERT_FALSE(IS_ERR(cls));
	// Class names are unique: a second class of the same name is refused while the first exists.
	EXPECT_EQ(PTR_ERR(class_create(THIS_MODULE, "plain")), -EEXIST);
	EXPECT_EQ(PTR_ERR(device_create(nullptr, nullptr, MKDEV(240, 0), nullptr, "x")),
		  -ENODEV);

	struct device *dev = device_create(cls, nullptr, MKDEV(240, 3), &kd_stats, "p%d", 3);
	ASSERT_FALSE(IS_ERR(dev));
	EXPECT_EQ(dev_get_drvdata(dev), &kd_stats);
	EXPECT_EQ(dev->devt, MKDEV(240, 3));
	// The number 240:2 is free; it is the name, already used by the device made from "p%d", that
	// collides.
	EXPECT_EQ(PTR_ERR(device_create(cls, nullptr, MKDEV(240, 2), nullptr, "p3")), -EEXIST);
	struct device *no_number = device_create(cls, nullptr, 0, nullptr, "virtual");
	ASSERT_FALSE(IS_ERR(no_number));
	EXPECT_EQ(nodes(), (std::vector<Node>{{"p3", MKDEV(240, 3), 0600, "plain"}}))
		<< "0600 without devnode; no node without a device number";
	// The node exists but no cdev serves its number, which gives -ENXIO rather than the -ENOENT of
	// a missing name.
	EXPECT_EQ(sim::open_node("p3").error(), -ENXIO);

	// A cdev over a range; one of a single number shadows it there.
	file_operations refusing{};
	// Fails with an error that neither a missing node nor a missing cdev gives, so -EPERM below
	// proves that the wide cdev was the one chosen.
	refusing.open = [](inode *, file *) { return -EPERM; };
	struct cdev wide, narrow;
	cdev_init(&wide, &refusing);
	cdev_init(&narrow, &kd_fops);
	// Covers 240:0 to 240:15 and so includes p3. Adding the narrow cdev at 240:3 is allowed
	// despite the overlap, and the smaller range wins until it is deleted.
	ASSERT_EQ(cdev_add(&wide, MKDEV(240, 0), 16), 0);
	EXPECT_EQ(sim::open_node("p3").error(), -EPERM);
	ASSERT_EQ(cdev_add(&narrow, MKDEV(240, 3), 1), 0);
	sim::OpenFile f = sim::open_node("p3");
	ASSERT_EQ(f.error(), 0);
	EXPECT_EQ(iminor(f.inode()), 3u);
	cdev_del(&narrow);
	EXPECT_EQ(sim::open_node("p3").error(), -EPERM);
	cdev_del(&wide);
	EXPECT_EQ(sim::open_node("p3").error(), -ENXIO);
	EXPECT_EQ(f.ioctl(KD_IOC_CALLER, 0), sim::current_task().pid)
		<< "files open already keep working";
	f.release();

	device_destroy(cls, MKDEV(240, 3));
	device_destroy(cls, MKDEV(240, 3)); // nothing left to destroy: no effect
	// Number 0 is what the "virtual" device was created with, so this removes it; otherwise
	// class_destroy() would report a device left behind.
	device_destroy(cls, 0);
	class_destroy(cls);
	// Neither a null class nor an error pointer has any effect, so an unwinding path may pass on
	// the result of a failed class_create(). The empty splat list below confirms that both are
	// silent.
	class_destroy(nullptr);
	class_destroy(static_cast<sim_class *>(ERR_PTR(-ENOMEM)));
	EXPECT_TRUE(nothing_registered());
	EXPECT_TRUE(sim::take_splats().empty());
}

TEST(CharDevices, MisuseSplats)
{
	struct cdev c;
	// Fills the structure with a non-zero pattern so that it cannot pass for one that cdev_init()
	// prepared.
	std::memset(&c, 0xa5, sizeof(c));
	EXPECT_EQ(cdev_add(&c, MKDEV(240, 0), 1), -EBUSY);
	EXPECT_TRUE(splatted("cdev_add() of a cdev that cdev_init() did not set up"));

	cdev_init(&c, &kd_fops);
	cdev_del(&c); // set up but never added: fine
	EXPECT_TRUE(sim::take_splats().empty());
	// The first cdev_del() ended the set-up state, even though the cdev was never added, so a
	// second one is misuse.
	cdev_del(&c);
	EXPECT_TRUE(splatted("cdev_del() of a cdev that is not set up"));

	cdev_init(&c, &kd_fops);
	ASSERT_EQ(cdev_add(&c, MKDEV(240, 0), 1), 0);
	// The second number is free; the refusal is about the cdev, which can be added only once at a
	// time.
	EXPECT_EQ(cdev_add(&c, MKDEV(240, 1), 1), -EBUSY);
	EXPECT_TRUE(splatted("cdev_add() of a cdev added already"));
	cdev_init(&c, &kd_fops);
	EXPECT_TRUE(splatted("cdev_init() of the added cdev of 240:0"));
	cdev_del(&c);

	sim_class *cls = class_create(THIS_MODULE, "left");
	ASSERT_FALSE(IS_ERR(device_create(cls, nullptr, MKDEV(240, 1), nullptr, "l1")));
	// Destroying a class that still has a device is reported, yet both the class and its device
	// are gone afterwards, as the last check shows.
	class_destroy(cls);
	EXPECT_TRUE(splatted("class_destroy(left) with 1 devices left in it"));
	EXPECT_TRUE(nothing_registered());
}

TEST(CharDevices, LeftoversAreReported)
{
	// Everything registered after this point and not removed must show up in problems_since(). The
	// order of the report is by kind: numbers, cdevs, classes, then devices.
	sim::Checkpoint cp = sim::checkpoint();
	dev_t dev;
	struct cdev c;
	ASSERT_EQ(alloc_chrdev_region(&dev, 0, 2, "leaky"), 0);
	sim_class *cls = class_create(THIS_MODULE, "leaky");
	cdev_init(&c, &kd_fops);
	ASSERT_EQ(cdev_add(&c, dev, 2), 0);
	ASSERT_FALSE(IS_ERR(device_create(cls, nullptr, dev, nullptr, "leaky0")));

	EXPECT_EQ(sim::problems_since(cp),
		  (std::vector<std::string>{"device numbers 254:0..1 (leaky) left registered",
					    "cdev of 254:0 (2 numbers) left added",
					    "class leaky left registered",
					    "device leaky0 (254:0) left created"}));
	// Drops all the leftovers at once, so that the same checkpoint then reports nothing and the
	// deliberate leaks do not count against this test.
	sim::reset();
	EXPECT_TRUE(nothing_registered());
	EXPECT_TRUE(sim::problems_since(cp).empty());
}

} // namespace
