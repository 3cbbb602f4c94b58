// SPDX-License-Identifier: GPL-2.0-only
/* Kernel C for the platform tests, built with the module's C dialect. */
#define pr_fmt(fmt) "kside: " fmt

#include <asm/barrier.h>
#include <asm/ptrace.h>
#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/percpu.h>
#include <linux/ptrace.h>
#include <linux/rculist.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/slab.h>
#include <linux/smp.h>
#include <linux/string.h>
#include <linux/thread_info.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "kernel_side.h"

// Exercises kernel macros, lists, per-CPU data, user access and arm64 register layouts from
// module-style C, so that tests can call in and look at the results. ks_macros, ks_lists and
// ks_arch check themselves through CHECK and return 0 or the line that failed first, while small
// functions such as ks_get_user wrap one kernel call and hand back what it gave. ks_setup and
// ks_teardown form a pair: the state the first builds belongs to the caller until the second frees
// it. The load and unload functions just log.
static int __init ks_init(void)
{
	pr_info("loaded\n");
	// Init fails only on a negative return, so 7 still counts as loaded.
	return 7;
}

static void __exit ks_exit(void)
{
	pr_info("unloaded\n");
}

module_init(ks_init);
module_exit(ks_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION("1.2.3");
MODULE_INFO(flavour, "sim");
MODULE_INFO(flavour, "test");

// Returns from the calling function, so it fits functions that return int; __LINE__ is never 0,
// which leaves 0 free to mean success.
#define CHECK(cond)                     \
	do {                            \
		if (!(cond))            \
			return __LINE__; \
	} while (0)

struct ks_item {
	int value;
	struct list_head link;
};

int ks_macros(void)
{
	u32 a = 3, b = 9;
	int arr[5];
	char small[4];
	struct ks_item item;
	atomic_t at = ATOMIC_INIT(1);
	atomic64_t at64 = ATOMIC64_INIT(-5);
	DECLARE_BITMAP(bits, 130) = { 0 };
	unsigned long word = 5;
	int big = 300;

	CHECK(min(a, b) == 3 && max(a, b) == 9);
	CHECK(min(min(a, b), 2u) == 2);
	CHECK(clamp(a, 4u, 8u) == 4 && clamp(b, 4u, 8u) == 8);
	// 300 cast to u8 is 300 - 256 = 44, which still beats 2.
	CHECK(min_t(int, -1, 1) == -1 && max_t(u8, big, 2) == 44);
	swap(a, b);
	CHECK(a == 9 && b == 3);
	CHECK(ARRAY_SIZE(arr) == 5);
	CHECK(container_of(&item.link, struct ks_item, link) == &item);
	CHECK(DIV_ROUND_UP(9, 4) == 3 && ALIGN(9, 8) == 16 && IS_ALIGNED(16, 8));
	CHECK(BIT(3) == 8 && GENMASK(7, 4) == 0xf0);
	CHECK(get_order(1) == 0 && get_order(PAGE_SIZE + 1) == 1 &&
	      get_order(4 * PAGE_SIZE) == 2);

	CHECK(strscpy(small, "abc") == 3 && strcmp(small, "abc") == 0);
	// "abcd" needs five bytes with its terminator; strscpy cuts it to "abc", terminates it and
	// reports -E2BIG.
	CHECK(strscpy(small, "abcd") == -E2BIG && strcmp(small, "abc") == 0);
	CHECK(strscpy(small, "xyz", 2) == -E2BIG && strcmp(small, "x") == 0);
	CHECK(strscpy(small, "xyz", 0) == -E2BIG);

	CHECK(atomic_inc_return(&at) == 2 && atomic_read(&at) == 2);
	// The value is 2, so the first call refuses to add; the second makes it 3. The next line takes
	// it back to 2 without reaching zero, then swaps in 7.
	CHECK(!atomic_add_unless(&at, 1, 2) && atomic_add_unless(&at, 1, 5));
	CHECK(atomic_dec_and_test(&at) == false && atomic_cmpxchg(&at, 2, 7) == 2);
	CHECK(atomic_read(&at) == 7);
	atomic64_add(10, &at64);
	CHECK(atomic64_read(&at64) == 5 && atomic64_xchg(&at64, 1) == 5);
	CHECK(cmpxchg(&word, 5ul, 6ul) == 5 && word == 6 && xchg(&word, 1ul) == 6);

	set_bit(129, bits);
	// With 64-bit longs, bit 129 is bit 1 of word 2, hence the value 2.
	CHECK(test_bit(129, bits) && !test_bit(128, bits) && bits[2] == 2);
	CHECK(test_and_clear_bit(129, bits) && !test_bit(129, bits));
	CHECK(!test_and_set_bit(0, bits) && test_and_set_bit(0, bits));
	return 0;
}

int ks_lists(void)
{
	LIST_HEAD(head);
	LIST_HEAD(rcu_head);
	struct ks_item *it, *tmp;
	int i, sum = 0;

	for (i = 1; i <= 4; i++) {
		it = kmalloc(sizeof(*it), GFP_KERNEL);
		if (!it)
			return __LINE__;
		it->value = i;
		list_add_tail(&it->link, &head);
	}
	CHECK(list_first_entry(&head, struct ks_item, link)->value == 1);
	CHECK(list_last_entry(&head, struct ks_item, link)->value == 4);
	// The safe form reads the next entry ahead, as the body frees the current one. This leaves 2
	// and 4.
	list_for_each_entry_safe(it, tmp, &head, link) {
		if (it->value % 2) {
			list_del(&it->link);
			kfree(it);
		}
	}
	// Backwards the list gives 4 then 2: 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
	list_for_each_entry_reverse(it, &head, link)
		sum = sum * 10 + it->value;
	CHECK(sum == 42);

	/* Move the rest to an RCU-read list, in front. */
	list_for_each_entry_safe(it, tmp, &head, link) {
		list_del(&it->link);
		// Adding at the head reverses the order: 2 goes in first, then 4 before it, so a forward
		// walk gives 42 again.
		list_add_rcu(&it->link, &rcu_head);
	}
	CHECK(list_empty(&head));
	sum = 0;
	rcu_read_lock();
	list_for_each_entry_rcu(it, &rcu_head, link)
		sum = sum * 10 + it->value;
	rcu_read_unlock();
	CHECK(sum == 42);

	list_for_each_entry_safe(it, tmp, &rcu_head, link) {
		list_del_rcu(&it->link);
		// Readers may still stand on the unlinked entry; it can be freed once they have all left.
		synchronize_rcu();
		kfree(it);
	}
	CHECK(list_empty(&rcu_head));
	return 0;
}

void ks_log(const u8 *bytes)
{
	pr_err("dump %*ph on cpu %d\n", 3, bytes, smp_processor_id());
	pr_info("parts:");
	pr_cont(" one");
	pr_cont(" two\n");
	pr_warn_once("only once\n");
	// Each call site has a flag of its own, so both lines print on the first call of ks_log and
	// neither after that.
	pr_warn_once("only once\n");
}

pid_t ks_current(char comm[16])
{
	char buf[TASK_COMM_LEN];

	// comm is just a pointer here, so the name goes through a real array whose size the macro can
	// see.
	get_task_comm(buf, current);
	memcpy(comm, buf, sizeof(buf));
	return task_pid_nr(current);
}

void ks_count_hit(struct ks_counter __percpu *counters)
{
	struct ks_counter *c = this_cpu_ptr(counters);

	c->hits++;
	c->cpu_seen = smp_processor_id();
}

int ks_get_user(const u32 __user *p, u32 *out)
{
	return get_user(*out, p);
}

int ks_put_user(u32 __user *p, u32 value)
{
	return put_user(value, p);
}

bool ks_warn_once(int cond)
{
	// Returns the condition every time; only the warning is limited to the first.
	return WARN_ON_ONCE(cond);
}

#ifndef CONFIG_ARM64
#error "the stand-in configures arm64"
#endif

/* The offsets arm64's entry code and ptrace use. */
BUILD_BUG_ON(offsetof(struct pt_regs, regs) != 0);
// sp follows the 31 registers x0 to x30, at byte 248.
BUILD_BUG_ON(offsetof(struct pt_regs, sp) != 31 * 8);
BUILD_BUG_ON(offsetof(struct pt_regs, pc) != 32 * 8);
BUILD_BUG_ON(offsetof(struct pt_regs, pstate) != 33 * 8);
BUILD_BUG_ON(offsetof(struct pt_regs, orig_x0) != 34 * 8);
BUILD_BUG_ON(offsetof(struct pt_regs, syscallno) != 35 * 8);
BUILD_BUG_ON(sizeof(struct pt_regs) != 42 * 8);
BUILD_BUG_ON(sizeof(struct user_pt_regs) != 34 * 8);

int ks_arch(void)
{
	struct pt_regs regs = { .pstate = PSR_MODE_EL0t, .syscallno = NO_SYSCALL };
	struct kernel_siginfo info = { .si_signo = SIGCHLD };
	static const int numbers[][2] = {
		{ SIGHUP, 1 }, { SIGINT, 2 }, { SIGQUIT, 3 }, { SIGABRT, 6 },
		{ SIGIOT, 6 }, { SIGBUS, 7 }, { SIGKILL, 9 }, { SIGUSR1, 10 },
		{ SIGSEGV, 11 }, { SIGTERM, 15 }, { SIGSTKFLT, 16 }, { SIGCHLD, 17 },
		{ SIGSTOP, 19 }, { SIGTSTP, 20 }, { SIGIO, 29 }, { SIGPOLL, 29 },
		{ SIGPWR, 30 }, { SIGSYS, 31 }, { SIGRTMIN, 32 }, { SIGRTMAX, 64 },
		{ _NSIG, 64 }, { SI_USER, 0 }, { SI_KERNEL, 0x80 }, { SI_TKILL, -6 },
	};
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(numbers); i++)
		CHECK(numbers[i][0] == numbers[i][1]);

	// A 32-bit task keeps its stack pointer in register 13, so once pstate says 32-bit,
	// user_stack_pointer gives 0x1300 in place of 0x5500.
	regs.regs[13] = 0x1300;
	regs.sp = 0x5500;
	regs.pc = 0x400000;
	regs.regs[0] = -2ul;
	CHECK(regs.user_regs.pc == 0x400000 && regs.user_regs.regs[0] == -2ul);
	CHECK(user_mode(&regs) && !compat_user_mode(&regs) && !in_syscall(&regs));
	CHECK(user_stack_pointer(&regs) == 0x5500 && instruction_pointer(&regs) == 0x400000);
	CHECK((long)regs_return_value(&regs) == -2);
	regs.pstate = PSR_MODE32_BIT;
	CHECK(compat_user_mode(&regs) && user_stack_pointer(&regs) == 0x1300);
	regs.pstate = PSR_MODE_EL1h;
	CHECK(!user_mode(&regs));

	/* The plain names and the paths under _sifields are the same bytes. */
	info.si_pid = 77;
	info.si_uid = 1001;
	info.si_status = 3;
	CHECK(info._sifields._kill.si_pid == 77 && info._sifields._kill.si_uid == 1001);
	CHECK(info._sifields._sigchld.si_status == 3);
	CHECK(offsetof(struct kernel_siginfo, si_code) == 8);
	CHECK((void *)&info.si_addr == (void *)&info.si_pid);
	CHECK(valid_signal(64) && !valid_signal(65));

	CHECK(current_thread_info() == task_thread_info(current));
	set_thread_flag(TIF_SYSCALL_TRACEPOINT);
	CHECK(test_tsk_thread_flag(current, TIF_SYSCALL_TRACEPOINT));
	clear_tsk_thread_flag(current, TIF_SYSCALL_TRACEPOINT);
	CHECK(!test_thread_flag(TIF_SYSCALL_TRACEPOINT));
	CHECK(current_pt_regs() == task_pt_regs(current));
	return 0;
}

