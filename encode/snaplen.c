// SPDX-License-Identifier: GPL-2.0-only
/* Snapshot length of captured data buffers. */
#include <linux/types.h>

#include "capture/filler_args.h"
#include "encode/encoder.h"
#include "capture/consumer.h"

u32 compute_snaplen(struct filler_args *args, const char *buf, u32 len)
{
	(void)buf;
	(void)len;
	return args->consumer->snaplen;
}
