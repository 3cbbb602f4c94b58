/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * Types of the event schema: the event table (one row per event type) and the
 * flag and enumeration value tables that name the values written into
 * records. Shared by the module and the user-space consumer library.
 */
#ifndef MORIX_SCHEMA_H
#define MORIX_SCHEMA_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

#include "schema/event_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PPM_MAX_NAME_LEN 32
#define PPM_MAX_EVENT_PARAMS 32

/* Wire types of parameters; codes are part of the record format. */
enum ppm_param_type {
	PARAM_NONE = 0,
	PARAM_INT8 = 1,
	PARAM_INT16 = 2,
	PARAM_INT32 = 3,
	PARAM_INT64 = 4,
	PARAM_UINT8 = 5,
	PARAM_UINT16 = 6,
	PARAM_UINT32 = 7,
	PARAM_UINT64 = 8,
	PARAM_STRING = 9,
	PARAM_BYTES = 10,
	PARAM_ERRNO = 11,
	PARAM_SOCKADDR = 12,
	PARAM_SOCKTUPLE = 13,
	PARAM_FD = 14,
	PARAM_PID = 15,
	PARAM_FDLIST = 16,
	PARAM_PATH = 17,
	PARAM_SYSCALL_ID = 18,
	PARAM_SIGNAL = 19,
	PARAM_RELTIME = 20,
	PARAM_ABSTIME = 21,
	PARAM_PORT = 22,
	PARAM_IPV4_ADDR = 26,
	PARAM_DYNAMIC = 27,
	PARAM_FLAGS8 = 28,
	PARAM_FLAGS16 = 29,
	PARAM_FLAGS32 = 30,
	PARAM_UID = 31,
	PARAM_GID = 32,
	PARAM_SIGSET = 34,
	PARAM_STRING_ARRAY = 35,
	PARAM_STRING_PAIR_ARRAY = 36,
	PARAM_IPV6_ADDR = 38,
	PARAM_MODE = 42,
	PARAM_RELPATH = 43,
	PARAM_ENUM8 = 44,
	PARAM_ENUM16 = 45,
	PARAM_ENUM32 = 46,
	PARAM_FD32 = 47,
	PARAM_PID32 = 48,
};

/* Display hints for consumers. */
enum ppm_print_format {
	FMT_NA = 0,
	FMT_DEC = 1,
	FMT_HEX = 2,
	FMT_OCT = 6,
};

/* Event categories: one class value plus source bits. */
enum ppm_event_category {
	CAT_NONE = 0,
	CAT_OTHER = 1,
	CAT_FILE = 2,
	CAT_NET = 3,
	CAT_IPC = 4,
	CAT_MEMORY = 5,
	CAT_PROCESS = 6,
	CAT_SLEEP = 7,
	CAT_SYSTEM = 8,
	CAT_SIGNAL = 9,
	CAT_USER = 10,
	CAT_TIME = 11,
	CAT_IO_READ = 0x20,
	CAT_IO_WRITE = 0x21,
	CAT_IO_OTHER = 0x22,
	CAT_WAIT = 0x40,
	CAT_SCHEDULER = 0x80,
	CAT_SRC_INTERNAL = 0x100,
	CAT_SRC_SYSCALL = 0x200,
	CAT_SRC_TRACEPOINT = 0x400,
	CAT_SRC_PLUGIN = 0x800,
	CAT_SRC_METAEVENT = 0x1000,
	CAT_SRC_SNAPSHOT = 0x2000,
};

/* Event flags: schema data for consumers, never tested by the module. */
enum ppm_event_flags {
	EVF_CREATES_FD = 0x1,
	EVF_DESTROYS_FD = 0x2,
	EVF_USES_FD = 0x4,
	EVF_READS_FROM_FD = 0x8,
	EVF_WRITES_TO_FD = 0x10,
	EVF_MODIFIES_STATE = 0x20,
	EVF_UNUSED = 0x40,
	EVF_WAITS = 0x80,
	EVF_NO_SYSCALL = 0x100,
	EVF_OLD_VERSION = 0x200,
	EVF_CONSUMER_MARK_A = 0x800,
	EVF_CONSUMER_MARK_B = 0x1000,
};

struct param_desc {
	char name[PPM_MAX_NAME_LEN];
	uint32_t type;      /* enum ppm_param_type */
	uint32_t fmt;       /* enum ppm_print_format */
	const void *info;   /* name_value table, or param_desc selectors */
	uint8_t ninfo;      /* selector count of a PARAM_DYNAMIC parameter */
	/*
	 * Of a text parameter read from user memory, the most bytes it takes,
	 * its NUL included, where the kernel itself refuses a longer text: a
	 * longer one is cut to text_max - 1 bytes and a NUL, as the room cuts
	 * a text. 0: the type's own limit (wire_types.h), or only the room.
	 */
	uint16_t text_max;
};

/*
 * The kernel's own bounds of user texts the event table types as plain
 * strings, NUL included; a call with a longer text fails.
 */
#define TEXT_MAX_PATH 4096		/* getname, and mount's strndup_user: PATH_MAX */
#define TEXT_MAX_FSCONFIG_KEY 256	/* fsconfig's key */
#define TEXT_MAX_MEMFD_NAME 250		/* memfd_create: NAME_MAX less "memfd:" */
/* delete_module: the kernel's MODULE_NAME_LEN, 64 less a pointer-sized word */
#define TEXT_MAX_MODULE_NAME (64 - sizeof(unsigned long))

/*
 * How a call that moves data names the socket the data went through, which
 * the module's dynamic snapshot length looks at: the descriptor, and for an
 * unconnected socket the address the call sends to or came from. The
 * process_vm calls name a process id where other calls name a descriptor,
 * and no socket of the caller that has that number is theirs.
 */
enum event_socket_ref {
	SOCKREF_FD = 0,		/* the descriptor alone */
	SOCKREF_ADDR_ARG4,	/* and the address at argument 4 (sendto, recvfrom) */
	SOCKREF_MSGHDR_ARG1,	/* and the name of the header at argument 1 (sendmsg, recvmsg) */
	SOCKREF_NO_FD,		/* no descriptor (process_vm_readv, process_vm_writev) */
};

struct event_desc {
	char name[PPM_MAX_NAME_LEN];
	uint32_t category;
	uint32_t flags;
	uint32_t nparams;
	struct param_desc params[PPM_MAX_EVENT_PARAMS];
	uint8_t socket_ref;	/* enum event_socket_ref */
};

struct name_value {
	const char *name;
	uint32_t value;
};

/* Lookup of the value tables and selector arrays by name, for consumers. */
struct value_table_ref {
	const char *name;
	const struct name_value *rows;
	uint32_t nrows; /* without the terminating row */
};

struct dynamic_param_ref {
	const char *name;
	const struct param_desc *entries;
	uint32_t nentries;
};

extern const struct event_desc g_event_info[PPM_EVENT_MAX];

#define PPM_NUM_VALUE_TABLES 55
#define PPM_NUM_DYNAMIC_PARAMS 4
extern const struct value_table_ref g_value_tables[PPM_NUM_VALUE_TABLES];
extern const struct dynamic_param_ref g_dynamic_params[PPM_NUM_DYNAMIC_PARAMS];

#ifdef __cplusplus
}
#endif

#include "schema/value_tables.h"

#endif /* MORIX_SCHEMA_H */
