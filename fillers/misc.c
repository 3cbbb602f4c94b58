// SPDX-License-Identifier: GPL-2.0-only
/*
 * Fillers of the calls that create, duplicate and steer descriptors (pipes,
 * event, signal, timer and inotify descriptors, epoll instances, io_uring
 * rings, fcntl, dup, close_range, splice, lseek) and of the calls that wait
 * (poll, ppoll, nanosleep, epoll_wait, futex); with timespec_parse and
 * poll_parse_fds, which the waiting calls share.
 *
 * Kernel values below are those of the arm64 system-call interface; the
 * written values are the module's own (schema/value_tables.c).
 */
#include <linux/compiler.h>
#include <linux/string.h>
#include <linux/types.h>

#include "fillers/filler.h"
#include "fillers/files.h"
#include "fillers/fillers.h"
#include "fillers/misc.h"

/* ---- conversions ---------------------------------------------------------- */

/* epoll_create1: EPOLL_CLOEXEC, which is O_CLOEXEC. */
#define KERNEL_EPOLL_CLOEXEC KERNEL_O_CLOEXEC

static const struct flag_map epoll_create1_flag_map[] = {
	MORIX_VALUES_epoll_create1_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/* The events of a pollfd. */
#define KERNEL_POLLIN 0x1
#define KERNEL_POLLPRI 0x2
#define KERNEL_POLLOUT 0x4
#define KERNEL_POLLERR 0x8
#define KERNEL_POLLHUP 0x10
#define KERNEL_POLLNVAL 0x20
#define KERNEL_POLLRDNORM 0x40
#define KERNEL_POLLRDBAND 0x80
#define KERNEL_POLLWRNORM 0x100
#define KERNEL_POLLWRBAND 0x200
#define KERNEL_POLLRDHUP 0x2000

/* Returned events of one pollfd, in the poll_flags encoding. */
static const struct flag_map poll_event_map[] = {
	MORIX_VALUES_poll_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/* fcntl commands, compared as whole words; others are UNKNOWN (0). */
static const struct flag_map fcntl_command_map[] = {
	MORIX_VALUES_fcntl_commands(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

#ifdef __KERNEL__
#include <linux/fcntl.h>
#include <linux/poll.h>
MORIX_VALUES_poll_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_fcntl_commands(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

#define FCNTL_UNKNOWN 0

/* futex: the command (FUTEX_WAKE 1 to FUTEX_CMP_REQUEUE_PI 12) and its modifiers. */
#define FUTEX_OP_CMD_BITS 0x7full
#define FUTEX_CMD_LAST 12
#define KERNEL_FUTEX_PRIVATE_FLAG 0x80
#define KERNEL_FUTEX_CLOCK_REALTIME 0x100
static const struct flag_map futex_modifier_map[] = {
	MORIX_VALUES_futex_operations(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

/*
 * io_uring_setup flags. The table's IORING_SQ_NEED_WAKEUP (0x4) is written
 * for the kernel value of IORING_SETUP_IOPOLL, so an IOPOLL ring shows both.
 */
#define KERNEL_IORING_SETUP_IOPOLL 0x1
#define KERNEL_IORING_SETUP_SQPOLL 0x2
#define KERNEL_IORING_SETUP_SQ_AFF 0x4
#define KERNEL_IORING_SQ_NEED_WAKEUP KERNEL_IORING_SETUP_IOPOLL
#define KERNEL_FROM_IORING_SQ_NEED_WAKEUP KERNEL_FROM(IORING_SETUP_IOPOLL)
static const struct flag_map io_uring_setup_flag_map[] = {
	MORIX_VALUES_io_uring_setup_flags(FLAG_MAP_KERNEL, FLAG_MAP_NONE)
};

#ifdef __KERNEL__
#include <uapi/linux/eventpoll.h>
#include <uapi/linux/futex.h>
#include <uapi/linux/io_uring.h>
MORIX_VALUES_epoll_create1_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
MORIX_VALUES_futex_operations(KERNEL_VALUE_CHECK, KERNEL_NUMBER_CHECK)
_Static_assert(FUTEX_CMD_LAST == FUTEX_CMP_REQUEUE_PI, "the last futex command written");
MORIX_VALUES_io_uring_setup_flags(KERNEL_VALUE_CHECK, FLAG_MAP_NONE)
#endif

/* Flags written with the kernel's values: the bits the tables name. */
#define SPLICE_FLAGS_MASK 0xfull	/* SPLICE_F_MOVE, _NONBLOCK, _MORE, _GIFT */
#define CLOSE_RANGE_FLAGS_MASK 0x6ull	/* CLOSE_RANGE_UNSHARE, _CLOEXEC */
#define IO_URING_ENTER_FLAGS_MASK 0x3ull /* IORING_ENTER_GETEVENTS, _SQ_WAKEUP */

/* SEEK_SET, SEEK_CUR and SEEK_END are written as they are; others as 0. */
#define SEEK_LAST_NAMED 2

/*
 * The flags of a descriptor-creating call (pipe2, eventfd2, inotify_init1,
 * signalfd4) as file_flags: O_NONBLOCK and O_CLOEXEC, and for pipe2 also
 * O_DIRECT (a packet-mode pipe). A negative flags word (as the call takes
 * it, 32 bits) is not converted at all.
 */
static u32 fd_creation_to_ppm(u64 arg, bool pipe)
{
	u32 flags = (u32)arg;
	u32 kept = KERNEL_O_NONBLOCK | KERNEL_O_CLOEXEC | (pipe ? KERNEL_O_DIRECT : 0);

	if ((s32)flags < 0)
		return 0;
	return open_flag_bits_to_ppm(flags & kept);
}

static u32 poll_events_to_ppm(u16 revents)
{
	return map_flags(revents, poll_event_map, ARRAY_SIZE(poll_event_map));
}

static u32 fcntl_cmd_to_ppm(u64 cmd)
{
	return map_enum(cmd, fcntl_command_map, ARRAY_SIZE(fcntl_command_map), FCNTL_UNKNOWN);
}

static u32 futex_op_to_ppm(u64 op)
{
	u32 cmd = op & FUTEX_OP_CMD_BITS;

	if (cmd > FUTEX_CMD_LAST)
		cmd = 0;
	return cmd | map_flags(op, futex_modifier_map, ARRAY_SIZE(futex_modifier_map));
}

/* ---- helpers -------------------------------------------------------------------- */

int timespec_parse(struct filler_args *args, u64 uaddr)
{
	struct {
		s64 sec;
		s64 nsec;
	} ts;
	u64 ns = 0;

	if (read_user(&ts, uaddr, sizeof(ts)))
		ns = (u64)ts.sec * 1000000000ull + (u64)ts.nsec;
	return param_int(args, ns);
}

/* The kernel's struct pollfd. */
struct pollfd_rec {
	s32 fd;
	s16 events;
	s16 revents;
};

/* pollfd records read at a time, onto the stack. */
#define POLL_CHUNK 16u

int poll_parse_fds(struct filler_args *args)
{
	u64 uaddr = syscall_arg(args, 0);
	char *list = args->scratch_page;
	struct pollfd_rec recs[POLL_CHUNK];
	u32 count, done, i;
	u16 n16;

	/* A longer list is cut to the entries that fit: the call's first ones. */
	count = min_t(u64, syscall_arg(args, 1), POLL_FDLIST_MAX);
	for (done = 0; done < count; done += POLL_CHUNK) {
		u32 n = min(POLL_CHUNK, count - done);

		/* An array that cannot be read is the empty list. */
		if (!read_user(recs, uaddr + done * sizeof(*recs), n * sizeof(*recs))) {
			count = 0;
			break;
		}
		for (i = 0; i < n; i++) {
			char *entry = list + POLL_FDLIST_HEADER + (done + i) * POLL_FDLIST_ENTRY;
			s64 fd = recs[i].fd;
			u16 events = poll_events_to_ppm(recs[i].revents);

			memcpy(entry, &fd, sizeof(fd));
			memcpy(entry + sizeof(fd), &events, sizeof(events));
		}
	}
	n16 = count;
	memcpy(list, &n16, sizeof(n16));
	return param_kernel_bytes(args, list, POLL_FDLIST_HEADER + count * POLL_FDLIST_ENTRY);
}

/* ---- pipes and descriptors that notify ---------------------------------------- */

/* res, fd1, fd2, ino: the descriptors as the kernel stored them. */
static int pipe_common(struct filler_args *args)
{
	s64 res = syscall_result(args);
	s32 fds[2] = { -1, -1 };
	u64 ino = 0;

	if (!read_user(fds, syscall_arg(args, 0), sizeof(fds))) {
		fds[0] = -1;
		fds[1] = -1;
	}
	FILL_PARAM(param_int(args, res));
	FILL_PARAM(param_int(args, (s64)fds[0]));
	FILL_PARAM(param_int(args, (s64)fds[1]));
	if (res == 0)
		get_ino_from_fd(fds[0], &ino);
	return param_int(args, ino);
}

int f_sys_pipe_x(struct filler_args *args)
{
	return pipe_common(args);
}

int f_sys_pipe2_x(struct filler_args *args)
{
	FILL_PARAM(pipe_common(args));
	return param_int(args, fd_creation_to_ppm(syscall_arg(args, 1), true));
}

int f_sys_eventfd2_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, fd_creation_to_ppm(syscall_arg(args, 1), false)));
	return param_int(args, syscall_arg(args, 0));
}

int f_sys_signalfd4_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, fd_creation_to_ppm(syscall_arg(args, 3), false)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	return param_int(args, 0);
}

int f_sys_timerfd_create_x(struct filler_args *args)
{
	u64 flags = syscall_arg(args, 1);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, (u8)syscall_arg(args, 0)));
	if (syscall_arg_int(args, 1) < 0)
		flags = 0;
	/* TFD_NONBLOCK is O_NONBLOCK; TFD_CLOEXEC is not written. */
	return param_int(args, open_flag_bits_to_ppm(flags & KERNEL_O_NONBLOCK));
}

int f_sys_inotify_init1_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	return param_int(args, fd_creation_to_ppm(syscall_arg(args, 0), false));
}

