// SPDX-License-Identifier: GPL-2.0-only
/*
 * Device numbers, character devices, classes, devices and their nodes.
 *
 * These are the kernel's own objects, kept in host memory: they neither
 * count as allocations nor fail with the allocation faults; each kind has
 * its own fault injection. A destroyed class or device is freed at once, so
 * a driver that keeps using it is caught by the address sanitizer.
 */
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>

#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/slab.h>

#include "sim_internal.h"

namespace sim {
namespace {

// cdev::sim_state; anything else is memory cdev_init never saw.
constexpr int cdev_initialised = 0x1cde7;
// Set while the cdev is in the registry. cdev_del() writes 0 instead, so the same memory needs
// cdev_init() before it can be added again.
constexpr int cdev_added = 0x2cde7;

constexpr unsigned major_max = 512; // majors are below this

// A range within a single major; register_chrdev_region() splits wider requests into several of
// these.
struct Region {
	unsigned major, first, count;
	std::string name;
	uint64_t seq;
};

// Keeps its own copy of the range, so devices_after() can describe the entry without reading the
// driver's cdev.
struct CdevEntry {
	cdev *c;
	dev_t dev;
	unsigned count;
	uint64_t seq;
};

// The driver holds a pointer to the sim_class base, whose name points into name_text.
struct ClassState : sim_class {
	std::string name_text;
	uint64_t seq = 0;
};

struct DeviceState : device {
	std::string name;
	std::string node; // empty: no node (no device number)
	unsigned mode = 0;
	ClassState *cls = nullptr;
	uint64_t seq = 0;
};

// The whole registry behind one lock. The error fields and countdowns hold armed faults, with zero
// meaning none; the regions, cdevs, classes and devices carry numbers from the shared registration
// counter.
struct Devices {
	std::mutex lock;
	std::vector<Region> regions;
	std::vector<CdevEntry> cdevs;
	std::vector<std::unique_ptr<ClassState>> classes;
	std::vector<std::unique_ptr<DeviceState>> devices;
	int region_err = 0;
	int class_err = 0;
	unsigned cdev_countdown = 0;
	int cdev_err = 0;
	unsigned device_countdown = 0;
	int device_err = 0;
	std::function<void(const DeviceNode &)> on_created;
};

Devices &devices()
{
	// Never deleted, so driver or test code running at process exit can still use it.
	static Devices *d = new Devices;
	return *d;
}

// Takes an armed one-shot error; under the lock.
int take(int &err)
{
	return std::exchange(err, 0);
}

// Counts calls down to the one that fails: armed with 3, the first two return 0, the third returns
// err, and later ones return 0 because the countdown stays at zero.
int take_at(unsigned &countdown, int err)
{
	return countdown && --countdown == 0 ? err : 0;
}

bool major_used(const Devices &d, unsigned major)
{
	return std::any_of(d.regions.begin(), d.regions.end(),
			   [&](const Region &r) { return r.major == major; });
}

// Under the lock.
int add_region(Devices &d, unsigned major, unsigned first, unsigned count,
	       const char *name, unsigned *picked)
{
	// Subtracting from the limit avoids the overflow that first + count could have. The last
	// minor, 1048575, leaves room for a count of exactly 1.
	if (major >= major_max || count == 0 || first > MINORMASK ||
	    count > MINORMASK + 1 - first)
		return -EINVAL;
	// Major 0 asks for a free one, searched downwards from 254 to 234 and then from 511 to 384. If
	// 254 has any region, 253 is tried next; one region is enough to make a major count as used.
	if (major == 0) {
		for (unsigned m = 254; m >= 234 && !major; m--)
			if (!major_used(d, m))
				major = m;
		for (unsigned m = 511; m >= 384 && !major; m--)
			if (!major_used(d, m))
				major = m;
		if (!major)
			return -EBUSY;
	}
	// Both ranges are half open. Against an existing 0..3, a request from minor 4 passes since 4 <
	// 4 is false, while one from minor 3 gives -EBUSY.
	for (const Region &r : d.regions)
		if (r.major == major && first < r.first + r.count && r.first < first + count)
			return -EBUSY;
	d.regions.push_back({major, first, count, name ? name : "", detail::next_kernel_seq()});
	if (picked)
		*picked = major;
	return 0;
}

void remove_region(Devices &d, unsigned major, unsigned first, unsigned count)
{
	// Only an exact match of major, start and count is removed; a part of a region, or an unknown
	// one, changes nothing.
	auto it = std::find_if(d.regions.begin(), d.regions.end(), [&](const Region &r) {
		return r.major == major && r.first == first && r.count == count;
	});
	if (it != d.regions.end())
		d.regions.erase(it);
}

// Compares addresses without reading through cls, so a pointer to a class already destroyed can be
// looked up.
ClassState *find_class(Devices &d, const sim_class *cls)
{
	for (auto &c : d.classes)
		if (c.get() == cls)
			return c.get();
	return nullptr;
}

// The cdev that opening devt reaches: the smallest range, then the latest.
const CdevEntry *cdev_for(const Devices &d, dev_t devt)
{
	const CdevEntry *best = nullptr;
	// Testing devt >= e.dev first keeps the unsigned subtraction from wrapping. With 240:0
	// covering 16 numbers and 240:3 covering one, minor 3 reaches the second cdev and minor 4 the
	// first.
	for (const CdevEntry &e : d.cdevs)
		if (devt >= e.dev && devt - e.dev < e.count &&
		    (!best || e.count < best->count ||
		     (e.count == best->count && e.seq > best->seq)))
			best = &e;
	return best;
}

std::string devt_text(dev_t devt)
{
	return format("%u:%u", MAJOR(devt), MINOR(devt));
}

} // namespace

std::vector<ChrdevRegion> chrdev_regions()
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	std::vector<ChrdevRegion> out;
	for (const Region &r : d.regions)
		out.push_back({r.major, r.first, r.count, r.name});
	return out;
}

