// SPDX-License-Identifier: GPL-2.0-only
// Sleepable RCU over liburcu's bulletproof flavour (see linux/srcu.h).
#include <urcu/urcu-bp.h>
// liburcu's pointer macros give way to the kernel's.
#undef rcu_dereference
#undef rcu_assign_pointer
#undef rcu_set_pointer
#undef rcu_xchg_pointer
#undef rcu_cmpxchg_pointer

#include <linux/kernel.h>
#include <linux/srcu.h>

#include "sim_internal.h"

using sim::detail::self;
using sim::detail::splat;

namespace sim::detail {

// Maps SRCU onto liburcu's read-side sections and counts them per thread in srcu_depth. The
// srcu_struct matters only for messages: one depth and one grace period serve them all. Lock and
// unlock move the depth and the liburcu nesting together, which lets this function close exactly
// the sections a thread still has open.
void unwind_srcu()
{
	ThreadState &s = self();
	for (; s.srcu_depth > 0; s.srcu_depth--)
		urcu_bp_read_unlock();
}

} // namespace sim::detail

extern "C" {

struct srcu_struct tracepoint_srcu = __SRCU_STRUCT_INIT(tracepoint_srcu);

int init_srcu_struct(struct srcu_struct *ssp)
{
	if (!ssp->name)
		ssp->name = "srcu";
	return 0;
}

void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	(void)ssp;
}

int srcu_read_lock(struct srcu_struct *ssp)
{
	(void)ssp;
	urcu_bp_read_lock();
	self().srcu_depth++;
	return 0;
}

void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	(void)idx;
	if (self().srcu_depth == 0) {
		splat(LOGLEVEL_ERR, sim::format("BUG: srcu_read_unlock(%s) without srcu_read_lock()",
						ssp->name));
		return;
	}
	self().srcu_depth--;
	urcu_bp_read_unlock();
}

bool srcu_read_lock_held(const struct srcu_struct *ssp)
{
	(void)ssp;
	return self().srcu_depth > 0;
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	// Waiting here would never end, since this thread is one of the readers waited for. A section
	// of another srcu_struct counts too.
	if (self().srcu_depth > 0) {
		splat(LOGLEVEL_ERR, sim::format("BUG: synchronize_srcu(%s) inside srcu_read_lock()",
						ssp->name));
		return;
	}
	sim::detail::might_sleep_check("synchronize_srcu");
	urcu_bp_synchronize_rcu();
}

} // extern "C"
