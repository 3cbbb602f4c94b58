/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The wire types of parameters: for each its name, the bytes of a fixed-width
 * value, and how the module writes it. The encoder, the decoder and the
 * schema queries all read this one list.
 */
#ifndef MORIX_WIRE_TYPES_H
#define MORIX_WIRE_TYPES_H

#include "schema/schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the module writes a parameter of a type. */
enum wire_encoding {
	WIRE_NOT_WRITTEN = 0,	/* a type the module never writes */
	WIRE_FIXED,		/* width bytes, little-endian */
	WIRE_TEXT,		/* a NUL-terminated text, NUL included */
	WIRE_BYTES,		/* a buffer, cut to the snapshot length where asked */
	WIRE_BLOCK,		/* a block built whole: address, tuple, descriptor list */
	WIRE_DYNAMIC,		/* one selector byte, then the selected type */
};

/*
 * The most bytes a path the kernel accepts takes, its NUL included (the
 * kernel's PATH_MAX): a longer one is refused before it is looked up.
 */
#define WIRE_PATH_MAX TEXT_MAX_PATH

/*
 * X(type, "NAME", width, encoding, text_max). width is that of the value for
 * fixed types, and for the types the module does not write, the width a
 * consumer should expect (0 where the value's length varies). text_max is,
 * for a text type, the most bytes a text read from user memory takes, its
 * NUL included: a longer one is cut to text_max - 1 bytes and a NUL, as a
 * text longer than the room is; 0 where only the room limits it.
 */
#define MORIX_WIRE_TYPES(X)                                        \
	X(PARAM_NONE, "NONE", 0, WIRE_NOT_WRITTEN, 0)                     \
	X(PARAM_INT8, "INT8", 1, WIRE_FIXED, 0)                           \
	X(PARAM_INT16, "INT16", 2, WIRE_FIXED, 0)                         \
	X(PARAM_INT32, "INT32", 4, WIRE_FIXED, 0)                         \
	X(PARAM_INT64, "INT64", 8, WIRE_FIXED, 0)                         \
	X(PARAM_UINT8, "UINT8", 1, WIRE_FIXED, 0)                         \
	X(PARAM_UINT16, "UINT16", 2, WIRE_FIXED, 0)                       \
	X(PARAM_UINT32, "UINT32", 4, WIRE_FIXED, 0)                       \
	X(PARAM_UINT64, "UINT64", 8, WIRE_FIXED, 0)                       \
	X(PARAM_STRING, "STRING", 0, WIRE_TEXT, 0)                        \
	X(PARAM_BYTES, "BYTES", 0, WIRE_BYTES, 0)                         \
	X(PARAM_ERRNO, "ERRNO", 8, WIRE_FIXED, 0)                         \
	X(PARAM_SOCKADDR, "SOCKADDR", 0, WIRE_BLOCK, 0)                   \
	X(PARAM_SOCKTUPLE, "SOCKTUPLE", 0, WIRE_BLOCK, 0)                 \
	X(PARAM_FD, "FD", 8, WIRE_FIXED, 0)                               \
	X(PARAM_PID, "PID", 8, WIRE_FIXED, 0)                             \
	X(PARAM_FDLIST, "FDLIST", 0, WIRE_BLOCK, 0)                       \
	X(PARAM_PATH, "PATH", 0, WIRE_TEXT, WIRE_PATH_MAX)                \
	X(PARAM_SYSCALL_ID, "SYSCALL_ID", 2, WIRE_FIXED, 0)               \
	X(PARAM_SIGNAL, "SIGNAL", 1, WIRE_FIXED, 0)                       \
	X(PARAM_RELTIME, "RELTIME", 8, WIRE_FIXED, 0)                     \
	X(PARAM_ABSTIME, "ABSTIME", 8, WIRE_FIXED, 0)                     \
	X(PARAM_PORT, "PORT", 0, WIRE_NOT_WRITTEN, 0)                     \
	X(PARAM_IPV4_ADDR, "IPV4_ADDR", 0, WIRE_NOT_WRITTEN, 0)           \
	X(PARAM_DYNAMIC, "DYNAMIC", 0, WIRE_DYNAMIC, 0)                   \
	X(PARAM_FLAGS8, "FLAGS8", 1, WIRE_FIXED, 0)                       \
	X(PARAM_FLAGS16, "FLAGS16", 2, WIRE_FIXED, 0)                     \
	X(PARAM_FLAGS32, "FLAGS32", 4, WIRE_FIXED, 0)                     \
	X(PARAM_UID, "UID", 4, WIRE_FIXED, 0)                             \
	X(PARAM_GID, "GID", 4, WIRE_FIXED, 0)                             \
	X(PARAM_SIGSET, "SIGSET", 4, WIRE_FIXED, 0)                       \
	X(PARAM_STRING_ARRAY, "STRING_ARRAY", 0, WIRE_NOT_WRITTEN, 0)     \
	X(PARAM_STRING_PAIR_ARRAY, "STRING_PAIR_ARRAY", 0, WIRE_NOT_WRITTEN, 0) \
	X(PARAM_IPV6_ADDR, "IPV6_ADDR", 0, WIRE_NOT_WRITTEN, 0)           \
	X(PARAM_MODE, "MODE", 4, WIRE_FIXED, 0)                           \
	X(PARAM_RELPATH, "RELPATH", 0, WIRE_TEXT, WIRE_PATH_MAX)          \
	X(PARAM_ENUM8, "ENUM8", 1, WIRE_FIXED, 0)                         \
	X(PARAM_ENUM16, "ENUM16", 2, WIRE_FIXED, 0)                       \
	X(PARAM_ENUM32, "ENUM32", 4, WIRE_FIXED, 0)                       \
	X(PARAM_FD32, "FD32", 0, WIRE_NOT_WRITTEN, 0)                     \
	X(PARAM_PID32, "PID32", 0, WIRE_NOT_WRITTEN, 0)

/* One past the highest type code. */
#define PARAM_TYPE_MAX 49

struct wire_type {
	const char *name;	/* NULL for codes no type has */
	uint8_t width;
	uint8_t encoding;	/* enum wire_encoding */
	uint16_t text_max;	/* of a user text, NUL included; 0: the room */
};

/* Indexed by type code; codes without a type are zero rows. */
extern const struct wire_type g_wire_types[PARAM_TYPE_MAX];
/* The width of each fixed-width type, 0 for every other code: one byte a type. */
extern const uint8_t g_wire_fixed_width[PARAM_TYPE_MAX];

static inline const struct wire_type *wire_type_of(uint32_t type)
{
	static const struct wire_type none = { 0, 0, WIRE_NOT_WRITTEN, 0 };

	return type < PARAM_TYPE_MAX ? &g_wire_types[type] : &none;
}

static inline uint32_t wire_fixed_width(uint32_t type)
{
	return type < PARAM_TYPE_MAX ? g_wire_fixed_width[type] : 0;
}

#ifdef __cplusplus
}
#endif

#endif /* MORIX_WIRE_TYPES_H */
