/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The module's own encoding of kernel flags and enumerations. Rows stay in
 * their stored order, duplicates included: consumers match values against
 * rows in order.
 */
#include "schema/schema.h"
#include "schema/value_lists.h"

/* A named row of a list of schema/value_lists.h. */
#define VALUE_ROW(name, value) { #name, value },

/* An enumeration made up by the module, compared by equality: 0x3 is INOTIFY, not EVENTFD with
   EVENTPOLL. The closing { 0, 0 } row is told from a real one by its null name, since 0x0 is a
   valid value here and in many tables below. */
const struct name_value anon_inode_fd_types[] = {
	{ "ANON_INODE_FD_TYPE_UNKNOWN", 0x0 },
	{ "ANON_INODE_FD_TYPE_EVENTFD", 0x1 },
	{ "ANON_INODE_FD_TYPE_EVENTPOLL", 0x2 },
	{ "ANON_INODE_FD_TYPE_INOTIFY", 0x3 },
	{ "ANON_INODE_FD_TYPE_SIGNALFD", 0x4 },
	{ "ANON_INODE_FD_TYPE_TIMERFD", 0x5 },
	{ "ANON_INODE_FD_TYPE_IO_URING", 0x6 },
	{ "ANON_INODE_FD_TYPE_USERFAULTFD", 0x7 },
	{ "ANON_INODE_FD_TYPE_PIDFD", 0x8 },
	{ "ANON_INODE_FD_TYPE_BPF_MAP", 0x9 },
	{ "ANON_INODE_FD_TYPE_BPF_PROG", 0xa },
	{ "ANON_INODE_FD_TYPE_BPF_LINK", 0xb },
	{ "ANON_INODE_FD_TYPE_BPF_ITER", 0xc },
	{ "ANON_INODE_FD_TYPE_PERF_EVENT", 0xd },
	{ 0, 0 },
};
/* Ties the array to its row constant, which leaves out the closing row: 14 names plus the
   terminator make 15 elements, so the constant must be 14. Adding or dropping a row without
   changing the constant stops the build, and g_value_tables publishes the same constant as the
   length. */
_Static_assert(sizeof(anon_inode_fd_types) / sizeof(anon_inode_fd_types[0]) == anon_inode_fd_types_rows + 1, "anon_inode_fd_types rows");

/* The same bits as the kernel's, written out here because they have no X/N list. */
const struct name_value finit_module_flags[] = {
	{ "MODULE_INIT_IGNORE_MODVERSIONS", 0x1 },
	{ "MODULE_INIT_IGNORE_VERMAGIC", 0x2 },
	{ "MODULE_INIT_COMPRESSED_FILE", 0x4 },
	{ 0, 0 },
};
_Static_assert(sizeof(finit_module_flags) / sizeof(finit_module_flags[0]) == finit_module_flags_rows + 1, "finit_module_flags rows");

/* Numbered as in the kernel, where these flags start at bit 1; 0x1 has no name. */
const struct name_value close_range_flags[] = {
	{ "CLOSE_RANGE_UNSHARE", 0x2 },
	{ "CLOSE_RANGE_CLOEXEC", 0x4 },
	{ 0, 0 },
};
_Static_assert(sizeof(close_range_flags) / sizeof(close_range_flags[0]) == close_range_flags_rows + 1, "close_range_flags rows");

/* VALUE_ROW is passed for both X and N, so the two kinds of row look alike in the table; the
   distinction matters to the fillers only. Its # operator takes the name before macro expansion,
   so the row reads "O_NONBLOCK" even where O_NONBLOCK is a defined macro. It also supplies the
   comma, so none follows the list. */