std::vector<DeviceNode> device_nodes()
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	std::vector<DeviceNode> out;
	for (const auto &dev : d.devices)
		if (!dev->node.empty())
			out.push_back({dev->node, dev->devt, dev->mode, dev->cls->name_text});
	return out;
}

std::vector<std::string> device_classes()
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	std::vector<std::string> out;
	for (const auto &c : d.classes)
		out.push_back(c->name_text);
	return out;
}

// Goes the way an open of a device node does: name to device number, number to cdev, cdev to file
// operations. The lookup runs under the lock but the open after it, so driver code reached from
// there can call registry functions that take the lock.
OpenFile open_node(std::string_view name, int flags)
{
	const file_operations *fops = nullptr;
	OpenOptions opts;
	dev_t devt = 0;
	bool found = false;
	{
		Devices &d = devices();
		std::lock_guard guard(d.lock);
		for (const auto &dev : d.devices)
			if (!dev->node.empty() && dev->node == name) {
				found = true;
				devt = dev->devt;
				opts.mode = dev->mode;
				break;
			}
		if (const CdevEntry *e = found ? cdev_for(d, devt) : nullptr)
			fops = e->c->ops;
	}
	// A missing name gives -ENOENT; a node whose number has no cdev with operations behind it
	// gives -ENXIO.
	if (!found)
		return OpenFile(-ENOENT);
	if (!fops)
		return OpenFile(-ENXIO);
	opts.flags = flags;
	opts.major = MAJOR(devt);
	return open_device(*fops, MINOR(devt), opts);
}

// Fails the next alloc_chrdev_region() or register_chrdev_region(), whichever comes first, and
// then disarms itself.
void fail_chrdev_region(int err)
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	d.region_err = err;
}

void fail_class_create(int err)
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	d.class_err = err;
}

// k counts from 1, so 1 fails the next cdev_add() that gets past its checks; 0 disarms the fault.
void fail_cdev_add_at(unsigned k, int err)
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	d.cdev_countdown = k;
	d.cdev_err = err;
}

void fail_device_create_at(unsigned k, int err)
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	d.device_countdown = k;
	d.device_err = err;
}

void on_device_created(std::function<void(const DeviceNode &)> fn)
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	d.on_created = std::move(fn);
}

namespace detail {

void reset_devices()
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	d.regions.clear();
	d.cdevs.clear();
	d.devices.clear();
	d.classes.clear();
	d.region_err = d.class_err = 0;
	// Clearing the countdowns is enough to disarm these faults, as take_at() ignores the error
	// while its countdown is zero.
	d.cdev_countdown = d.device_countdown = 0;
	d.on_created = nullptr;
}