bool ks_is_compat(void)
{
	return test_thread_flag(TIF_32BIT);
}

u64 ks_entry_arg0(void)
{
	return current_pt_regs()->orig_x0;
}

long ks_syscall_nr(void)
{
	return (long)current_pt_regs()->syscallno;
}

pid_t ks_sender(const struct kernel_siginfo *info)
{
	// SI_USER (0) and SI_TKILL (-6) come from a task; SI_KERNEL (0x80) doesn't, so si_pid isn't
	// read.
	return info->si_code <= 0 ? info->si_pid : -1;
}

s64 ks_wall_clock_ns(void)
{
	return ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}

struct ks_state {
	char *name;
	void *area;
	struct ks_counter __percpu *counters;
};

int ks_setup(struct ks_state **out)
{
	struct ks_state *st = kmalloc(sizeof(*st), GFP_KERNEL);

	if (!st)
		return -ENOMEM;
	memset(st, 0, sizeof(*st));
	st->name = kmalloc(16, GFP_KERNEL);
	if (!st->name)
		goto fail_name;
	snprintf(st->name, 16, "state-%d", 1);
	st->area = vmalloc(3 * PAGE_SIZE);
	if (!st->area)
		goto fail_area;
	memset(st->area, 0, 3 * PAGE_SIZE);
	st->counters = alloc_percpu(struct ks_counter);
	if (!st->counters)
		goto fail_counters;
	*out = st;
	return 0;

// Falls through the labels below, freeing in the reverse order of allocation; *out is left
// untouched on failure.
fail_counters:
	vfree(st->area);
fail_area:
	kfree(st->name);
fail_name:
	kfree(st);
	return -ENOMEM;
}

void ks_teardown(struct ks_state *st)
{
	free_percpu(st->counters);
	vfree(st->area);
	kfree(st->name);
	kfree(st);
}