const struct name_value delete_module_flags[] = {
	MORIX_VALUES_delete_module_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
/* For a table built from a list this counts the expanded rows, so a row added in
   schema/value_lists.h fails here until the constant follows. */
_Static_assert(sizeof(delete_module_flags) / sizeof(delete_module_flags[0]) == delete_module_flags_rows + 1, "delete_module_flags rows");

/* The kernel's bpf command numbers. BPF_PROG_TEST_RUN and BPF_PROG_RUN are two names for 0xa, so
   an in-order match gives the first. Because of that pair, rows after it stand one position beyond
   their value, and the 36 values take 37 rows. */
const struct name_value bpf_commands[] = {
	{ "BPF_MAP_CREATE", 0x0 },
	{ "BPF_MAP_LOOKUP_ELEM", 0x1 },
	{ "BPF_MAP_UPDATE_ELEM", 0x2 },
	{ "BPF_MAP_DELETE_ELEM", 0x3 },
	{ "BPF_MAP_GET_NEXT_KEY", 0x4 },
	{ "BPF_PROG_LOAD", 0x5 },
	{ "BPF_OBJ_PIN", 0x6 },
	{ "BPF_OBJ_GET", 0x7 },
	{ "BPF_PROG_ATTACH", 0x8 },
	{ "BPF_PROG_DETACH", 0x9 },
	{ "BPF_PROG_TEST_RUN", 0xa },
	{ "BPF_PROG_RUN", 0xa },
	{ "BPF_PROG_GET_NEXT_ID", 0xb },
	{ "BPF_MAP_GET_NEXT_ID", 0xc },
	{ "BPF_PROG_GET_FD_BY_ID", 0xd },
	{ "BPF_MAP_GET_FD_BY_ID", 0xe },
	{ "BPF_OBJ_GET_INFO_BY_FD", 0xf },
	{ "BPF_PROG_QUERY", 0x10 },
	{ "BPF_RAW_TRACEPOINT_OPEN", 0x11 },
	{ "BPF_BTF_LOAD", 0x12 },
	{ "BPF_BTF_GET_FD_BY_ID", 0x13 },
	{ "BPF_TASK_FD_QUERY", 0x14 },
	{ "BPF_MAP_LOOKUP_AND_DELETE_ELEM", 0x15 },
	{ "BPF_MAP_FREEZE", 0x16 },
	{ "BPF_BTF_GET_NEXT_ID", 0x17 },
	{ "BPF_MAP_LOOKUP_BATCH", 0x18 },
	{ "BPF_MAP_LOOKUP_AND_DELETE_BATCH", 0x19 },
	{ "BPF_MAP_UPDATE_BATCH", 0x1a },
	{ "BPF_MAP_DELETE_BATCH", 0x1b },
	{ "BPF_LINK_CREATE", 0x1c },
	{ "BPF_LINK_UPDATE", 0x1d },
	{ "BPF_LINK_GET_FD_BY_ID", 0x1e },
	{ "BPF_LINK_GET_NEXT_ID", 0x1f },
	{ "BPF_ENABLE_STATS", 0x20 },
	{ "BPF_ITER_CREATE", 0x21 },
	{ "BPF_LINK_DETACH", 0x22 },
	{ "BPF_PROG_BIND_MAP", 0x23 },
	{ 0, 0 },
};
_Static_assert(sizeof(bpf_commands) / sizeof(bpf_commands[0]) == bpf_commands_rows + 1, "bpf_commands rows");

/* Permission bits can be tested one by one, but the S_IF rows are values of a four-bit field and
   must be compared after masking with 0xf000. S_IFBLK (0x6000) contains the S_IFCHR bit (0x2000),
   and S_IFSOCK (0xc000) contains S_IFREG (0x8000). A block device with mode 0660 is 0x6000 | 0x1b0
   = 0x61b0. */
const struct name_value mknod_mode[] = {
	{ "S_IXOTH", 0x1 },
	{ "S_IWOTH", 0x2 },
	{ "S_IROTH", 0x4 },
	{ "S_IXGRP", 0x8 },
	{ "S_IWGRP", 0x10 },
	{ "S_IRGRP", 0x20 },
	{ "S_IXUSR", 0x40 },
	{ "S_IWUSR", 0x80 },
	{ "S_IRUSR", 0x100 },
	{ "S_ISVTX", 0x200 },
	{ "S_ISGID", 0x400 },
	{ "S_ISUID", 0x800 },
	{ "S_IFREG", 0x8000 },
	{ "S_IFCHR", 0x2000 },
	{ "S_IFBLK", 0x6000 },
	{ "S_IFIFO", 0x1000 },
	{ "S_IFSOCK", 0xc000 },
	{ 0, 0 },
};
_Static_assert(sizeof(mknod_mode) / sizeof(mknod_mode[0]) == mknod_mode_rows + 1, "mknod_mode rows");

/* A single flag, so a stored value is either 0 or 0x1; with 0 no row matches. */
const struct name_value pidfd_open_flags[] = {
	MORIX_VALUES_pidfd_open_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(pidfd_open_flags) / sizeof(pidfd_open_flags[0]) == pidfd_open_flags_rows + 1, "pidfd_open_flags rows");

/* The kernel's own bits. Its huge page size, encoded in the high bits of the same argument, has no
   row. */
const struct name_value memfd_create_flags[] = {
	{ "MFD_CLOEXEC", 0x1 },
	{ "MFD_ALLOW_SEALING", 0x2 },
	{ "MFD_HUGETLB", 0x4 },
	{ 0, 0 },
};
_Static_assert(sizeof(memfd_create_flags) / sizeof(memfd_create_flags[0]) == memfd_create_flags_rows + 1, "memfd_create_flags rows");

/* The kernel's operation numbers, 0x0 to 0x20 without a gap. Zero is a real operation, so a field
   left at zero reads as KEYCTL_GET_KEYRING_ID. */
const struct name_value keyctl_operations[] = {
	{ "KEYCTL_GET_KEYRING_ID", 0x0 },
	{ "KEYCTL_JOIN_SESSION_KEYRING", 0x1 },
	{ "KEYCTL_UPDATE", 0x2 },
	{ "KEYCTL_REVOKE", 0x3 },
	{ "KEYCTL_CHOWN", 0x4 },
	{ "KEYCTL_SETPERM", 0x5 },
	{ "KEYCTL_DESCRIBE", 0x6 },
	{ "KEYCTL_CLEAR", 0x7 },
	{ "KEYCTL_LINK", 0x8 },
	{ "KEYCTL_UNLINK", 0x9 },
	{ "KEYCTL_SEARCH", 0xa },
	{ "KEYCTL_READ", 0xb },
	{ "KEYCTL_INSTANTIATE", 0xc },
	{ "KEYCTL_NEGATE", 0xd },
	{ "KEYCTL_SET_REQKEY_KEYRING", 0xe },
	{ "KEYCTL_SET_TIMEOUT", 0xf },
	{ "KEYCTL_ASSUME_AUTHORITY", 0x10 },
	{ "KEYCTL_GET_SECURITY", 0x11 },
	{ "KEYCTL_SESSION_TO_PARENT", 0x12 },
	{ "KEYCTL_REJECT", 0x13 },
	{ "KEYCTL_INSTANTIATE_IOV", 0x14 },
	{ "KEYCTL_INVALIDATE", 0x15 },
	{ "KEYCTL_GET_PERSISTENT", 0x16 },
	{ "KEYCTL_DH_COMPUTE", 0x17 },
	{ "KEYCTL_PKEY_QUERY", 0x18 },
	{ "KEYCTL_PKEY_ENCRYPT", 0x19 },
	{ "KEYCTL_PKEY_DECRYPT", 0x1a },
	{ "KEYCTL_PKEY_SIGN", 0x1b },
	{ "KEYCTL_PKEY_VERIFY", 0x1c },
	{ "KEYCTL_RESTRICT_KEYRING", 0x1d },
	{ "KEYCTL_MOVE", 0x1e },
	{ "KEYCTL_CAPABILITIES", 0x1f },
	{ "KEYCTL_WATCH_KEY", 0x20 },
	{ 0, 0 },
};
_Static_assert(sizeof(keyctl_operations) / sizeof(keyctl_operations[0]) == keyctl_operations_rows + 1, "keyctl_operations rows");

/* Kernel numbers for a selection of options. They are sparse (0x4 is followed by 0x7), so look a
   value up by comparing rows, not by index, and expect options that match none. */
const struct name_value prctl_options[] = {
	{ "PR_GET_DUMPABLE", 0x3 },
	{ "PR_SET_DUMPABLE", 0x4 },
	{ "PR_GET_KEEPCAPS", 0x7 },
	{ "PR_SET_KEEPCAPS", 0x8 },
	{ "PR_SET_NAME", 0xf },
	{ "PR_GET_NAME", 0x10 },
	{ "PR_GET_SECCOMP", 0x15 },
	{ "PR_SET_SECCOMP", 0x16 },
	{ "PR_CAPBSET_READ", 0x17 },
	{ "PR_CAPBSET_DROP", 0x18 },
	{ "PR_GET_SECUREBITS", 0x1b },
	{ "PR_SET_SECUREBITS", 0x1c },
	{ "PR_MCE_KILL", 0x21 },
	{ "PR_MCE_KILL", 0x21 },
	{ "PR_SET_MM", 0x23 },
	{ "PR_SET_CHILD_SUBREAPER", 0x24 },
	{ "PR_GET_CHILD_SUBREAPER", 0x25 },
	{ "PR_SET_NO_NEW_PRIVS", 0x26 },
	{ "PR_GET_NO_NEW_PRIVS", 0x27 },
	{ "PR_GET_TID_ADDRESS", 0x28 },
	{ "PR_SET_THP_DISABLE", 0x29 },
	{ "PR_GET_THP_DISABLE", 0x2a },
	{ "PR_CAP_AMBIENT", 0x2f },
	{ 0, 0 },
};
_Static_assert(sizeof(prctl_options) / sizeof(prctl_options[0]) == prctl_options_rows + 1, "prctl_options rows");

/* Holds the converted bit 0x1; the kernel's raw EPOLL_CLOEXEC would match no row. */
const struct name_value epoll_create1_flags[] = {
	MORIX_VALUES_epoll_create1_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(epoll_create1_flags) / sizeof(epoll_create1_flags[0]) == epoll_create1_flags_rows + 1, "epoll_create1_flags rows");

/* Kernel command numbers, compared whole: 0x3 is FSCONFIG_SET_PATH, not a mix of 0x1 and 0x2. */
const struct name_value fsconfig_cmds[] = {
	{ "FSCONFIG_SET_FLAG", 0x0 },
	{ "FSCONFIG_SET_STRING", 0x1 },
	{ "FSCONFIG_SET_BINARY", 0x2 },
	{ "FSCONFIG_SET_PATH", 0x3 },
	{ "FSCONFIG_SET_PATH_EMPTY", 0x4 },
	{ "FSCONFIG_SET_FD", 0x5 },
	{ "FSCONFIG_CMD_CREATE", 0x6 },
	{ "FSCONFIG_CMD_RECONFIGURE", 0x7 },
	{ 0, 0 },
};
_Static_assert(sizeof(fsconfig_cmds) / sizeof(fsconfig_cmds[0]) == fsconfig_cmds_rows + 1, "fsconfig_cmds rows");

/* The kernel's only mlock2 flag, with its own number. */
const struct name_value mlock2_flags[] = {
	{ "MLOCK_ONFAULT", 0x1 },
	{ 0, 0 },
};
_Static_assert(sizeof(mlock2_flags) / sizeof(mlock2_flags[0]) == mlock2_flags_rows + 1, "mlock2_flags rows");

/* The generic kernel numbers. Some architectures differ, powerpc having MCL_CURRENT at 0x2000, so
   a raw argument does not fit these rows everywhere. */
const struct name_value mlockall_flags[] = {
	{ "MCL_CURRENT", 0x1 },
	{ "MCL_FUTURE", 0x2 },
	{ "MCL_ONFAULT", 0x4 },
	{ 0, 0 },
};
_Static_assert(sizeof(mlockall_flags) / sizeof(mlockall_flags[0]) == mlockall_flags_rows + 1, "mlockall_flags rows");

/* The kernel's opcodes in sequence, 0x0 to 0x15, so here each value is also its row position. A
   new opcode goes at the end to keep that true. */
const struct name_value io_uring_register_opcodes[] = {
	{ "IORING_REGISTER_BUFFERS", 0x0 },
	{ "IORING_UNREGISTER_BUFFERS", 0x1 },
	{ "IORING_REGISTER_FILES", 0x2 },
	{ "IORING_UNREGISTER_FILES", 0x3 },
	{ "IORING_REGISTER_EVENTFD", 0x4 },
	{ "IORING_UNREGISTER_EVENTFD", 0x5 },
	{ "IORING_REGISTER_FILES_UPDATE", 0x6 },
	{ "IORING_REGISTER_EVENTFD_ASYNC", 0x7 },
	{ "IORING_REGISTER_PROBE", 0x8 },
	{ "IORING_REGISTER_PERSONALITY", 0x9 },
	{ "IORING_UNREGISTER_PERSONALITY", 0xa },
	{ "IORING_REGISTER_RESTRICTIONS", 0xb },
	{ "IORING_REGISTER_ENABLE_RINGS", 0xc },
	{ "IORING_REGISTER_FILES2", 0xd },
	{ "IORING_REGISTER_FILES_UPDATE2", 0xe },
	{ "IORING_REGISTER_BUFFERS2", 0xf },
	{ "IORING_REGISTER_BUFFERS_UPDATE", 0x10 },
	{ "IORING_REGISTER_IOWQ_AFF", 0x11 },
	{ "IORING_UNREGISTER_IOWQ_AFF", 0x12 },
	{ "IORING_REGISTER_IOWQ_MAX_WORKERS", 0x13 },
	{ "IORING_REGISTER_RING_FDS", 0x14 },
	{ "IORING_UNREGISTER_RING_FDS", 0x15 },
	{ 0, 0 },
};
_Static_assert(sizeof(io_uring_register_opcodes) / sizeof(io_uring_register_opcodes[0]) == io_uring_register_opcodes_rows + 1, "io_uring_register_opcodes rows");

/* Kernel bits for io_uring_enter, which may be combined: 0x3 asks for events and wakes the
   submission thread. */
const struct name_value io_uring_enter_flags[] = {
	{ "IORING_ENTER_GETEVENTS", 0x1 },
	{ "IORING_ENTER_SQ_WAKEUP", 0x2 },
	{ "IORING_ENTER_SQ_WAIT", 0x4 },
	{ "IORING_ENTER_EXT_ARG", 0x8 },
	{ 0, 0 },
};
_Static_assert(sizeof(io_uring_enter_flags) / sizeof(io_uring_enter_flags[0]) == io_uring_enter_flags_rows + 1, "io_uring_enter_flags rows");

/* Feature bits that the kernel reports back from io_uring_setup, unlike the setup flags below,
   which the caller passes in. The numbers are the kernel's. */
const struct name_value io_uring_setup_feats[] = {
	{ "IORING_FEAT_SINGLE_MMAP", 0x1 },
	{ "IORING_FEAT_NODROP", 0x2 },
	{ "IORING_FEAT_SUBMIT_STABLE", 0x4 },
	{ "IORING_FEAT_RW_CUR_POS", 0x8 },
	{ "IORING_FEAT_CUR_PERSONALITY", 0x10 },
	{ "IORING_FEAT_FAST_POLL", 0x20 },
	{ "IORING_FEAT_POLL_32BITS", 0x40 },
	{ "IORING_FEAT_SQPOLL_NONFIXED", 0x80 },
	{ "IORING_FEAT_ENTER_EXT_ARG", 0x100 },
	{ "IORING_FEAT_NATIVE_WORKERS", 0x200 },
	{ "IORING_FEAT_RSRC_TAGS", 0x400 },
	{ 0, 0 },
};
_Static_assert(sizeof(io_uring_setup_feats) / sizeof(io_uring_setup_feats[0]) == io_uring_setup_feats_rows + 1, "io_uring_setup_feats rows");

/* The eight rows fill 0x1 to 0x80, so the next flag would need 0x100. */
const struct name_value io_uring_setup_flags[] = {
	MORIX_VALUES_io_uring_setup_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(io_uring_setup_flags) / sizeof(io_uring_setup_flags[0]) == io_uring_setup_flags_rows + 1, "io_uring_setup_flags rows");

/* Renumbered from the kernel's 0x1000 and 0x100 to 0x1 and 0x2. Other tables hold the same two
   names with other values, so these rows fit execveat only. */
const struct name_value execveat_flags[] = {
	{ "AT_EMPTY_PATH", 0x1 },
	{ "AT_SYMLINK_NOFOLLOW", 0x2 },
	{ 0, 0 },
};
_Static_assert(sizeof(execveat_flags) / sizeof(execveat_flags[0]) == execveat_flags_rows + 1, "execveat_flags rows");

/* Facts about the executable, not arguments: execve takes no flags. The two layer rows are not
   neighbours, upper being 0x2 and lower 0x8, with the memfd bit between them. */
const struct name_value execve_flags[] = {
	{ "EXE_WRITABLE", 0x1 },
	{ "EXE_UPPER_LAYER", 0x2 },
	{ "EXE_FROM_MEMFD", 0x4 },
	{ "EXE_LOWER_LAYER", 0x8 },
	{ 0, 0 },
};
_Static_assert(sizeof(execve_flags) / sizeof(execve_flags[0]) == execve_flags_rows + 1, "execve_flags rows");

/* These belong to the resolve field of openat2. The O_ flags of the same call are named by
   file_flags. */
const struct name_value openat2_flags[] = {
	MORIX_VALUES_openat2_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(openat2_flags) / sizeof(openat2_flags[0]) == openat2_flags_rows + 1, "openat2_flags rows");

/* The kernel's bits, unchanged. */
const struct name_value renameat2_flags[] = {
	{ "RENAME_NOREPLACE", 0x1 },
	{ "RENAME_EXCHANGE", 0x2 },
	{ "RENAME_WHITEOUT", 0x4 },
	{ 0, 0 },
};
_Static_assert(sizeof(renameat2_flags) / sizeof(renameat2_flags[0]) == renameat2_flags_rows + 1, "renameat2_flags rows");

/* Both flags together read 0x1400. Naming such a value with the linkat rows would turn no-follow
   into follow, as 0x400 is AT_SYMLINK_FOLLOW there. */
const struct name_value fchownat_flags[] = {
	MORIX_VALUES_fchownat_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(fchownat_flags) / sizeof(fchownat_flags[0]) == fchownat_flags_rows + 1, "fchownat_flags rows");

/* The same twelve permission rows as in mknod_mode, without file types. Mode 04755 is 0x9ed:
   S_ISUID 0x800, the three owner bits 0x1c0, group read and execute 0x28, others read and execute
   0x5. */
const struct name_value chmod_mode[] = {
	{ "S_IXOTH", 0x1 },
	{ "S_IWOTH", 0x2 },
	{ "S_IROTH", 0x4 },
	{ "S_IXGRP", 0x8 },
	{ "S_IWGRP", 0x10 },
	{ "S_IRGRP", 0x20 },
	{ "S_IXUSR", 0x40 },
	{ "S_IWUSR", 0x80 },
	{ "S_IRUSR", 0x100 },
	{ "S_ISVTX", 0x200 },
	{ "S_ISGID", 0x400 },
	{ "S_ISUID", 0x800 },
	{ 0, 0 },
};
_Static_assert(sizeof(chmod_mode) / sizeof(chmod_mode[0]) == chmod_mode_rows + 1, "chmod_mode rows");

/* Rows run from the highest bit to the lowest, so names found in row order come out that way as
   well. */
const struct name_value newfstatat_flags[] = {
	MORIX_VALUES_newfstatat_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(newfstatat_flags) / sizeof(newfstatat_flags[0]) == newfstatat_flags_rows + 1, "newfstatat_flags rows");

/* With AT_SYMLINK_FOLLOW absent there is no row to match, as not following is linkat's default. */
const struct name_value linkat_flags[] = {
	MORIX_VALUES_linkat_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(linkat_flags) / sizeof(linkat_flags[0]) == linkat_flags_rows + 1, "linkat_flags rows");

/* Zero, a plain file removal, matches no row. */
const struct name_value unlinkat_flags[] = {
	MORIX_VALUES_unlinkat_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(unlinkat_flags) / sizeof(unlinkat_flags[0]) == unlinkat_flags_rows + 1, "unlinkat_flags rows");

/* Each pair of opposites has two bits, so a clear bit never has to stand for a fact. The x86 error
   code works the other way, with one bit per pair. A user write to an absent page is 0x6 there and
   0x2 | 0x4 | 0x10 = 0x16 here, so the raw code cannot be matched against these rows. */
const struct name_value pf_flags[] = {
	{ "PROTECTION_VIOLATION", 0x1 },
	{ "PAGE_NOT_PRESENT", 0x2 },
	{ "WRITE_ACCESS", 0x4 },
	{ "READ_ACCESS", 0x8 },
	{ "USER_FAULT", 0x10 },
	{ "SUPERVISOR_FAULT", 0x20 },
	{ "RESERVED_PAGE", 0x40 },
	{ "INSTRUCTION_FETCH", 0x80 },
	{ 0, 0 },
};
_Static_assert(sizeof(pf_flags) / sizeof(pf_flags[0]) == pf_flags_rows + 1, "pf_flags rows");

/* R_OK, W_OK and X_OK are bits, so 0x6 asks for read and write. F_OK is zero and can only be found
   by comparing the whole value. */
const struct name_value access_flags[] = {
	{ "F_OK", 0x0 },
	{ "R_OK", 0x4 },
	{ "W_OK", 0x2 },
	{ "X_OK", 0x1 },
	{ 0, 0 },
};
_Static_assert(sizeof(access_flags) / sizeof(access_flags[0]) == access_flags_rows + 1, "access_flags rows");

/* Although the values are bits, only one command is passed per call. */
const struct name_value semctl_commands[] = {
	MORIX_VALUES_semctl_commands(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(semctl_commands) / sizeof(semctl_commands[0]) == semctl_commands_rows + 1, "semctl_commands rows");

/* An exclusive create reads 0x6000 and gives IPC_EXCL before IPC_CREAT. */
const struct name_value semget_flags[] = {
	MORIX_VALUES_semget_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(semget_flags) / sizeof(semget_flags[0]) == semget_flags_rows + 1, "semget_flags rows");

/* Both bits may be set in one operation, giving 0x3. */
const struct name_value semop_flags[] = {
	MORIX_VALUES_semop_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(semop_flags) / sizeof(semop_flags[0]) == semop_flags_rows + 1, "semop_flags rows");

/* One format applies at a time. A zero matches nothing, because even "not used" has a value, 0x1. */
const struct name_value quotactl_quota_fmts[] = {
	MORIX_VALUES_quotactl_quota_fmts(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(quotactl_quota_fmts) / sizeof(quotactl_quota_fmts[0]) == quotactl_quota_fmts_rows + 1, "quotactl_quota_fmts rows");

/* Only user and group quotas have rows; a project quota type has no name here. */
const struct name_value quotactl_types[] = {
	MORIX_VALUES_quotactl_types(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(quotactl_types) / sizeof(quotactl_types[0]) == quotactl_types_rows + 1, "quotactl_types rows");

/* The quota type, which the kernel packs into the same argument as the command, is named by
   quotactl_types. */
const struct name_value quotactl_cmds[] = {
	MORIX_VALUES_quotactl_cmds(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(quotactl_cmds) / sizeof(quotactl_cmds[0]) == quotactl_cmds_rows + 1, "quotactl_cmds rows");

/* The absence of flags is itself a bit, 0x1, which pushes V1_DQF_RSQUASH to 0x2 from the kernel's
   0x1. Zero matches neither row. */
const struct name_value quotactl_dqi_flags[] = {
	{ "DQF_NONE", 0x1 },
	{ "V1_DQF_RSQUASH", 0x2 },
	{ 0, 0 },
};
_Static_assert(sizeof(quotactl_dqi_flags) / sizeof(quotactl_dqi_flags[0]) == quotactl_dqi_flags_rows + 1, "quotactl_dqi_flags rows");

/* The kernel's bits, which may be combined. */
const struct name_value splice_flags[] = {
	{ "SPLICE_F_MOVE", 0x1 },
	{ "SPLICE_F_NONBLOCK", 0x2 },
	{ "SPLICE_F_MORE", 0x4 },
	{ "SPLICE_F_GIFT", 0x8 },
	{ 0, 0 },
};
_Static_assert(sizeof(splice_flags) / sizeof(splice_flags[0]) == splice_flags_rows + 1, "splice_flags rows");

/* MAP_32BIT and the other N rows are listed so that their bits keep a name, even though no map
   sets them from a kernel value. */
const struct name_value mmap_flags[] = {
	MORIX_VALUES_mmap_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(mmap_flags) / sizeof(mmap_flags[0]) == mmap_flags_rows + 1, "mmap_flags rows");

/* PROT_NONE stands last with 0x0: it fits only when the whole value is zero. A read and write
   mapping is 0x3. */
const struct name_value prot_flags[] = {
	MORIX_VALUES_prot_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(prot_flags) / sizeof(prot_flags[0]) == prot_flags_rows + 1, "prot_flags rows");

/* Rows run downward without a gap from 0x26 to 0x0, so 39 names are expected by the check below.
   Values are compared whole. */
const struct name_value ptrace_requests[] = {
	MORIX_VALUES_ptrace_requests(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(ptrace_requests) / sizeof(ptrace_requests[0]) == ptrace_requests_rows + 1, "ptrace_requests rows");

/* Option numbers, not bits. They are meaningful for the socket level only, as other levels number
   their options separately. */
const struct name_value sockopt_options[] = {
	MORIX_VALUES_sockopt_options(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(sockopt_options) / sizeof(sockopt_options[0]) == sockopt_options_rows + 1, "sockopt_options rows");

/* UNKNOWN shares its spelling with rows of other tables, so a name is unique only within its
   table. */
const struct name_value sockopt_levels[] = {
	MORIX_VALUES_sockopt_levels(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(sockopt_levels) / sizeof(sockopt_levels[0]) == sockopt_levels_rows + 1, "sockopt_levels rows");

/* Rows are not in numeric order: the F_OFD_ commands, with the highest values, come near the end,
   just before UNKNOWN. */
const struct name_value fcntl_commands[] = {
	MORIX_VALUES_fcntl_commands(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(fcntl_commands) / sizeof(fcntl_commands[0]) == fcntl_commands_rows + 1, "fcntl_commands rows");

/* Unknown is 0xff and not zero, because zero is RLIMIT_CPU. A field left at zero therefore names a
   real limit. The other rows are the generic kernel numbers from high to low. */
const struct name_value rlimit_resources[] = {
	{ "RLIMIT_UNKNOWN", 0xff },
	{ "RLIMIT_RTTIME", 0xf },
	{ "RLIMIT_RTPRIO", 0xe },
	{ "RLIMIT_NICE", 0xd },
	{ "RLIMIT_MSGQUEUE", 0xc },
	{ "RLIMIT_SIGPENDING", 0xb },
	{ "RLIMIT_LOCKS", 0xa },
	{ "RLIMIT_AS", 0x9 },
	{ "RLIMIT_MEMLOCK", 0x8 },
	{ "RLIMIT_NOFILE", 0x7 },
	{ "RLIMIT_NPROC", 0x6 },
	{ "RLIMIT_RSS", 0x5 },
	{ "RLIMIT_CORE", 0x4 },
	{ "RLIMIT_STACK", 0x3 },
	{ "RLIMIT_DATA", 0x2 },
	{ "RLIMIT_FSIZE", 0x1 },
	{ "RLIMIT_CPU", 0x0 },
	{ 0, 0 },
};
_Static_assert(sizeof(rlimit_resources) / sizeof(rlimit_resources[0]) == rlimit_resources_rows + 1, "rlimit_resources rows");

/* As with the limits, zero is taken, here by SHUT_RD, so unknown is 0xffff. SHUT_RDWR is the
   number 2 and not SHUT_RD combined with SHUT_WR; compare whole values. */
const struct name_value shutdown_how[] = {
	{ "SHUT_UNKNOWN", 0xffff },
	{ "SHUT_RDWR", 0x2 },
	{ "SHUT_WR", 0x1 },
	{ "SHUT_RD", 0x0 },
	{ 0, 0 },
};
_Static_assert(sizeof(shutdown_how) / sizeof(shutdown_how[0]) == shutdown_how_rows + 1, "shutdown_how rows");

/* There is no row for an unknown value, and the kernel's SEEK_DATA (3) and SEEK_HOLE (4) have none
   either, so a lookup may find nothing. */
const struct name_value lseek_whence[] = {
	{ "SEEK_END", 0x2 },
	{ "SEEK_CUR", 0x1 },
	{ "SEEK_SET", 0x0 },
	{ 0, 0 },
};
_Static_assert(sizeof(lseek_whence) / sizeof(lseek_whence[0]) == lseek_whence_rows + 1, "lseek_whence rows");

/* The kernel's umount2 bits, with the names cut down to leave out their prefix. */
const struct name_value umount_flags[] = {
	{ "FORCE", 0x1 },
	{ "DETACH", 0x2 },
	{ "EXPIRE", 0x4 },
	{ "NOFOLLOW", 0x8 },
	{ 0, 0 },
};
_Static_assert(sizeof(umount_flags) / sizeof(umount_flags[0]) == umount_flags_rows + 1, "umount_flags rows");

/* The kernel's MS_ bits without the prefix, leaving 0x100, 0x200, 0x4000000 and 0x8000000 unnamed.
   NOUSER is bit 31, so values have to be handled as unsigned: a signed 32-bit copy would be
   negative and, once widened to 64 bits, no longer equal 0x80000000. */
const struct name_value mount_flags[] = {
	{ "RDONLY", 0x1 },
	{ "NOSUID", 0x2 },
	{ "NODEV", 0x4 },
	{ "NOEXEC", 0x8 },
	{ "SYNCHRONOUS", 0x10 },
	{ "REMOUNT", 0x20 },
	{ "MANDLOCK", 0x40 },
	{ "DIRSYNC", 0x80 },
	{ "NOATIME", 0x400 },
	{ "NODIRATIME", 0x800 },
	{ "BIND", 0x1000 },
	{ "MOVE", 0x2000 },
	{ "REC", 0x4000 },
	{ "SILENT", 0x8000 },
	{ "POSIXACL", 0x10000 },
	{ "UNBINDABLE", 0x20000 },
	{ "PRIVATE", 0x40000 },
	{ "SLAVE", 0x80000 },
	{ "SHARED", 0x100000 },
	{ "RELATIME", 0x200000 },
	{ "KERNMOUNT", 0x400000 },
	{ "I_VERSION", 0x800000 },
	{ "STRICTATIME", 0x1000000 },
	{ "LAZYTIME", 0x2000000 },
	{ "NOSEC", 0x10000000 },
	{ "BORN", 0x20000000 },
	{ "ACTIVE", 0x40000000 },
	{ "NOUSER", 0x80000000 },
	{ 0, 0 },
};
_Static_assert(sizeof(mount_flags) / sizeof(mount_flags[0]) == mount_flags_rows + 1, "mount_flags rows");

/* Used for a mask, so several rows can match: readable with a hang-up is 0x1 | 0x20 = 0x21. */
const struct name_value poll_flags[] = {
	MORIX_VALUES_poll_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(poll_flags) / sizeof(poll_flags[0]) == poll_flags_rows + 1, "poll_flags rows");

/* Match in two steps: test the two modifier rows as bits, then compare what is left with the
   commands. For 0x81 that gives the private flag and FUTEX_WAKE. Testing commands as bits would
   read FUTEX_REQUEUE (0x3) as FUTEX_WAKE and FUTEX_FD, and would never find FUTEX_WAIT, which is
   zero. */
const struct name_value futex_operations[] = {
	MORIX_VALUES_futex_operations(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(futex_operations) / sizeof(futex_operations[0]) == futex_operations_rows + 1, "futex_operations rows");

/* A mask whose rows are single bits, so the order affects only the order of the names. */
const struct name_value clone_flags[] = {
	MORIX_VALUES_clone_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(clone_flags) / sizeof(clone_flags[0]) == clone_flags_rows + 1, "clone_flags rows");

/* The kernel's LOCK_ bits and a zero row for no lock operation. An exclusive lock that must not
   block is 0x2 | 0x4 = 0x6. */
const struct name_value flock_flags[] = {
	{ "LOCK_SH", 0x1 },
	{ "LOCK_EX", 0x2 },
	{ "LOCK_NB", 0x4 },
	{ "LOCK_UN", 0x8 },
	{ "LOCK_NONE", 0x0 },
	{ 0, 0 },
};
_Static_assert(sizeof(flock_flags) / sizeof(flock_flags[0]) == flock_flags_rows + 1, "flock_flags rows");

/* The same two layer facts have the bits 0x8000 and 0x10000 in file_flags, so values of the two
   tables cannot be swapped. */
const struct name_value creat_flags[] = {
	{ "FD_UPPER_LAYER_CREAT", 0x1 },
	{ "FD_LOWER_LAYER_CREAT", 0x2 },
	{ 0, 0 },
};
_Static_assert(sizeof(creat_flags) / sizeof(creat_flags[0]) == creat_flags_rows + 1, "creat_flags rows");

/* Keep the row order of the list. Opening for read and write with O_CREAT gives 0x7; O_RDWR comes
   before O_WRONLY and O_RDONLY, so a consumer that takes its bits out first is left with nothing
   for those two. O_NONE applies only to a value of zero. */
const struct name_value file_flags[] = {
	MORIX_VALUES_file_flags(VALUE_ROW, VALUE_ROW)
	{ 0, 0 },
};
_Static_assert(sizeof(file_flags) / sizeof(file_flags[0]) == file_flags_rows + 1, "file_flags rows");

/* The kernel's family numbers from high to low, with gaps such as 0x1b and 0x1c. Two numbers have
   two names each: 0x10 is AF_ROUTE and AF_NETLINK, 0x1 is AF_LOCAL and AF_UNIX. The first row wins
   an in-order match, so swapping a pair would change the name reported for the same value. */
const struct name_value socket_families[] = {
	{ "AF_NFC", 0x27 },
	{ "AF_ALG", 0x26 },
	{ "AF_CAIF", 0x25 },
	{ "AF_IEEE802154", 0x24 },
	{ "AF_PHONET", 0x23 },
	{ "AF_ISDN", 0x22 },
	{ "AF_RXRPC", 0x21 },
	{ "AF_IUCV", 0x20 },
	{ "AF_BLUETOOTH", 0x1f },
	{ "AF_TIPC", 0x1e },
	{ "AF_CAN", 0x1d },
	{ "AF_LLC", 0x1a },
	{ "AF_WANPIPE", 0x19 },
	{ "AF_PPPOX", 0x18 },
	{ "AF_IRDA", 0x17 },
	{ "AF_SNA", 0x16 },
	{ "AF_RDS", 0x15 },
	{ "AF_ATMSVC", 0x14 },
	{ "AF_ECONET", 0x13 },
	{ "AF_ASH", 0x12 },
	{ "AF_PACKET", 0x11 },
	{ "AF_ROUTE", 0x10 },
	{ "AF_NETLINK", 0x10 },
	{ "AF_KEY", 0xf },
	{ "AF_SECURITY", 0xe },
	{ "AF_NETBEUI", 0xd },
	{ "AF_DECnet", 0xc },
	{ "AF_ROSE", 0xb },
	{ "AF_INET6", 0xa },
	{ "AF_X25", 0x9 },
	{ "AF_ATMPVC", 0x8 },
	{ "AF_BRIDGE", 0x7 },
	{ "AF_NETROM", 0x6 },
	{ "AF_APPLETALK", 0x5 },
	{ "AF_IPX", 0x4 },
	{ "AF_AX25", 0x3 },
	{ "AF_INET", 0x2 },
	{ "AF_LOCAL", 0x1 },
	{ "AF_UNIX", 0x1 },
	{ "AF_UNSPEC", 0x0 },
	{ 0, 0 },
};
_Static_assert(sizeof(socket_families) / sizeof(socket_families[0]) == socket_families_rows + 1, "socket_families rows");

/* Directory of the tables above, in the order they are defined: the table's name, its first row
   and its number of rows without the terminator. A new table needs an entry here and a higher
   PPM_NUM_VALUE_TABLES. Too many entries for that size are rejected by the compiler, but too few
   are accepted and leave zeroed entries with null pointers at the end, so change both together. */
const struct value_table_ref g_value_tables[PPM_NUM_VALUE_TABLES] = {
	{ "anon_inode_fd_types", anon_inode_fd_types, anon_inode_fd_types_rows },
	{ "finit_module_flags", finit_module_flags, finit_module_flags_rows },
	{ "close_range_flags", close_range_flags, close_range_flags_rows },
	{ "delete_module_flags", delete_module_flags, delete_module_flags_rows },
	{ "bpf_commands", bpf_commands, bpf_commands_rows },
	{ "mknod_mode", mknod_mode, mknod_mode_rows },
	{ "pidfd_open_flags", pidfd_open_flags, pidfd_open_flags_rows },
	{ "memfd_create_flags", memfd_create_flags, memfd_create_flags_rows },
	{ "keyctl_operations", keyctl_operations, keyctl_operations_rows },
	{ "prctl_options", prctl_options, prctl_options_rows },
	{ "epoll_create1_flags", epoll_create1_flags, epoll_create1_flags_rows },
	{ "fsconfig_cmds", fsconfig_cmds, fsconfig_cmds_rows },
	{ "mlock2_flags", mlock2_flags, mlock2_flags_rows },
	{ "mlockall_flags", mlockall_flags, mlockall_flags_rows },
	{ "io_uring_register_opcodes", io_uring_register_opcodes, io_uring_register_opcodes_rows },
	{ "io_uring_enter_flags", io_uring_enter_flags, io_uring_enter_flags_rows },
	{ "io_uring_setup_feats", io_uring_setup_feats, io_uring_setup_feats_rows },
	{ "io_uring_setup_flags", io_uring_setup_flags, io_uring_setup_flags_rows },
	{ "execveat_flags", execveat_flags, execveat_flags_rows },
	{ "execve_flags", execve_flags, execve_flags_rows },
	{ "openat2_flags", openat2_flags, openat2_flags_rows },
	{ "renameat2_flags", renameat2_flags, renameat2_flags_rows },
	{ "fchownat_flags", fchownat_flags, fchownat_flags_rows },
	{ "chmod_mode", chmod_mode, chmod_mode_rows },
	{ "newfstatat_flags", newfstatat_flags, newfstatat_flags_rows },
	{ "linkat_flags", linkat_flags, linkat_flags_rows },
	{ "unlinkat_flags", unlinkat_flags, unlinkat_flags_rows },
	{ "pf_flags", pf_flags, pf_flags_rows },
	{ "access_flags", access_flags, access_flags_rows },
	{ "semctl_commands", semctl_commands, semctl_commands_rows },
	{ "semget_flags", semget_flags, semget_flags_rows },
	{ "semop_flags", semop_flags, semop_flags_rows },
	{ "quotactl_quota_fmts", quotactl_quota_fmts, quotactl_quota_fmts_rows },
	{ "quotactl_types", quotactl_types, quotactl_types_rows },
	{ "quotactl_cmds", quotactl_cmds, quotactl_cmds_rows },
	{ "quotactl_dqi_flags", quotactl_dqi_flags, quotactl_dqi_flags_rows },
	{ "splice_flags", splice_flags, splice_flags_rows },
	{ "mmap_flags", mmap_flags, mmap_flags_rows },
	{ "prot_flags", prot_flags, prot_flags_rows },
	{ "ptrace_requests", ptrace_requests, ptrace_requests_rows },
	{ "sockopt_options", sockopt_options, sockopt_options_rows },
	{ "sockopt_levels", sockopt_levels, sockopt_levels_rows },
	{ "fcntl_commands", fcntl_commands, fcntl_commands_rows },
	{ "rlimit_resources", rlimit_resources, rlimit_resources_rows },
	{ "shutdown_how", shutdown_how, shutdown_how_rows },
	{ "lseek_whence", lseek_whence, lseek_whence_rows },
	{ "umount_flags", umount_flags, umount_flags_rows },
	{ "mount_flags", mount_flags, mount_flags_rows },
	{ "poll_flags", poll_flags, poll_flags_rows },
	{ "futex_operations", futex_operations, futex_operations_rows },
	{ "clone_flags", clone_flags, clone_flags_rows },
	{ "flock_flags", flock_flags, flock_flags_rows },
	{ "creat_flags", creat_flags, creat_flags_rows },
	{ "file_flags", file_flags, file_flags_rows },
	{ "socket_families", socket_families, socket_families_rows },
};