int f_sys_epoll_create1_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	return param_flags(args, syscall_arg(args, 0), epoll_create1_flag_map);
}

/* ---- duplicating and steering descriptors ------------------------------------- */

/* dup3 takes O_CLOEXEC only; every other bit is dropped, bit 31 included. */
int f_sys_dup3_x(struct filler_args *args)
{
	u64 flags = syscall_arg(args, 2) & KERNEL_O_CLOEXEC;

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 1)));
	return param_int(args, open_flag_bits_to_ppm(flags));
}

int f_sys_fcntl_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, fcntl_cmd_to_ppm(syscall_arg(args, 1))));
	return param_int(args, syscall_arg(args, 2));
}

int f_sys_close_range_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	return param_int(args, syscall_arg(args, 2) & CLOSE_RANGE_FLAGS_MASK);
}

int f_sys_lseek_x(struct filler_args *args)
{
	u64 whence = syscall_arg(args, 2);

	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	return param_int(args, whence <= SEEK_LAST_NAMED ? whence : 0);
}

int f_sys_splice_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 2)));
	FILL_PARAM(param_int(args, syscall_arg(args, 4)));
	return param_int(args, syscall_arg(args, 5) & SPLICE_FLAGS_MASK);
}

/* ---- waiting -------------------------------------------------------------------------- */