// Lists what was registered after the checkpoint, hence the strict comparison. Ranges are printed
// with their last minor: start 0 and count 4 appear as 0..3.
std::vector<std::string> devices_after(uint64_t seq)
{
	Devices &d = devices();
	std::lock_guard guard(d.lock);
	std::vector<std::string> out;
	for (const Region &r : d.regions)
		if (r.seq > seq)
			out.push_back(format("device numbers %u:%u..%u (%s) left registered",
					     r.major, r.first, r.first + r.count - 1,
					     r.name.c_str()));
	for (const CdevEntry &e : d.cdevs)
		if (e.seq > seq)
			out.push_back(format("cdev of %s (%u numbers) left added",
					     devt_text(e.dev).c_str(), e.count));
	for (const auto &c : d.classes)
		if (c->seq > seq)
			out.push_back("class " + c->name_text + " left registered");
	for (const auto &dev : d.devices)
		if (dev->seq > seq)
			out.push_back("device " + dev->name + " (" + devt_text(dev->devt) +
				      ") left created");
	return out;
}

} // namespace detail
} // namespace sim

using sim::detail::splat;

extern "C" {

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name)
{
	sim::Devices &d = sim::devices();
	unsigned major = 0;

	sim::detail::might_sleep_check("alloc_chrdev_region");
	std::lock_guard guard(d.lock);
	// An armed fault is used up before the arguments are checked, so it also applies to a call
	// that would have failed anyway.
	if (int err = sim::take(d.region_err))
		return err;
	int err = sim::add_region(d, 0, baseminor, count, name, &major);
	// The caller's variable is written only on success.
	if (!err)
		*dev = MKDEV(major, baseminor);
	return err;
}

int register_chrdev_region(dev_t from, unsigned int count, const char *name)
{
	sim::Devices &d = sim::devices();
	const dev_t to = from + count;

	sim::detail::might_sleep_check("register_chrdev_region");
	std::lock_guard guard(d.lock);
	if (int err = sim::take(d.region_err))
		return err;
	// A range may span majors: one region per major, all or none.
	for (dev_t n = from; n < to;) {
		// Ends the piece at the next major or at the end of the request. Four numbers from
		// 240:1048574 become two in major 240 and two from 241:0.
		dev_t next = std::min<dev_t>(MKDEV(MAJOR(n) + 1, 0), to);
		int err = sim::add_region(d, MAJOR(n), MINOR(n), unsigned(next - n), name,
					  nullptr);
		if (err) {
			// Undoes the pieces added so far by repeating the same split from the start up to the
			// one that failed, which was never added.
			for (dev_t m = from; m < n;) {
				dev_t after = std::min<dev_t>(MKDEV(MAJOR(m) + 1, 0), to);
				sim::remove_region(d, MAJOR(m), MINOR(m), unsigned(after - m));
				m = after;
			}
			return err;
		}
		n = next;
	}
	return 0;
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
	sim::Devices &d = sim::devices();
	const dev_t to = from + count;

	sim::detail::might_sleep_check("unregister_chrdev_region");
	std::lock_guard guard(d.lock);
	// Splits exactly as the registration did, because remove_region() needs each piece to match a
	// stored region. Unregistering only part of a range therefore leaves it in place.
	for (dev_t n = from; n < to;) {
		dev_t next = std::min<dev_t>(MKDEV(MAJOR(n) + 1, 0), to);
		sim::remove_region(d, MAJOR(n), MINOR(n), unsigned(next - n));
		n = next;
	}
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	sim::Devices &d = sim::devices();
	{
		std::lock_guard guard(d.lock);
		// Searches the registry instead of reading sim_state, because the memory may not be
		// initialised yet. A cdev still in use is left untouched.
		for (const sim::CdevEntry &e : d.cdevs)
			if (e.c == cdev) {
				splat(LOGLEVEL_ERR, sim::format("BUG: cdev_init() of the added cdev "
								"of %s",
								sim::devt_text(e.dev).c_str()));
				return;
			}
	}
	// Wipes the whole structure, so fields the driver wants to set itself must be filled in after
	// this call.
	std::memset(static_cast<void *>(cdev), 0, sizeof(*cdev));
	cdev->ops = fops;
	cdev->sim_state = sim::cdev_initialised;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
	sim::Devices &d = sim::devices();

	sim::detail::might_sleep_check("cdev_add");
	std::unique_lock guard(d.lock);

	// Only a cdev fresh from cdev_init() is accepted; adding it twice, or after cdev_del(),
	// returns -EBUSY.
	if (cdev->sim_state != sim::cdev_initialised) {
		guard.unlock();
		splat(LOGLEVEL_ERR, cdev->sim_state == sim::cdev_added ?
			      "BUG: cdev_add() of a cdev added already" :
			      "BUG: cdev_add() of a cdev that cdev_init() did not set up");
		return -EBUSY;
	}
	if (count == 0) {
		guard.unlock();
		splat(LOGLEVEL_ERR, "BUG: cdev_add() of no device numbers");
		return -EINVAL;
	}
	// An injected failure leaves the cdev initialised but not added, so the driver can retry or
	// clean up.
	if (int err = sim::take_at(d.cdev_countdown, d.cdev_err))
		return err;
	cdev->dev = dev;
	cdev->count = count;
	cdev->sim_state = sim::cdev_added;
	// Ranges of different cdevs may overlap; cdev_for() decides which of them an open reaches.
	d.cdevs.push_back({cdev, dev, count, sim::detail::next_kernel_seq()});
	return 0;
}

