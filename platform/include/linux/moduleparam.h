/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Module parameters. Each module_param* entry is a kernel_param, listed
 * through a pointer in the morix_param section; tests read and write them as
 * /sys/module/morix/parameters/NAME would (sim::set_module_param and
 * friends). Getters write the value and a newline into a page-sized buffer.
 */
#ifndef MORIX_PLATFORM_LINUX_MODULEPARAM_H
#define MORIX_PLATFORM_LINUX_MODULEPARAM_H

#include <linux/build_bug.h>
#include <linux/compiler.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/types.h>

struct kernel_param;

struct kernel_param_ops {
	unsigned int flags;
	/* 0 or -errno; the value is at kp->arg. */
	int (*set)(const char *val, const struct kernel_param *kp);
	/* Length written, or -errno. */
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	const u16 perm;      /* mode of the sysfs file; 0: none */
	s8 level;
	u8 flags;
	void *arg;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const struct kernel_param_ops param_ops_bool;
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_ullong;

int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);

#ifdef __cplusplus
}
#endif

/* Does not compile unless p points to a type. */
#define __param_check(name, p, type) \
	static inline type __always_unused *__check_##name(void) { return (p); }
#define param_check_bool(name, p) __param_check(name, p, bool)
#define param_check_int(name, p) __param_check(name, p, int)
#define param_check_uint(name, p) __param_check(name, p, unsigned int)
#define param_check_ulong(name, p) __param_check(name, p, unsigned long)
#define param_check_ullong(name, p) __param_check(name, p, unsigned long long)

/*
 * Sysfs modes that make sense: nobody reads or writes more than the owner,
 * and the world never writes. Others do not compile.
 */
#define VERIFY_OCTAL_PERMISSIONS(perm)                                       \
	(BUILD_BUG_ON_ZERO((perm) > 0777) +                                  \
	 BUILD_BUG_ON_ZERO((((perm) >> 6) & 4) < (((perm) >> 3) & 4)) +      \
	 BUILD_BUG_ON_ZERO((((perm) >> 3) & 4) < ((perm) & 4)) +             \
	 BUILD_BUG_ON_ZERO((((perm) >> 6) & 2) < (((perm) >> 3) & 2)) +      \
	 BUILD_BUG_ON_ZERO((perm) & 2) + (perm))

#define module_param_cb(_name, _ops, _arg, _perm)                            \
	static const char __param_str_##_name[] = #_name;                    \
	static const struct kernel_param __param_##_name = {                 \
		.name = __param_str_##_name,                                 \
		.mod = THIS_MODULE,                                          \
		.ops = (_ops),                                               \
		.perm = VERIFY_OCTAL_PERMISSIONS(_perm),                     \
		.level = -1,                                                 \
		.flags = 0,                                                  \
		.arg = (_arg),                                               \
	};                                                                   \
	static const struct kernel_param *const __param_ptr_##_name          \
		__attribute__((__used__, __section__("morix_param"),         \
			       __aligned__(sizeof(void *)))) = &__param_##_name

#define __MODULE_PARM_TYPE(_name, _type) MODULE_INFO(parmtype, #_name ":" _type)

/*
 * _type is only pasted and stringified, never expanded: in C, bool is a
 * macro of <stdbool.h>.
 */
#define __module_param_typed(_name, _value, _check, _ops, _tstr, _perm)      \
	_check(_name, &(_value));                                            \
	module_param_cb(_name, &_ops, &(_value), _perm);                     \
	__MODULE_PARM_TYPE(_name, _tstr)

#define module_param_named(_name, _value, _type, _perm)                      \
	__module_param_typed(_name, _value, param_check_##_type,             \
			     param_ops_##_type, #_type, _perm)

#define module_param(_name, _type, _perm)                                    \
	__module_param_typed(_name, _name, param_check_##_type,              \
			     param_ops_##_type, #_type, _perm)

#define MODULE_PARM_DESC(_parm, _desc) MODULE_INFO(parm, #_parm ":" _desc)

#endif /* MORIX_PLATFORM_LINUX_MODULEPARAM_H */
