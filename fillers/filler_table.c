/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The filler table: for every event type the filler that appends its
 * parameters, for f_sys_autofill the values it appends, for
 * f_proc_startupdate what it takes from its call. Rows without a filler are
 * recorded with no parameters (the recorder logs a NULL callback).
 */
#include "fillers/fillers.h"
#include "fillers/misc.h"

/* The entries of an autofill row, one per parameter of the event. */
#define AF_RET { .kind = AF_KIND_RESULT }
/* The argument goes whole, all 64 bits, to val_to_ring, unlike the other three kinds, which go
   through param_int. The row does not say whether the argument is a number or a user pointer. For
   mkdir, AF_ARG(0) is the path and AF_ARG(1) the mode, both written the same way, so the encoder
   has to tell them apart. Use it for paths, ids, sizes, flags and addresses. A descriptor that may
   be negative belongs in AF_INT, because nothing here sign-extends the low half. n counts from 0
   in the order of the system call's own arguments. */
#define AF_ARG(n) { .kind = AF_KIND_ARG, .arg = (n) }
/* For arguments the kernel declares as int, such as descriptors, pids and the listen backlog. The
   upper half of a 64-bit argument register need not carry the sign of an int, so the value is cut
   to 32 bits and extended again. A register holding 0x00000000ffffff9c is recorded as -100
   (AT_FDCWD), where AF_ARG would pass on 4294967196. The result goes through param_int, so this
   form never reads memory at the argument and cannot serve a path or another pointer. */
#define AF_INT(n) { .kind = AF_KIND_ARG_INT, .arg = (n) }
/* Holds the place of a parameter so that those after it keep their positions. It is not the same
   as leaving the entry out: an omitted entry is zero-initialised to AF_KIND_NONE, and
   f_sys_autofill stops there and appends nothing further. The signalfd row, for example, gives the
   result and the descriptor and then two of these, so four values are appended; without them the
   record would end after two. */
#define AF_ZERO { .kind = AF_KIND_ZERO }

/* The calls of the process snapshot. */
#define SNAP_EXEC(argv, envp, path) \
	{ .exec = 1, .argv_arg = (argv), .envp_arg = (envp), .path_arg0 = (path) }
/* Sets only where the flags are found; exec stays 0, which marks the call as no exec, and the
   argument numbers that SNAP_EXEC would set stay 0 with no meaning. The clone row passes
   SNAP_CLONE_FLAGS_ARG0, since argument 0 is itself the flags word, and the clone3 row
   SNAP_CLONE_ARGS_ARG0, since there argument 0 points to a structure that holds them. The fork and
   vfork rows leave the snapshot out altogether, and its zero value is already SNAP_CLONE_NO_FLAGS. */
#define SNAP_CLONE(how) { .clone_flags = (how) }

/* The fcntl commands that change the descriptor table. */
static const struct dropping_keep fcntl_fd_table_cmds = {
	.arg = 1,
	.n = 3,
	.values = { KERNEL_F_DUPFD, KERNEL_F_SETFD, KERNEL_F_DUPFD_CLOEXEC },
};

/* Indexed directly by event type, without a range check in event_policy or f_sys_autofill, so an
   index must be below PPM_EVENT_MAX. Columns a row omits are zero: no extra counter, no policy
   bits, no tracepoint filler. An autofill list follows the order of the event's parameters, not of
   the call's arguments: copy_file_range records the result, then arguments 2, 3, 0, 1 and 4. It
   holds at most PPM_MAX_AUTOFILL_ARGS entries, and renameat2 uses all six. If an event type is
   given two rows, C keeps the later one. */