void cdev_del(struct cdev *cdev)
{
	sim::Devices &d = sim::devices();

	sim::detail::might_sleep_check("cdev_del");
	std::unique_lock guard(d.lock);
	auto it = std::find_if(d.cdevs.begin(), d.cdevs.end(),
			       [&](const sim::CdevEntry &e) { return e.c == cdev; });

	if (it != d.cdevs.end()) {
		d.cdevs.erase(it);
	} else if (cdev->sim_state != sim::cdev_initialised) {
		guard.unlock();
		splat(LOGLEVEL_ERR, "BUG: cdev_del() of a cdev that is not set up "
				    "(deleted twice?)");
		return;
	}
	// Also reached for a cdev that was initialised but never added, which a driver's error path
	// may delete without a report. The zero makes a second cdev_del() complain.
	cdev->sim_state = 0;
}

struct sim_class *class_create(struct module *owner, const char *name)
{
	sim::Devices &d = sim::devices();

	sim::detail::might_sleep_check("class_create");
	std::lock_guard guard(d.lock);
	if (int err = sim::take(d.class_err))
		return static_cast<sim_class *>(ERR_PTR(err));
	if (!name)
		return static_cast<sim_class *>(ERR_PTR(-EINVAL));
	for (const auto &c : d.classes)
		if (c->name_text == name) {
			sim::detail::log_write(LOGLEVEL_ERR, false,
					       sim::format("sysfs: cannot create duplicate "
							   "filename '/class/%s'\n", name));
			return static_cast<sim_class *>(ERR_PTR(-EEXIST));
		}
	auto c = std::make_unique<sim::ClassState>();
	c->name_text = name;
	// Points into the heap object, which stays where it is when the unique_ptr moves into the
	// vector.
	c->name = c->name_text.c_str();
	c->owner = owner;
	c->devnode = nullptr;
	c->seq = sim::detail::next_kernel_seq();
	d.classes.push_back(std::move(c));
	return d.classes.back().get();
}

void class_destroy(struct sim_class *cls)
{
	sim::Devices &d = sim::devices();
	std::string complaint;

	// Accepts the error pointer of a failed class_create(), so cleanup code can call this
	// unconditionally.
	if (IS_ERR_OR_NULL(cls))
		return;
	sim::detail::might_sleep_check("class_destroy");
	std::unique_lock guard(d.lock);
	sim::ClassState *c = sim::find_class(d, cls);
	if (!c) {
		complaint = sim::format("BUG: class_destroy(%p): not a class",
					static_cast<void *>(cls));
	} else {
		size_t left = 0;
		// Devices still in the class go first, since each holds a pointer to it; the driver's
		// pointers to them are invalid afterwards.
		std::erase_if(d.devices, [&](const auto &dev) {
			bool in = dev->cls == c;
			left += in;
			return in;
		});
		if (left)
			complaint = sim::format("BUG: class_destroy(%s) with %zu devices "
						"left in it", c->name_text.c_str(), left);
		std::erase_if(d.classes, [&](const auto &k) { return k.get() == c; });
	}
	guard.unlock();
	if (!complaint.empty())
		splat(LOGLEVEL_ERR, complaint);
}

