/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Module entry points and metadata. module_init/module_exit define
 * sim_init_module()/sim_cleanup_module(), which sim::load_module() and
 * sim::unload_module() call (tests may call them directly too). MODULE_*
 * strings go to the morix_modinfo section, read back with sim::modinfo().
 */
#ifndef MORIX_PLATFORM_LINUX_MODULE_H
#define MORIX_PLATFORM_LINUX_MODULE_H

#include <linux/compiler.h>
#include <linux/init.h>
#include <linux/types.h>

struct module {
	const char *name;
};

#ifdef __cplusplus
extern "C" {
#endif

extern struct module sim_this_module;
int sim_init_module(void);
void sim_cleanup_module(void);

/*
 * References that keep a module from unloading: an open file of a driver
 * holds one on its fops->owner. try_module_get(NULL) succeeds.
 */
bool try_module_get(struct module *mod);
void __module_get(struct module *mod);
void module_put(struct module *mod);
int module_refcount(struct module *mod);

#ifdef __cplusplus
}
#endif

#define THIS_MODULE (&sim_this_module)

/* The trailing declaration takes the semicolon that follows the macro. */
#define module_init(fn)                      \
	int sim_init_module(void)            \
	{                                    \
		return fn();                 \
	}                                    \
	extern int sim_init_module(void)
#define module_exit(fn)                      \
	void sim_cleanup_module(void)        \
	{                                    \
		fn();                        \
	}                                    \
	extern void sim_cleanup_module(void)

#define MODULE_INFO(tag, info)                                              \
	static const char *const __UNIQUE_ID(modinfo)                       \
		__attribute__((__used__, __section__("morix_modinfo"),      \
			       __aligned__(sizeof(void *)))) = #tag "=" info
#define MODULE_LICENSE(_text) MODULE_INFO(license, _text)
#define MODULE_AUTHOR(_text) MODULE_INFO(author, _text)
#define MODULE_DESCRIPTION(_text) MODULE_INFO(description, _text)
#define MODULE_VERSION(_text) MODULE_INFO(version, _text)

#endif /* MORIX_PLATFORM_LINUX_MODULE_H */
