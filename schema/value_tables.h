/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* Flag and enumeration value tables; each ends with a { NULL, 0 } row. */
#ifndef MORIX_VALUE_TABLES_H
#define MORIX_VALUE_TABLES_H

#ifdef __cplusplus
extern "C" {
#endif

/* These declarations give C and C++ code tables that pair names with numeric values, grouped by
   the system call argument or result they describe. Each count macro gives the rows that hold
   data, and the array bound adds one for the closing row, so 14 rows make an array of 15 elements.
   A reader can loop up to the count or stop at the NULL name; dividing sizeof the table by the
   size of a row also counts the closing row. In C, struct name_value must be a complete type
   before this point, because it is the element type of the arrays. */
#define anon_inode_fd_types_rows 14
extern const struct name_value anon_inode_fd_types[anon_inode_fd_types_rows + 1];
/* The bound is part of the array's type, so a definition that sees this declaration and has
   another number of elements does not compile. A new row therefore needs its count raised in the
   same change. */
#define finit_module_flags_rows 3
extern const struct name_value finit_module_flags[finit_module_flags_rows + 1];
#define close_range_flags_rows 2
extern const struct name_value close_range_flags[close_range_flags_rows + 1];
#define delete_module_flags_rows 2
extern const struct name_value delete_module_flags[delete_module_flags_rows + 1];
#define bpf_commands_rows 37
extern const struct name_value bpf_commands[bpf_commands_rows + 1];
/* The file type inside a mode is a field, not a set of separate bits: S_IFBLK (0060000) contains
   the bits of both S_IFCHR (0020000) and S_IFDIR (0040000). Code that names a type has to mask
   with S_IFMT and compare the whole field. */
#define mknod_mode_rows 17
extern const struct name_value mknod_mode[mknod_mode_rows + 1];
#define pidfd_open_flags_rows 1
extern const struct name_value pidfd_open_flags[pidfd_open_flags_rows + 1];
#define memfd_create_flags_rows 3
extern const struct name_value memfd_create_flags[memfd_create_flags_rows + 1];
#define keyctl_operations_rows 33
extern const struct name_value keyctl_operations[keyctl_operations_rows + 1];
#define prctl_options_rows 23
extern const struct name_value prctl_options[prctl_options_rows + 1];
#define epoll_create1_flags_rows 1
extern const struct name_value epoll_create1_flags[epoll_create1_flags_rows + 1];
#define fsconfig_cmds_rows 8
extern const struct name_value fsconfig_cmds[fsconfig_cmds_rows + 1];
#define mlock2_flags_rows 1
extern const struct name_value mlock2_flags[mlock2_flags_rows + 1];
#define mlockall_flags_rows 3
extern const struct name_value mlockall_flags[mlockall_flags_rows + 1];
#define io_uring_register_opcodes_rows 22
extern const struct name_value io_uring_register_opcodes[io_uring_register_opcodes_rows + 1];
#define io_uring_enter_flags_rows 4
extern const struct name_value io_uring_enter_flags[io_uring_enter_flags_rows + 1];
#define io_uring_setup_feats_rows 11
extern const struct name_value io_uring_setup_feats[io_uring_setup_feats_rows + 1];
#define io_uring_setup_flags_rows 8
extern const struct name_value io_uring_setup_flags[io_uring_setup_flags_rows + 1];
#define execveat_flags_rows 2
extern const struct name_value execveat_flags[execveat_flags_rows + 1];
#define execve_flags_rows 4
extern const struct name_value execve_flags[execve_flags_rows + 1];
#define openat2_flags_rows 6
extern const struct name_value openat2_flags[openat2_flags_rows + 1];
#define renameat2_flags_rows 3
extern const struct name_value renameat2_flags[renameat2_flags_rows + 1];
#define fchownat_flags_rows 2
extern const struct name_value fchownat_flags[fchownat_flags_rows + 1];
#define chmod_mode_rows 12
extern const struct name_value chmod_mode[chmod_mode_rows + 1];
#define newfstatat_flags_rows 3
extern const struct name_value newfstatat_flags[newfstatat_flags_rows + 1];
#define linkat_flags_rows 2
extern const struct name_value linkat_flags[linkat_flags_rows + 1];
/* AT_* values have a meaning only for their own call: AT_REMOVEDIR and AT_EACCESS are both 0x200.
   This is why a flag has to be looked up in the table of the call it came from. */
#define unlinkat_flags_rows 1
extern const struct name_value unlinkat_flags[unlinkat_flags_rows + 1];
#define pf_flags_rows 8
extern const struct name_value pf_flags[pf_flags_rows + 1];
#define access_flags_rows 4
extern const struct name_value access_flags[access_flags_rows + 1];
#define semctl_commands_rows 13
extern const struct name_value semctl_commands[semctl_commands_rows + 1];
#define semget_flags_rows 2
extern const struct name_value semget_flags[semget_flags_rows + 1];
#define semop_flags_rows 2
extern const struct name_value semop_flags[semop_flags_rows + 1];
#define quotactl_quota_fmts_rows 4
extern const struct name_value quotactl_quota_fmts[quotactl_quota_fmts_rows + 1];
#define quotactl_types_rows 2
extern const struct name_value quotactl_types[quotactl_types_rows + 1];
#define quotactl_cmds_rows 15
extern const struct name_value quotactl_cmds[quotactl_cmds_rows + 1];
#define quotactl_dqi_flags_rows 2
extern const struct name_value quotactl_dqi_flags[quotactl_dqi_flags_rows + 1];
#define splice_flags_rows 4
extern const struct name_value splice_flags[splice_flags_rows + 1];
#define mmap_flags_rows 15
extern const struct name_value mmap_flags[mmap_flags_rows + 1];
/* PROT_NONE is 0, so a test with & can never find it; code that names it has to compare the whole
   value with 0. */
#define prot_flags_rows 8
extern const struct name_value prot_flags[prot_flags_rows + 1];
#define ptrace_requests_rows 39
extern const struct name_value ptrace_requests[ptrace_requests_rows + 1];
/* An option number is ambiguous without its level: 1 is SO_DEBUG at SOL_SOCKET but TCP_NODELAY at
   IPPROTO_TCP. */
#define sockopt_options_rows 54
extern const struct name_value sockopt_options[sockopt_options_rows + 1];
#define sockopt_levels_rows 3
extern const struct name_value sockopt_levels[sockopt_levels_rows + 1];
#define fcntl_commands_rows 25
extern const struct name_value fcntl_commands[fcntl_commands_rows + 1];
#define rlimit_resources_rows 17
extern const struct name_value rlimit_resources[rlimit_resources_rows + 1];
#define shutdown_how_rows 4
extern const struct name_value shutdown_how[shutdown_how_rows + 1];
/* Zero can be a real value, as SEEK_SET is, so a scan has to end on the NULL name and not on a
   value of 0. */
#define lseek_whence_rows 3
extern const struct name_value lseek_whence[lseek_whence_rows + 1];
#define umount_flags_rows 4
extern const struct name_value umount_flags[umount_flags_rows + 1];
#define mount_flags_rows 28
extern const struct name_value mount_flags[mount_flags_rows + 1];
#define poll_flags_rows 11
extern const struct name_value poll_flags[poll_flags_rows + 1];
#define futex_operations_rows 15
extern const struct name_value futex_operations[futex_operations_rows + 1];
#define clone_flags_rows 27
extern const struct name_value clone_flags[clone_flags_rows + 1];
#define flock_flags_rows 5
extern const struct name_value flock_flags[flock_flags_rows + 1];
#define creat_flags_rows 2
extern const struct name_value creat_flags[creat_flags_rows + 1];
#define file_flags_rows 19
extern const struct name_value file_flags[file_flags_rows + 1];
#define socket_families_rows 40
extern const struct name_value socket_families[socket_families_rows + 1];

#ifdef __cplusplus
}
#endif

#endif /* MORIX_VALUE_TABLES_H */