int f_sys_poll_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(poll_parse_fds(args));
	return param_int(args, syscall_arg(args, 2));
}

/* The first 32 signals of the set at sigmask: 0 when there is none to read. */
static u32 sigset_low_word(u64 uaddr)
{
	u64 set;

	read_user(&set, uaddr, sizeof(set));
	return (u32)set;
}

int f_sys_ppoll_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(poll_parse_fds(args));
	FILL_PARAM(timespec_parse(args, syscall_arg(args, 2)));
	return param_int(args, sigset_low_word(syscall_arg(args, 3)));
}

int f_sys_nanosleep_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	return timespec_parse(args, syscall_arg(args, 0));
}

int f_sys_futex_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, futex_op_to_ppm(syscall_arg(args, 1))));
	return param_int(args, syscall_arg(args, 2));
}

/* ---- io_uring ------------------------------------------------------------------------ */

/* The leading fields of the kernel's struct io_uring_params (120 bytes). */
struct io_uring_params_head {
	u32 sq_entries;
	u32 cq_entries;
	u32 flags;
	u32 sq_thread_cpu;
	u32 sq_thread_idle;
	u32 features;
};

#define IO_URING_PARAMS_SIZE 120

/*
 * The parameter block is read whatever the result: the kernel wrote the
 * ring's sizes back into it when the call succeeded. A block that cannot
 * be read whole gives zeros.
 */
int f_sys_io_uring_setup_x(struct filler_args *args)
{
	struct io_uring_params_head *p = (struct io_uring_params_head *)args->scratch_page;

	read_user(p, syscall_arg(args, 1), IO_URING_PARAMS_SIZE);
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg(args, 0)));
	FILL_PARAM(param_int(args, p->sq_entries));
	FILL_PARAM(param_int(args, p->cq_entries));
	FILL_PARAM(param_flags(args, p->flags, io_uring_setup_flag_map));
	FILL_PARAM(param_int(args, p->sq_thread_cpu));
	FILL_PARAM(param_int(args, p->sq_thread_idle));
	return param_int(args, 0);
}

/* sig is the address of the caller's signal set, not the set. */
int f_sys_io_uring_enter_x(struct filler_args *args)
{
	FILL_PARAM(param_int(args, syscall_result(args)));
	FILL_PARAM(param_int(args, syscall_arg_int(args, 0)));
	FILL_PARAM(param_int(args, syscall_arg(args, 1)));
	FILL_PARAM(param_int(args, syscall_arg(args, 2)));
	FILL_PARAM(param_int(args, syscall_arg(args, 3) & IO_URING_ENTER_FLAGS_MASK));
	return param_int(args, (u32)syscall_arg(args, 4));
}

