// SPDX-License-Identifier: GPL-2.0-only
/*
 * The parameter encoder: every parameter byte of every record is written
 * here, in place in the ring, at args->buffer + args->data_offset. Runs in
 * probe context: never sleeps, never allocates, reads user memory only with
 * page faults disabled.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/pid.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <asm/page.h>

#include "encode/record_args.h"
#include "compat/fault_log.h"
#include "uapi/morix_abi.h"
#include "encode/encoder.h"
#include "schema/schema.h"
#include "schema/wire_types.h"

/* Length-table entries are not aligned: the record may start anywhere. */
static inline void set_param_len(struct filler_args *args, u16 len)
{
	memcpy(args->buffer + 2 * args->curarg, &len, sizeof(len));
}

static inline u16 get_param_len(const struct filler_args *args)
{
	u16 len;

	memcpy(&len, args->buffer + 2 * args->curarg, sizeof(len));
	return len;
}

static void log_too_many_args(const struct filler_args *args)
{
	const u8 *rec = (const u8 *)args->buffer - EVENT_HEADER_LEN;

	if (!capture_fault_due())
		return;
	capture_fault_err("(%u)val_to_ring: too many arguments for event #%u, type=%u, curarg=%u, nargs=%u tid:%u\n",
			  smp_processor_id(), args->event_count, args->event_type,
			  args->curarg, args->nargs, task_pid_nr(current));
	capture_fault_info("%*ph\n", 8, rec);
	capture_fault_info("%*ph\n", 8, rec + 8);
	capture_fault_info("%*ph\n", 8, rec + 16);
	capture_fault_info("%*ph\n", 8, rec + 24);
}

static int invalid_type(const struct filler_args *args, u32 declared)
{
	if (capture_fault_due())
		capture_fault_err("val_to_ring: invalid argument type %d. Event %u (%s) might have less parameters than what has been declared in nparams\n",
				  (int)declared, args->event_type,
				  g_event_info[args->event_type].name);
	return FILL_INVALID;
}

static u32 encode_text(char *dst, u64 val, u32 max, bool from_user)
{
	long r;

	if (!val || !max)
		return 0;
	if (from_user) {
		r = ppm_strncpy_from_user(dst, (const char __user *)(uintptr_t)val,
					  max);
		if (r < 0)
			return 0;
		if (r == max)
			dst[max - 1] = '\0';
		return r;
	}
	r = strscpy(dst, (const char *)(uintptr_t)val, max);
	return r < 0 ? max : r + 1;
}

/* Returns the bytes written, or a negative filler result. */
static long encode_bytes(struct filler_args *args, char *dst, u64 val,
			 u32 len, u32 max, bool from_user)
{
	u32 first, n;

	if (!val || !len)
		return 0;

	if (!from_user) {
		n = len;
		if (args->apply_snaplen)
			n = min(n, compute_snaplen(args, (const char *)(uintptr_t)val,
						   len));
		if (n >= max)
			return FILL_BUFFER_FULL;
		memcpy(dst, (const void *)(uintptr_t)val, n);
		return n;
	}

	/* Only the first bytes are read before the snapshot length is known. */
	first = min(len, 16u);
	if (first >= max)
		return FILL_BUFFER_FULL;
	if (ppm_copy_from_user_nofault(dst, (const void __user *)(uintptr_t)val, first))
		return 0;
	if (first == len)
		return len;

	n = len;
	if (args->apply_snaplen)
		n = min(n, compute_snaplen(args, dst, first));
	if (n >= max)
		n = max;
	if (n <= first)
		return n;
	if (ppm_copy_from_user_nofault(dst + first,
			       (const void __user *)(uintptr_t)(val + first),
			       n - first))
		return 0;
	return n;
}

static long encode_block(char *dst, u64 val, u32 len, u32 max, bool from_user)
{
	if (!val)
		return 0;
	if (len >= max)
		return FILL_BUFFER_FULL;
	if (from_user) {
		if (ppm_copy_from_user_nofault(dst, (const void __user *)(uintptr_t)val, len))
			return 0;
	} else {
		memcpy(dst, (const void *)(uintptr_t)val, len);
	}
	return len;
}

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

static long encode_fixed(char *dst, u64 val, u32 width, u32 max)
{
	if (max < width)
		return FILL_BUFFER_FULL;
	put_fixed(dst, val, width);
	return width;
}

/* Everything but a plain fixed-width value; the length entry is 0 or 1 so far. */
static int encode_other(struct filler_args *args, const struct param_desc *param,
			u64 val, u32 val_len, bool from_user, u8 dyn_idx, u32 max)
{
	const struct wire_type *wire = wire_type_of(param->type);
	const struct param_desc *value = param;	/* the selector of a dynamic one */
	u32 text_max;
	char *dst;
	long len;

	if (wire->encoding == WIRE_DYNAMIC) {
		const struct param_desc *sel = param->info;

		if (unlikely(!sel))
			return invalid_type(args, param->type);
		if (unlikely(dyn_idx >= param->ninfo))
			return FILL_INVALID;
		args->buffer[args->data_offset] = (char)dyn_idx;
		args->data_offset++;
		args->data_left--;
		max--;
		set_param_len(args, 1);
		value = &sel[dyn_idx];
		wire = wire_type_of(value->type);
	}

	dst = args->buffer + args->data_offset;
	switch (wire->encoding) {
	case WIRE_FIXED:
		len = encode_fixed(dst, val, wire->width, max);
		break;
	case WIRE_TEXT:
		/*
		 * A user text with a limit, the parameter's own or else its
		 * type's, is read no further: the caller chooses its length,
		 * and the kernel itself refuses a longer one.
		 */
		text_max = value->text_max ? value->text_max : wire->text_max;
		if (from_user && text_max)
			max = min_t(u32, max, text_max);
		len = encode_text(dst, val, max, from_user);
		break;
	case WIRE_BYTES:
		len = encode_bytes(args, dst, val, val_len, max, from_user);
		break;
	case WIRE_BLOCK:
		len = encode_block(dst, val, val_len, max, from_user);
		break;
	default:
		return invalid_type(args, param->type);
	}
	if (len < 0)
		return (int)len;

	set_param_len(args, get_param_len(args) + (u16)len);
	args->curarg++;
	args->data_offset += len;
	args->data_left -= len;
	return FILL_OK;
}

