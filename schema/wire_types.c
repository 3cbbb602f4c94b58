// SPDX-License-Identifier: GPL-2.0-only OR MIT
/* The wire-type table, from the list in schema/wire_types.h. */
#include "schema/wire_types.h"

const struct wire_type g_wire_types[PARAM_TYPE_MAX] = {
#define WIRE_TYPE_ROW(type, type_name, w, enc, max) \
	[type] = { .name = type_name, .width = w, .encoding = enc, .text_max = max },
	MORIX_WIRE_TYPES(WIRE_TYPE_ROW)
#undef WIRE_TYPE_ROW
};

const uint8_t g_wire_fixed_width[PARAM_TYPE_MAX] = {
#define WIRE_FIXED_WIDTH(type, type_name, w, enc, max) [type] = (enc) == WIRE_FIXED ? (w) : 0,
	MORIX_WIRE_TYPES(WIRE_FIXED_WIDTH)
#undef WIRE_FIXED_WIDTH
};

/* Every type code fits the table. */
#define WIRE_TYPE_FITS(type, type_name, w, enc, max)                   \
	_Static_assert((type) < PARAM_TYPE_MAX, #type " fits");         \
	_Static_assert((max) == 0 || (enc) == WIRE_TEXT, #type " is a text"); \
	_Static_assert((max) == 0 || (max) > 1, #type " keeps a byte and its NUL");
MORIX_WIRE_TYPES(WIRE_TYPE_FITS)
#undef WIRE_TYPE_FITS
