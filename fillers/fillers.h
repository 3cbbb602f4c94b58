/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The filler table: for every event type the filler that appends its
 * parameters, the values f_sys_autofill appends, what f_proc_startupdate
 * takes from its call, and the recording policy of the event type (which
 * loss counter a full ring moves, whether the event is taken at system-call
 * entry, the multi-message loop, the dropping-mode exceptions). The probes
 * and the recorder read these columns instead of testing event numbers.
 */
#ifndef MORIX_FILLERS_H
#define MORIX_FILLERS_H

#include <linux/types.h>

#include "encode/record_args.h"
#include "schema/schema.h"
#include "uapi/morix_abi.h"

/* An autofill row lists a value for each of its event's parameters. */
#define PPM_MAX_AUTOFILL_ARGS 6

/* What f_sys_autofill appends for one parameter. */
enum autofill_kind {
	AF_KIND_NONE = 0,	/* no entry: the row's list ended */
	AF_KIND_RESULT,		/* the call's result */
	AF_KIND_ARG,		/* argument n as the call received it; a text is read at it */
	AF_KIND_ARG_INT,	/* argument n as an int: its low 32 bits, sign-extended */
	AF_KIND_ZERO,		/* 0, a value the call does not carry */
};

struct autofill_arg {
	u8 kind;	/* enum autofill_kind */
	u8 arg;		/* the argument (0 to 5) of AF_KIND_ARG and AF_KIND_ARG_INT */
};

/* Recording policy of an event type: bits of filler_entry.policy. */
enum event_policy {
	/* an enter event the sys_enter probe records, before the call runs */
	EP_AT_ENTER = 0x01,
	/* one record per message: the probe loops over the messages the call moved */
	EP_MMSG = 0x02,
	/* a zero result is reported by the fork or exec tracepoint instead */
	EP_ZERO_BY_TP = 0x04,
	/* in dropping mode a failed call is discarded, whatever UF_KEEP says */
	EP_DROPPING_FAILED = 0x08,
	/* the recorder's own drop events: no owed events, no dropping mode */
	EP_META = 0x20,
};

/*
 * What f_proc_startupdate takes from the arguments of its call: for an exec,
 * the arguments that hold the argument and environment arrays and whether
 * argument 0 is the program's path (written last); for a clone, where its
 * flags are.
 */
enum snapshot_clone_flags {
	SNAP_CLONE_NO_FLAGS = 0,	/* fork, vfork */
	SNAP_CLONE_FLAGS_ARG0,		/* clone: the flags word */
	SNAP_CLONE_ARGS_ARG0,		/* clone3: the flags of the clone_args at argument 0 */
};

struct snapshot_call {
	u8 exec;
	u8 argv_arg, envp_arg;
	u8 path_arg0;
	u8 clone_flags;		/* enum snapshot_clone_flags */
};

/*
 * In dropping mode, the values of one argument that let a call through
 * (fcntl: only the commands that change the descriptor table pass).
 */
#define DROPPING_KEEP_MAX 4
struct dropping_keep {
	u8 arg;			/* argument number, 0 to 5 */
	u8 n;			/* values used, at most DROPPING_KEEP_MAX */
	u64 values[DROPPING_KEEP_MAX];
};

struct filler_entry {
	filler_callback filler;
	struct autofill_arg autofill[PPM_MAX_AUTOFILL_ARGS];
	struct snapshot_call snapshot;	/* of f_proc_startupdate */
	/*
	 * The counter (enum ring_counter) that a filler running out of room
	 * moves besides dr_buf; 0 (ev) for none.
	 */
	u8 full_counter;
	u8 policy;               /* enum event_policy */
	/*
	 * The event recorded instead for a consumer that asked for raw calls
	 * (capture_consumer.raw_calls); 0 for none. Only for rows whose offers
	 * bring no filler of their own: the raw form's row gives the filler.
	 */
	u16 raw_form;
	/* the dropping-mode exception by argument value; NULL for none */
	const struct dropping_keep *dropping_keep;
	/*
	 * The filler of the event when a process tracepoint reports it instead
	 * of the call's exit (the new task of a fork, a successful exec); NULL
	 * for events no tracepoint reports so.
	 */
	filler_callback tp_filler;
};

extern const struct filler_entry g_filler_table[PPM_EVENT_MAX];

static inline u32 event_policy(u32 event_type)
{
	return g_filler_table[event_type].policy;
}

/* Generic fillers. */
int f_sys_autofill(struct filler_args *args);
int f_sys_generic(struct filler_args *args);
int f_sys_raw(struct filler_args *args);
int f_sys_empty(struct filler_args *args);