/* The next parameter may be written: there is one, and room for it. */
static __always_inline int param_slot(struct filler_args *args)
{
	if (unlikely(args->curarg >= args->nargs)) {
		log_too_many_args(args);
		return FILL_INVALID;
	}
	if (unlikely(args->data_left == 0))
		return FILL_BUFFER_FULL;
	return FILL_OK;
}

int val_to_ring(struct filler_args *args, u64 val, u32 val_len, bool from_user,
		u8 dyn_idx)
{
	const struct param_desc *param;
	int res = param_slot(args);
	u32 max;

	if (unlikely(res != FILL_OK))
		return res;

	/* Most parameters are numbers. */
	if (likely(append_number(args, val) == FILL_OK))
		return FILL_OK;

	max = min(args->data_left, PPM_MAX_ARG_SIZE);
	param = &args->params[args->curarg];
	set_param_len(args, 0);
	return encode_other(args, param, val, val_len, from_user, dyn_idx, max);
}

int kernel_mem_to_ring(struct filler_args *args, const void *p, u32 len)
{
	const struct param_desc *param;
	const struct wire_type *wire;
	int res = param_slot(args);

	if (unlikely(res != FILL_OK))
		return res;

	param = &args->params[args->curarg];
	wire = wire_type_of(param->type);
	if (wire->encoding == WIRE_DYNAMIC && param->info && param->ninfo)
		wire = wire_type_of(((const struct param_desc *)param->info)[0].type);
	/*
	 * A kernel address is never written as a number: it would show user
	 * space where the kernel keeps its data. Handing one to a number
	 * parameter is a filler's mistake.
	 */
	if (unlikely(wire->encoding == WIRE_FIXED))
		return invalid_type(args, param->type);

	set_param_len(args, 0);
	return encode_other(args, param, (u64)(uintptr_t)p, len, false, 0,
			    min(args->data_left, PPM_MAX_ARG_SIZE));
}

int push_empty_param(struct filler_args *args)
{
	if (unlikely(args->curarg >= args->nargs)) {
		log_too_many_args(args);
		return FILL_INVALID;
	}
	set_param_len(args, 0);
	args->curarg++;
	return FILL_OK;
}

/*
 * Where a copy stops short, the rest of that page is read as a present page;
 * the copy then goes on from the next page. Each round ends at a page
 * boundary or ends the copy, so the work is bounded by the pages the range
 * spans.
 */
unsigned long ppm_copy_from_user_nofault(void *to, const void __user *from,
				 unsigned long n)
{
	unsigned long done = 0;

	if (unlikely(!access_ok(from, n)))
		return n;
	pagefault_disable();
	while (done < n) {
		unsigned long left, chunk;

		left = __copy_from_user_inatomic(to + done, from + done, n - done);
		if (likely(!left)) {
			done = n;
			break;
		}
		done = n - left;
		chunk = min(left, PAGE_SIZE - offset_in_page(from + done));
		if (!ppm_read_present_page(to + done, (uintptr_t)from + done, chunk))
			break;
		done += chunk;
	}
	pagefault_enable();
	return n - done;
}

/* Most texts (paths, arguments) are shorter than this. */
#define TEXT_FIRST_CHUNK 64ul

/*
 * Reads page by page, never past the end of a page in one copy, so that a
 * text ending just before an unmapped page is still read in full: within a
 * page a copy succeeds whole or not at all. The first copy is short, so that
 * a short text does not cost a page's worth of copying; each later one goes
 * to the end of its page. The bytes past the NUL that a copy brings along are
 * free room of the destination, not part of the result.
 */
long ppm_strncpy_from_user(char *to, const char __user *from, unsigned long n)
{
	unsigned long done = 0, chunk = TEXT_FIRST_CHUNK;
	long res = n;

	if (!n)
		return 0;

	pagefault_disable();
	while (done < n) {
		const char __user *src = from + done;
		const char *nul;

		chunk = min(chunk, n - done);
		chunk = min(chunk, PAGE_SIZE - offset_in_page(src));
		if (unlikely(!access_ok(src, chunk) ||
			     (__copy_from_user_inatomic(to + done, src, chunk) &&
			      !ppm_read_present_page(to + done, (uintptr_t)src,
						     chunk)))) {
			res = -1;
			break;
		}
		nul = memchr(to + done, '\0', chunk);
		if (nul) {
			res = nul - to + 1;
			break;
		}
		done += chunk;
		chunk = PAGE_SIZE;
	}
	pagefault_enable();
	return res;
}