const struct filler_entry g_filler_table[PPM_EVENT_MAX] = {
	[PPME_SYSCALL_X] = {
		.filler = f_sys_generic,
		.raw_form = PPME_SYSCALL_RAW_X,
	},
	[PPME_OPEN_E] = {
		.filler = f_sys_open_e,
		.full_counter = RING_COUNTER_dr_buf_open_e,
	},
	[PPME_OPEN_X] = {
		.filler = f_sys_open_x,
		.full_counter = RING_COUNTER_dr_buf_open_x,
	},
	[PPME_CLOSE_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
		.full_counter = RING_COUNTER_dr_buf_close_exit,
		.policy = EP_DROPPING_FAILED,
	},
	[PPME_READ_X] = {
		.filler = f_sys_read_x,
	},
	[PPME_WRITE_X] = {
		.filler = f_sys_write_x,
	},
	[PPME_SOCKET_X] = {
		.filler = f_sys_socket_x,
	},
	[PPME_BIND_X] = {
		.filler = f_sys_socket_bind_x,
		.policy = EP_DROPPING_FAILED,
	},
	[PPME_CONNECT_E] = {
		.filler = f_sys_connect_e,
		.full_counter = RING_COUNTER_dr_buf_connect_e,
		.policy = EP_AT_ENTER,
	},
	[PPME_CONNECT_X] = {
		.filler = f_sys_connect_x,
		.full_counter = RING_COUNTER_dr_buf_connect_x,
	},
	[PPME_LISTEN_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_INT(1) },
	},
	[PPME_SEND_X] = {
		.filler = f_sys_send_x,
	},
	[PPME_SENDTO_X] = {
		.filler = f_sys_sendto_x,
	},
	[PPME_RECV_X] = {
		.filler = f_sys_recv_x,
	},
	[PPME_RECVFROM_X] = {
		.filler = f_sys_recvfrom_x,
	},
	[PPME_SHUTDOWN_X] = {
		.filler = f_sys_shutdown_x,
	},
	[PPME_GETSOCKNAME_X] = {
		.filler = f_sys_empty,
	},
	[PPME_GETPEERNAME_X] = {
		.filler = f_sys_empty,
	},
	[PPME_SOCKETPAIR_X] = {
		.filler = f_sys_socketpair_x,
	},
	[PPME_SETSOCKOPT_X] = {
		.filler = f_sys_setsockopt_x,
	},
	[PPME_GETSOCKOPT_X] = {
		.filler = f_sys_getsockopt_x,
	},
	[PPME_SENDMSG_X] = {
		.filler = f_sys_sendmsg_x,
	},
	[PPME_SENDMMSG_X] = {
		.filler = f_sys_sendmmsg_x,
		.policy = EP_MMSG,
	},
	[PPME_RECVMSG_X] = {
		.filler = f_sys_recvmsg_x,
	},
	[PPME_RECVMMSG_X] = {
		.filler = f_sys_recvmmsg_x,
		.policy = EP_MMSG,
	},
	[PPME_CREAT_E] = {
		.filler = f_sys_creat_e,
		.full_counter = RING_COUNTER_dr_buf_open_e,
	},
	[PPME_CREAT_X] = {
		.filler = f_sys_creat_x,
		.full_counter = RING_COUNTER_dr_buf_open_x,
	},
	[PPME_PIPE_X] = {
		.filler = f_sys_pipe_x,
	},
	[PPME_EVENTFD_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ZERO },
	},
	[PPME_FUTEX_X] = {
		.filler = f_sys_futex_x,
	},
	[PPME_STAT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_LSTAT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_FSTAT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
	},
	[PPME_STAT64_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_LSTAT64_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_FSTAT64_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_EPOLL_WAIT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(2) },
	},
	[PPME_POLL_X] = {
		.filler = f_sys_poll_x,
	},
	[PPME_SELECT_1_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_LSEEK_X] = {
		.filler = f_sys_lseek_x,
	},
	[PPME_LLSEEK_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_GETCWD_X] = {
		.filler = f_sys_getcwd_x,
	},
	[PPME_CHDIR_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_FCHDIR_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
	},
	[PPME_UNLINK_1_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_UNLINKAT_1_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_PREAD_X] = {
		.filler = f_sys_pread64_x,
	},
	[PPME_PWRITE_X] = {
		.filler = f_sys_pwrite64_x,
	},
	[PPME_READV_X] = {
		.filler = f_sys_readv_x,
	},
	[PPME_WRITEV_X] = {
		.filler = f_sys_writev_x,
	},
	[PPME_PREADV_X] = {
		.filler = f_sys_preadv_x,
	},
	[PPME_PWRITEV_X] = {
		.filler = f_sys_pwritev_x,
	},
	[PPME_SIGNALFD_X] = {
		/* the mask is not read */
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ZERO, AF_ZERO },
	},
	[PPME_KILL_X] = {
		.filler = f_sys_kill_x,
	},
	[PPME_TKILL_X] = {
		.filler = f_sys_kill_x,
	},
	[PPME_TGKILL_X] = {
		.filler = f_sys_tgkill_x,
	},
	[PPME_NANOSLEEP_X] = {
		.filler = f_sys_nanosleep_x,
	},
	[PPME_TIMERFD_CREATE_X] = {
		.filler = f_sys_timerfd_create_x,
	},
	[PPME_INOTIFY_INIT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ZERO },
	},
	[PPME_GETRLIMIT_X] = {
		.filler = f_sys_getrlimit_x,
	},
	[PPME_SETRLIMIT_X] = {
		.filler = f_sys_setrlimit_x,
	},
	[PPME_PRLIMIT_X] = {
		.filler = f_sys_prlimit_x,
	},
	[PPME_DROP_E] = {
		.filler = f_sched_drop,
		.policy = EP_META,
	},
	[PPME_DROP_X] = {
		.filler = f_sched_drop,
		.policy = EP_META,
	},
	[PPME_FCNTL_X] = {
		.filler = f_sys_fcntl_x,
		.dropping_keep = &fcntl_fd_table_cmds,
	},
	[PPME_SWITCH_E] = {
		.filler = f_sched_switch_e,
	},
	[PPME_BRK_X] = {
		.filler = f_sys_brk_x,
	},
	[PPME_MMAP_X] = {
		.filler = f_sys_mmap_x,
	},
	[PPME_MMAP2_X] = {
		.filler = f_sys_mmap_x,
	},
	[PPME_MUNMAP_X] = {
		.filler = f_sys_munmap_x,
	},
	[PPME_SPLICE_X] = {
		.filler = f_sys_splice_x,
	},
	[PPME_PTRACE_X] = {
		.filler = f_sys_ptrace_x,
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_IOCTL_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ARG(1), AF_ARG(2) },
	},
	[PPME_RENAME_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_RENAMEAT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ARG(1), AF_INT(2), AF_ARG(3) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_SYMLINK_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_SYMLINKAT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_INT(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_PROCEXIT_E] = {
		.filler = f_proc_exit_e,
		.full_counter = RING_COUNTER_dr_buf_proc_exit,
	},
	[PPME_SENDFILE_X] = {
		.filler = f_sys_sendfile_x,
	},
	[PPME_QUOTACTL_X] = {
		.filler = f_sys_quotactl_x,
	},
	[PPME_SETRESUID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_SETRESGID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_SETUID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_SETGID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_GETUID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_GETEUID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_GETGID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_GETEGID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_GETRESUID_X] = {
		.filler = f_sys_getresuid_and_gid_x,
	},
	[PPME_GETRESGID_X] = {
		.filler = f_sys_getresuid_and_gid_x,
	},
	[PPME_CLONE_X] = {
		.filler = f_proc_startupdate,
		.snapshot = SNAP_CLONE(SNAP_CLONE_FLAGS_ARG0),
		.full_counter = RING_COUNTER_dr_buf_clone_fork_x,
		.policy = EP_ZERO_BY_TP,
		.tp_filler = f_sched_prog_fork,
	},
	[PPME_FORK_X] = {
		.filler = f_proc_startupdate,
		.full_counter = RING_COUNTER_dr_buf_clone_fork_x,
		.policy = EP_ZERO_BY_TP,
	},
	[PPME_VFORK_X] = {
		.filler = f_proc_startupdate,
		.full_counter = RING_COUNTER_dr_buf_clone_fork_x,
		.policy = EP_ZERO_BY_TP,
	},
	[PPME_SIGNALDELIVER_E] = {
		.filler = f_sys_signaldeliver_e,
	},
	[PPME_GETDENTS_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
	},
	[PPME_GETDENTS64_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
	},
	[PPME_SETNS_X] = {
		.filler = f_sys_setns_x,
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_FLOCK_X] = {
		.filler = f_sys_flock_x,
	},
	[PPME_CPU_HOTPLUG_E] = {
		.filler = f_cpu_hotplug_e,
	},
	[PPME_ACCEPT_3_X] = {
		.filler = f_sys_accept_x,
	},
	[PPME_SEMOP_X] = {
		.filler = f_sys_semop_x,
	},
	[PPME_SEMCTL_X] = {
		.filler = f_sys_semctl_x,
	},
	[PPME_PPOLL_X] = {
		.filler = f_sys_ppoll_x,
	},
	[PPME_MOUNT_X] = {
		.filler = f_sys_mount_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_SEMGET_X] = {
		.filler = f_sys_semget_x,
	},
	[PPME_ACCESS_X] = {
		.filler = f_sys_access_x,
	},
	[PPME_CHROOT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_SETSID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_MKDIR_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_RMDIR_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_UNSHARE_X] = {
		.filler = f_sys_unshare_x,
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_EXECVE_X] = {
		.filler = f_proc_startupdate,
		.snapshot = SNAP_EXEC(1, 2, true),
		.full_counter = RING_COUNTER_dr_buf_execve_x,
		.policy = EP_ZERO_BY_TP,
		.tp_filler = f_sched_prog_exec,
	},
	[PPME_SETPGID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_INT(1) },
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_SECCOMP_X] = {
		.filler = f_sys_seccomp_x,
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_UNLINK_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_UNLINKAT_X] = {
		.filler = f_sys_unlinkat_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_MKDIRAT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ARG(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_OPENAT_E] = {
		.filler = f_sys_openat_e,
		.full_counter = RING_COUNTER_dr_buf_open_e,
		.policy = EP_AT_ENTER,
	},
	[PPME_OPENAT_X] = {
		.filler = f_sys_openat_x,
		.full_counter = RING_COUNTER_dr_buf_open_x,
	},
	[PPME_LINK_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_LINKAT_X] = {
		.filler = f_sys_linkat_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_FCHMODAT_X] = {
		.filler = f_sys_fchmodat_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_CHMOD_X] = {
		.filler = f_sys_chmod_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_FCHMOD_X] = {
		.filler = f_sys_fchmod_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_RENAMEAT2_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ARG(1), AF_INT(2), AF_ARG(3), AF_ARG(4) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_USERFAULTFD_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_OPENAT2_E] = {
		.filler = f_sys_openat2_e,
		.full_counter = RING_COUNTER_dr_buf_open_e,
	},
	[PPME_OPENAT2_X] = {
		.filler = f_sys_openat2_x,
		.full_counter = RING_COUNTER_dr_buf_open_x,
	},
	[PPME_MPROTECT_X] = {
		.filler = f_sys_mprotect_x,
	},
	[PPME_EXECVEAT_X] = {
		.filler = f_proc_startupdate,
		.snapshot = SNAP_EXEC(2, 3, false),
		.full_counter = RING_COUNTER_dr_buf_execve_x,
		.policy = EP_ZERO_BY_TP,
	},
	[PPME_COPY_FILE_RANGE_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(2), AF_ARG(3), AF_INT(0), AF_ARG(1), AF_ARG(4) },
	},
	[PPME_CLONE3_X] = {
		.filler = f_proc_startupdate,
		.snapshot = SNAP_CLONE(SNAP_CLONE_ARGS_ARG0),
		.full_counter = RING_COUNTER_dr_buf_clone_fork_x,
		.policy = EP_ZERO_BY_TP,
	},
	[PPME_OPEN_BY_HANDLE_AT_X] = {
		.filler = f_sys_open_by_handle_at_x,
		.full_counter = RING_COUNTER_dr_buf_open_x,
	},
	[PPME_IO_URING_SETUP_X] = {
		.filler = f_sys_io_uring_setup_x,
	},
	[PPME_IO_URING_ENTER_X] = {
		.filler = f_sys_io_uring_enter_x,
	},
	[PPME_IO_URING_REGISTER_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ARG(1), AF_ARG(2), AF_ARG(3) },
	},
	[PPME_MLOCK_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
	},
	[PPME_MUNLOCK_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
	},
	[PPME_MLOCKALL_X] = {
		.filler = f_sys_mlockall_x,
	},
	[PPME_MUNLOCKALL_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET },
	},
	[PPME_CAPSET_X] = {
		.filler = f_sys_capset_x,
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_DUP2_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_INT(1) },
	},
	[PPME_DUP3_X] = {
		.filler = f_sys_dup3_x,
	},
	[PPME_DUP_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
	},
	[PPME_BPF_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0) },
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	[PPME_MLOCK2_X] = {
		.filler = f_sys_mlock2_x,
	},
	[PPME_FSCONFIG_X] = {
		.filler = f_sys_fsconfig_x,
	},
	[PPME_EPOLL_CREATE_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
	},
	[PPME_EPOLL_CREATE1_X] = {
		.filler = f_sys_epoll_create1_x,
	},
	[PPME_CHOWN_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_LCHOWN_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_FCHOWN_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_ARG(1), AF_ARG(2) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_FCHOWNAT_X] = {
		.filler = f_sys_fchownat_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_UMOUNT_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0) },
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_ACCEPT4_X] = {
		.filler = f_sys_accept4_x,
	},
	[PPME_UMOUNT2_X] = {
		.filler = f_sys_umount2_x,
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
	[PPME_PIPE2_X] = {
		.filler = f_sys_pipe2_x,
	},
	[PPME_INOTIFY_INIT1_X] = {
		.filler = f_sys_inotify_init1_x,
	},
	[PPME_EVENTFD2_X] = {
		.filler = f_sys_eventfd2_x,
	},
	[PPME_SIGNALFD4_X] = {
		.filler = f_sys_signalfd4_x,
	},
	[PPME_PRCTL_X] = {
		.filler = f_sys_prctl_x,
	},
	[PPME_MEMFD_CREATE_X] = {
		.filler = f_sys_memfd_create_x,
	},
	[PPME_PIDFD_GETFD_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_INT(0), AF_INT(1), AF_ARG(2) },
	},
	[PPME_PIDFD_OPEN_X] = {
		.filler = f_sys_pidfd_open_x,
	},
	[PPME_INIT_MODULE_X] = {
		.filler = f_sys_init_module_x,
	},
	[PPME_FINIT_MODULE_X] = {
		.filler = f_sys_finit_module_x,
	},
	[PPME_MKNOD_X] = {
		.filler = f_sys_mknod_x,
	},
	[PPME_MKNODAT_X] = {
		.filler = f_sys_mknodat_x,
	},
	[PPME_NEWFSTATAT_X] = {
		.filler = f_sys_newfstatat_x,
	},
	[PPME_PROCESS_VM_READV_X] = {
		.filler = f_sys_process_vm_readv_x,
	},
	[PPME_PROCESS_VM_WRITEV_X] = {
		.filler = f_sys_process_vm_readv_x,
	},
	[PPME_DELETE_MODULE_X] = {
		.filler = f_sys_delete_module_x,
	},
	[PPME_SETREUID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
	},
	[PPME_SETREGID_X] = {
		.filler = f_sys_autofill,
		.autofill = { AF_RET, AF_ARG(0), AF_ARG(1) },
	},
	[PPME_CLOSE_RANGE_X] = {
		.filler = f_sys_close_range_x,
	},
	[PPME_KEYCTL_X] = {
		.filler = f_sys_keyctl_x,
		.full_counter = RING_COUNTER_dr_buf_other_x,
	},
	/* A full ring counts in dr_buf alone, as the generic exit does. */
	[PPME_SYSCALL_RAW_X] = {
		.filler = f_sys_raw,
	},
	/* Rows without a filler that still name a counter. */
	[PPME_DUP_1_X] = {
		.full_counter = RING_COUNTER_dr_buf_dir_file_x,
	},
};