// Builds the device outside the registry and adds it last, so a failure at any step frees it with
// nothing to undo. The lock is taken twice, with the class's devnode callback running in between
// without it.
struct device *device_create(struct sim_class *cls, struct device *parent, dev_t devt,
			     void *drvdata, const char *fmt, ...)
{
	sim::Devices &d = sim::devices();
	auto dev = std::make_unique<sim::DeviceState>();
	va_list args;

	sim::detail::might_sleep_check("device_create");
	if (IS_ERR_OR_NULL(cls))
		return static_cast<device *>(ERR_PTR(-ENODEV));
	va_start(args, fmt);
	dev->name = sim::detail::vformat(fmt, args);
	va_end(args);
	dev->parent = parent;
	dev->devt = devt;
	dev->driver_data = drvdata;
	{
		std::unique_lock guard(d.lock);
		dev->cls = sim::find_class(d, cls);
		if (!dev->cls) {
			guard.unlock();
			splat(LOGLEVEL_ERR, sim::format("BUG: device_create(%p, ...): not a class",
							static_cast<void *>(cls)));
			return static_cast<device *>(ERR_PTR(-ENODEV));
		}
		// Comes after the class lookup, so calls with an invalid class do not use up the
		// countdown.
		if (int err = sim::take_at(d.device_countdown, d.device_err))
			return static_cast<device *>(ERR_PTR(err));
	}

	// devtmpfs asks the class for the node's name and mode.
	if (MAJOR(devt)) {
		umode_t mode = 0;
		// The callback may return an allocated name, which is copied and then freed here, or null
		// to keep the device's own name.
		char *node = cls->devnode ? cls->devnode(dev.get(), &mode) : nullptr;
		dev->node = node ? node : dev->name;
		// Keeps the permission bits only, and a mode left at 0 becomes 0600.
		dev->mode = mode ? mode & 07777 : 0600;
		kfree(node);
	}

	std::unique_lock guard(d.lock);
	// Names must be unique within a class, while another class may use the same one. The device
	// number is not compared.
	for (const auto &other : d.devices)
		if (other->cls == dev->cls && other->name == dev->name) {
			sim::detail::log_write(LOGLEVEL_ERR, false,
					       sim::format("sysfs: cannot create duplicate "
							   "filename '/class/%s/%s'\n",
							   cls->name, dev->name.c_str()));
			return static_cast<device *>(ERR_PTR(-EEXIST));
		}
	dev->seq = sim::detail::next_kernel_seq();
	// Taken before the move empties dev; the object itself keeps its address.
	sim::DeviceState *made = dev.get();
	d.devices.push_back(std::move(dev));
	if (d.on_created && !made->node.empty()) {
		// As udev reacts to a new device: at once, outside the registry's
		// lock, while the driver may still be creating others.
		sim::DeviceNode node{made->node, devt, made->mode, made->cls->name_text};
		// Runs a copy, so a hook that calls on_device_created() does not destroy the function
		// being executed.
		auto hook = d.on_created;
		guard.unlock();
		hook(node);
	}
	return made;
}

void device_destroy(struct sim_class *cls, dev_t devt)
{
	sim::Devices &d = sim::devices();
	// Declared before the guard and so destroyed after it: the device is freed once the lock has
	// been released.
	std::unique_ptr<sim::DeviceState> gone;

	sim::detail::might_sleep_check("device_destroy");
	std::lock_guard guard(d.lock);
	// Matches by class and number, not by name, and removes the first hit; when nothing matches
	// the call has no effect.
	auto it = std::find_if(d.devices.begin(), d.devices.end(), [&](const auto &dev) {
		return dev->cls == cls && dev->devt == devt;
	});
	if (it != d.devices.end()) {
		gone = std::move(*it);
		d.devices.erase(it);
	}
}

} // extern "C"
