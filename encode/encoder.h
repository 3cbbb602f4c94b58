/* SPDX-License-Identifier: GPL-2.0-only */
/* The parameter encoder and the probe-safe readers of user memory. */
#ifndef MORIX_ENCODER_H
#define MORIX_ENCODER_H

#include <linux/compiler.h>
#include <linux/string.h>
#include <linux/types.h>

#include "encode/record_args.h"
#include "schema/wire_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Appends the next parameter of the record: val is the value of a number,
 * or the address of a text or of len bytes, in user memory when from_user.
 * A PARAM_DYNAMIC parameter takes the selector dyn_idx first. Returns FILL_OK
 * or the filler result that ends the record.
 */
int val_to_ring(struct filler_args *args, u64 val, u32 len, bool from_user,
		u8 dyn_idx);
/*
 * Appends a text (len 0) or len bytes or a prepared block in kernel memory
 * at p, NULL for an empty one. The address itself is never written: a
 * parameter of a fixed-width type is refused (FILL_INVALID, logged).
 */
int kernel_mem_to_ring(struct filler_args *args, const void *p, u32 len);
int push_empty_param(struct filler_args *args);

/*
 * The readers of user memory for probe context: page faults disabled, and a
 * resident page that such a copy cannot read (its access flag clear) read
 * through ppm_read_present_page instead. ppm_copy_from_user_nofault returns the bytes
 * not copied; ppm_strncpy_from_user the bytes copied up to and including the
 * NUL, n when there is none within n bytes, -1 when the text is unreadable.
 */
unsigned long ppm_copy_from_user_nofault(void *to, const void __user *from,
				 unsigned long n);
long ppm_strncpy_from_user(char *to, const char __user *from,
			   unsigned long n);

/*
 * Copies n bytes at user address from, all within one page, from the page
 * the current task's page table maps there, without the fault handler and
 * without changing the entry; false when no readable page is mapped there
 * (or none can be taken now). Probe context.
 */
bool ppm_read_present_page(void *to, unsigned long from, unsigned long n);
/* Drops the page references still parked; after the last probe has run. */
void ppm_release_held_pages(void);

/*
 * How many bytes of a data buffer of len bytes, whose first bytes are at buf
 * (kernel memory), an event carries.
 */
u32 compute_snaplen(struct filler_args *args, const char *buf, u32 len);

/*
 * The lookahead words compute_snaplen compares the first four bytes of data
 * with (HTTP methods and responses), set once at load before any probe is
 * registered. Returns 0.
 */
int dpi_lookahead_init(void);
extern u32 g_http_get_intval, g_http_head_intval, g_http_post_intval,
	g_http_put_intval, g_http_delete_intval, g_http_trace_intval,
	g_http_connect_intval, g_http_options_intval, g_http_resp_intval;

/*
 * The common case of val_to_ring, inline in the fillers: a number into a
 * fixed-width parameter with room for eight bytes. Returns FILL_OK, or 1 when
 * val_to_ring has to do the work (another type, a full ring, a parameter
 * too many), which then gives the same result it always does.
 */
static __always_inline int append_number(struct filler_args *args, u64 val)
{
	/* Read once: the stores into the record may alias anything. */
	u32 curarg = args->curarg;
	u32 offset = args->data_offset;
	u32 left = args->data_left;
	char *buffer = args->buffer;
	u16 width;

	if (unlikely(curarg >= args->nargs || left < sizeof(val)))
		return 1;
	width = wire_fixed_width(args->params[curarg].type);
	if (unlikely(!width))
		return 1;
	/*
	 * All eight bytes are stored: those past the value's width are free
	 * room, which the next parameter or record overwrites.
	 */
	memcpy(buffer + offset, &val, sizeof(val));
	memcpy(buffer + 2 * curarg, &width, sizeof(width));
	args->curarg = curarg + 1;
	args->data_offset = offset + width;
	args->data_left = left - width;
	return FILL_OK;
}

#ifdef __cplusplus
}
#endif

#endif /* MORIX_ENCODER_H */