/* Files: the open family and the file-system and path calls. */
int f_sys_open_e(struct filler_args *args);
int f_sys_open_x(struct filler_args *args);
int f_sys_creat_e(struct filler_args *args);
int f_sys_creat_x(struct filler_args *args);
int f_sys_openat_e(struct filler_args *args);
int f_sys_openat_x(struct filler_args *args);
int f_sys_openat2_e(struct filler_args *args);
int f_sys_openat2_x(struct filler_args *args);
int f_sys_open_by_handle_at_x(struct filler_args *args);
int f_sys_getcwd_x(struct filler_args *args);
int f_sys_quotactl_x(struct filler_args *args);
int f_sys_flock_x(struct filler_args *args);
int f_sys_mount_x(struct filler_args *args);
int f_sys_access_x(struct filler_args *args);
int f_sys_unlinkat_x(struct filler_args *args);
int f_sys_linkat_x(struct filler_args *args);
int f_sys_fchmodat_x(struct filler_args *args);
int f_sys_chmod_x(struct filler_args *args);
int f_sys_fchmod_x(struct filler_args *args);
int f_sys_fsconfig_x(struct filler_args *args);
int f_sys_fchownat_x(struct filler_args *args);
int f_sys_umount2_x(struct filler_args *args);
int f_sys_memfd_create_x(struct filler_args *args);
int f_sys_mknod_x(struct filler_args *args);
int f_sys_mknodat_x(struct filler_args *args);
int f_sys_newfstatat_x(struct filler_args *args);
/* Socket fillers. */
int f_sys_socket_x(struct filler_args *args);
int f_sys_socketpair_x(struct filler_args *args);
int f_sys_socket_bind_x(struct filler_args *args);
int f_sys_connect_e(struct filler_args *args);
int f_sys_connect_x(struct filler_args *args);
int f_sys_accept_x(struct filler_args *args);
int f_sys_accept4_x(struct filler_args *args);
int f_sys_shutdown_x(struct filler_args *args);
int f_sys_send_x(struct filler_args *args);
int f_sys_sendto_x(struct filler_args *args);
int f_sys_recv_x(struct filler_args *args);
int f_sys_recvfrom_x(struct filler_args *args);
int f_sys_sendmsg_x(struct filler_args *args);
int f_sys_recvmsg_x(struct filler_args *args);
int f_sys_sendmmsg_x(struct filler_args *args);
int f_sys_recvmmsg_x(struct filler_args *args);
int f_sys_setsockopt_x(struct filler_args *args);
int f_sys_getsockopt_x(struct filler_args *args);
/* Read and write fillers (fillers/rw.c). */
int f_sys_read_x(struct filler_args *args);
int f_sys_write_x(struct filler_args *args);
int f_sys_pread64_x(struct filler_args *args);
int f_sys_pwrite64_x(struct filler_args *args);
int f_sys_sendfile_x(struct filler_args *args);
int f_sys_readv_x(struct filler_args *args);
int f_sys_writev_x(struct filler_args *args);
int f_sys_preadv_x(struct filler_args *args);
int f_sys_pwritev_x(struct filler_args *args);
int f_sys_process_vm_readv_x(struct filler_args *args);
/* Memory map, resource limits and System V semaphores (fillers/mem.c). */
int f_sys_getrlimit_x(struct filler_args *args);
int f_sys_setrlimit_x(struct filler_args *args);
int f_sys_prlimit_x(struct filler_args *args);
int f_sys_brk_x(struct filler_args *args);
int f_sys_mmap_x(struct filler_args *args);
int f_sys_munmap_x(struct filler_args *args);
int f_sys_mprotect_x(struct filler_args *args);
int f_sys_mlock2_x(struct filler_args *args);
int f_sys_mlockall_x(struct filler_args *args);
int f_sys_semop_x(struct filler_args *args);
int f_sys_semget_x(struct filler_args *args);
int f_sys_semctl_x(struct filler_args *args);

/* Signals, ptrace, ids, privileges, modules and keys (fillers/security.c). */
int f_sys_kill_x(struct filler_args *args);
int f_sys_tgkill_x(struct filler_args *args);
int f_sys_ptrace_x(struct filler_args *args);
int f_sys_getresuid_and_gid_x(struct filler_args *args);
int f_sys_capset_x(struct filler_args *args);
int f_sys_unshare_x(struct filler_args *args);
int f_sys_setns_x(struct filler_args *args);
int f_sys_seccomp_x(struct filler_args *args);
int f_sys_prctl_x(struct filler_args *args);
int f_sys_pidfd_open_x(struct filler_args *args);
int f_sys_init_module_x(struct filler_args *args);
int f_sys_finit_module_x(struct filler_args *args);
int f_sys_delete_module_x(struct filler_args *args);
int f_sys_keyctl_x(struct filler_args *args);
/* Descriptors, notification and waiting (fillers/misc.c). */
int f_sys_pipe_x(struct filler_args *args);
int f_sys_futex_x(struct filler_args *args);
int f_sys_poll_x(struct filler_args *args);
int f_sys_lseek_x(struct filler_args *args);
int f_sys_nanosleep_x(struct filler_args *args);
int f_sys_timerfd_create_x(struct filler_args *args);
int f_sys_fcntl_x(struct filler_args *args);
int f_sys_splice_x(struct filler_args *args);
int f_sys_ppoll_x(struct filler_args *args);
int f_sys_io_uring_setup_x(struct filler_args *args);
int f_sys_io_uring_enter_x(struct filler_args *args);
int f_sys_dup3_x(struct filler_args *args);
int f_sys_epoll_create1_x(struct filler_args *args);
int f_sys_pipe2_x(struct filler_args *args);
int f_sys_inotify_init1_x(struct filler_args *args);
int f_sys_eventfd2_x(struct filler_args *args);
int f_sys_signalfd4_x(struct filler_args *args);
int f_sys_close_range_x(struct filler_args *args);

/* Meta events written by the recorder itself. */
int f_sched_drop(struct filler_args *args);
int f_cpu_hotplug_e(struct filler_args *args);

/* The process lifecycle. */
int f_proc_startupdate(struct filler_args *args);
int f_sched_prog_exec(struct filler_args *args);
int f_sched_prog_fork(struct filler_args *args);
int f_proc_exit_e(struct filler_args *args);
int f_sched_switch_e(struct filler_args *args);
int f_sys_signaldeliver_e(struct filler_args *args);

#endif /* MORIX_FILLERS_H */
