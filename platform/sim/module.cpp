// SPDX-License-Identifier: GPL-2.0-only
// Loading and unloading the module, and the references that keep it loaded.
#include <map>
#include <stdexcept>

#include <linux/module.h>

#include "sim_internal.h"

// Defined by module_init / module_exit, when the program has a module.
extern "C" int sim_init_module(void) __attribute__((weak));
// Weak, so a program without a module still links; the address is then null and is tested before
// the call.
extern "C" void sim_cleanup_module(void) __attribute__((weak));

namespace sim {
namespace {

// Tracks whether the module is loaded and how many references each module has. load_module() sets
// parameters, runs the init function and only then marks the module loaded; unload_module()
// refuses while references remain. The lock is let go around init and exit, since module code may
// take or drop references, which needs the same lock.
struct ModuleState {
	std::mutex lock;
	bool loaded = false;
	uint64_t seq = 0;
	std::map<const module *, unsigned> refs;
};

ModuleState &state()
{
	static ModuleState *m = new ModuleState; // files may outlive main
	return *m;
}

void log_line(int level, const std::string &text)
{
	detail::log_write(level, false, text + "\n");
}

} // namespace

int load_module(const ModuleArgs &args)
{
	ModuleState &m = state();
	const char *name = THIS_MODULE->name;

	if (!sim_init_module)
		throw std::logic_error("load_module: the program has no module_init (is "
				       "the object defining it linked in? a library "
				       "member is only when something uses it)");
	{
		std::lock_guard guard(m.lock);
		if (m.loaded)
			return -EEXIST;
	}
	detail::might_sleep_check("load_module");

	// A fresh copy of the module: its parameters start at their defaults.
	detail::restore_module_params();
	// An unknown name is only warned about, while a bad value for a known one ends the load before
	// init has run.
	for (const auto &[param, value] : args) {
		int err = set_module_param_at_load(param, value);
		if (err == -ENOENT) {
			log_line(LOGLEVEL_WARNING, format("%s: unknown parameter '%s' ignored",
							  name, param.c_str()));
		} else if (err) {
			log_line(LOGLEVEL_ERR, format("%s: `%s' invalid for parameter `%s'",
						      name, value.c_str(), param.c_str()));
			return err;
		}
	}
	detail::reset_static_percpu();

	int ret = sim_init_module();
	if (ret < 0)
		return ret;
	// A positive result draws a warning but still counts as loaded, as in the kernel.
	if (ret > 0)
		log_line(LOGLEVEL_WARNING,
			 format("%s: 'init' suspiciously returned %d, it should follow "
				"0/-E convention", name, ret));
	std::lock_guard guard(m.lock);
	m.loaded = true;
	m.seq = detail::next_kernel_seq();
	return 0;
}

int unload_module()
{
	ModuleState &m = state();
	{
		std::lock_guard guard(m.lock);
		if (!m.loaded)
			return -ENOENT;
		// module_put() leaves entries with a count of 0 behind, so finding one does not mean the
		// module is in use. A module without an exit function cannot be unloaded either.
		auto it = m.refs.find(THIS_MODULE);
		if ((it != m.refs.end() && it->second) || !sim_cleanup_module)
			return -EBUSY;
	}
	detail::might_sleep_check("unload_module");
	sim_cleanup_module();
	std::lock_guard guard(m.lock);
	m.loaded = false;
	return 0;
}

bool module_loaded()
{
	ModuleState &m = state();
	std::lock_guard guard(m.lock);
	return m.loaded;
}

namespace detail {

// Forgets the load without running the exit function; reference counts are kept.
void reset_module()
{
	ModuleState &m = state();
	std::lock_guard guard(m.lock);
	m.loaded = false;
}

std::vector<std::string> module_after(uint64_t seq)
{
	ModuleState &m = state();
	std::lock_guard guard(m.lock);
	if (m.loaded && m.seq > seq)
		return {format("module %s left loaded", THIS_MODULE->name)};
	return {};
}

} // namespace detail
} // namespace sim

extern "C" {

// Succeeds for a null module too, since file_operations of built-in code have no owner.
bool try_module_get(struct module *mod)
{
	__module_get(mod);
	return true;
}

void __module_get(struct module *mod)
{
	if (!mod)
		return;
	sim::ModuleState &m = sim::state();
	std::lock_guard guard(m.lock);
	m.refs[mod]++;
}

void module_put(struct module *mod)
{
	if (!mod)
		return;
	sim::ModuleState &m = sim::state();
	std::unique_lock guard(m.lock);
	unsigned &refs = m.refs[mod];
	// An unmatched put is reported and the count stays at 0, as an unsigned decrement would wrap
	// to a huge value and block unloading.
	if (refs == 0) {
		guard.unlock();
		sim::detail::splat(LOGLEVEL_ERR, sim::format("BUG: module_put(%s) without "
							     "a reference", mod->name));
		return;
	}
	refs--;
}

int module_refcount(struct module *mod)
{
	sim::ModuleState &m = sim::state();
	std::lock_guard guard(m.lock);
	auto it = m.refs.find(mod);
	return it == m.refs.end() ? 0 : int(it->second);
}

} // extern "C"
