/* SPDX-License-Identifier: GPL-2.0-only */
/* The parameter encoder and the probe-safe readers of user memory. */
#ifndef MORIX_ENCODER_H
#define MORIX_ENCODER_H

#include <linux/compiler.h>
#include <linux/string.h>
#include <linux/types.h>

#include "capture/filler_args.h"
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
int push_empty_param(struct filler_args *args);

unsigned long ppm_copy_from_user(void *to, const void __user *from,
				 unsigned long n);
long ppm_strncpy_from_user(char *to, const char __user *from,
			   unsigned long n);

/*
 * How many bytes of a data buffer of len bytes, whose first bytes are at buf
 * (kernel memory), an event carries.
 */
u32 compute_snaplen(struct filler_args *args, const char *buf, u32 len);

/* A fixed-width value: its low width bytes, little-endian (the CPU's order). */
static __always_inline void put_fixed(char *dst, u64 val, u32 width)
{
	u8 v8 = val;
	u16 v16 = val;
	u32 v32 = val;

	switch (width) {
	case 1:
		memcpy(dst, &v8, 1);
		break;
	case 2:
		memcpy(dst, &v16, 2);
		break;
	case 4:
		memcpy(dst, &v32, 4);
		break;
	default:
		memcpy(dst, &val, 8);
		break;
	}
}

/*
 * The common case of val_to_ring, inline in the fillers: a number into a
 * fixed-width parameter that has room. Returns FILL_OK, or 1 when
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
	const struct wire_type *wire;
	u16 width;

	if (unlikely(curarg >= args->nargs))
		return 1;
	wire = wire_type_of(args->params[curarg].type);
	width = wire->width;
	if (unlikely(wire->encoding != WIRE_FIXED || left < width))
		return 1;
	/*
	 * With room for eight bytes, all eight are stored: the bytes past the
	 * value's width are free room, which the next parameter or record
	 * overwrites.
	 */
	if (likely(left >= sizeof(val)))
		memcpy(buffer + offset, &val, sizeof(val));
	else
		put_fixed(buffer + offset, val, width);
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
