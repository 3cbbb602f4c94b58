/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The rows of the value tables that fillers convert kernel values into, one
 * list per table in stored order: X(name, value) for a row some kernel value
 * of that name converts to, N(name, value) for one no map converts to (a
 * value the module makes up, an unknown, a flag of another architecture, a
 * value written as the kernel numbers it).
 * schema/value_tables.c expands both into the named rows consumers read;
 * the fillers expand X with the kernel's value of the name into their
 * conversion maps (FLAG_MAP_KERNEL, fillers/filler.h).
 */
#ifndef MORIX_VALUE_LISTS_H
#define MORIX_VALUE_LISTS_H

/* The access mode is stored as the kernel's number plus one, which gives O_RDONLY, 0 in the
   kernel, a value of its own: 0x1, then O_WRONLY 0x2 and O_RDWR 0x3. O_RDWR therefore covers the
   bits of the other two and stays ahead of them, so a value holding 0x3 meets it first. O_SYNC and
   O_TMPFILE, which are masks of several bits in the kernel, take one bit each here. */
#define MORIX_VALUES_file_flags(X, N) \
	X(O_LARGEFILE, 0x800)      \
	X(O_DIRECTORY, 0x400)      \
	X(O_DIRECT, 0x200)         \
	X(O_TRUNC, 0x100)          \
	X(O_SYNC, 0x80)            \
	X(O_NONBLOCK, 0x40)        \
	X(O_EXCL, 0x20)            \
	X(O_DSYNC, 0x10)           \
	X(O_APPEND, 0x8)           \
	X(O_CREAT, 0x4)            \
	N(O_RDWR, 0x3)             \
	N(O_WRONLY, 0x2)           \
	N(O_RDONLY, 0x1)           \
	X(O_CLOEXEC, 0x1000)       \
	N(O_NONE, 0x0)             \
	X(O_TMPFILE, 0x2000)       \
	N(O_F_CREATED, 0x4000)     \
	N(FD_UPPER_LAYER, 0x8000)  \
	N(FD_LOWER_LAYER, 0x10000)

/* Both values equal the kernel's own AT_ bits. That does not hold for AT_ names in the other
   lists, so convert each call's flags with the map of its own list. */
#define MORIX_VALUES_linkat_flags(X, N) \
	X(AT_SYMLINK_FOLLOW, 0x400) \
	X(AT_EMPTY_PATH, 0x1000)

/* AT_SYMLINK_NOFOLLOW is 0x400 here but 0x100 in the kernel and in the newfstatat list. A stored
   value means something only next to the table it was converted for. */
#define MORIX_VALUES_fchownat_flags(X, N) \
	X(AT_SYMLINK_NOFOLLOW, 0x400) \
	X(AT_EMPTY_PATH, 0x1000)

/* These three keep the kernel's numbers, so conversion leaves the bits where they were: 0x900
   stays AT_NO_AUTOMOUNT plus AT_SYMLINK_NOFOLLOW. */
#define MORIX_VALUES_newfstatat_flags(X, N) \
	X(AT_EMPTY_PATH, 0x1000)      \
	X(AT_NO_AUTOMOUNT, 0x800)     \
	X(AT_SYMLINK_NOFOLLOW, 0x100)

/* The kernel uses 0x200 for AT_REMOVEDIR too. The last row of a list ends without a backslash;
   when appending a row, add one to the row before it. */
#define MORIX_VALUES_unlinkat_flags(X, N) \
	X(AT_REMOVEDIR, 0x200)

/* The two GROWS flags are high bits in the kernel (0x01000000 and 0x02000000) and are packed down
   to 0x10 and 0x20. PROT_SAO exists on powerpc only, and PROT_NONE is zero, with no bit to
   convert, so both are N rows. */
#define MORIX_VALUES_prot_flags(X, N) \
	X(PROT_READ, 0x1)       \
	X(PROT_WRITE, 0x2)      \
	X(PROT_EXEC, 0x4)       \
	X(PROT_SEM, 0x8)        \
	X(PROT_GROWSDOWN, 0x10) \
	X(PROT_GROWSUP, 0x20)   \
	N(PROT_SAO, 0x40)       \
	N(PROT_NONE, 0x0)

/* From MAP_FIXED on the bits are packed and differ from the kernel's: a private anonymous mapping,
   0x22 on x86, becomes 0x2 | 0x8 = 0xa. MAP_32BIT is not defined on all architectures, and
   MAP_FILE is 0 in the kernel, so neither gives a map a bit it could test everywhere. */
#define MORIX_VALUES_mmap_flags(X, N) \
	X(MAP_SHARED, 0x1)       \
	X(MAP_PRIVATE, 0x2)      \
	X(MAP_FIXED, 0x4)        \
	X(MAP_ANONYMOUS, 0x8)    \
	N(MAP_32BIT, 0x10)       \
	N(MAP_RENAME, 0x20)      \
	X(MAP_NORESERVE, 0x40)   \
	X(MAP_POPULATE, 0x80)    \
	X(MAP_NONBLOCK, 0x100)   \
	X(MAP_GROWSDOWN, 0x200)  \
	X(MAP_DENYWRITE, 0x400)  \
	X(MAP_EXECUTABLE, 0x800) \
	N(MAP_INHERIT, 0x1000)   \
	N(MAP_FILE, 0x2000)      \
	X(MAP_LOCKED, 0x4000)

/* The kernel has IPC_NOWAIT at 0x800 and SEM_UNDO at 0x1000; here they move down to the two lowest
   bits. */
#define MORIX_VALUES_semop_flags(X, N) \
	X(IPC_NOWAIT, 0x1) \
	X(SEM_UNDO, 0x2)

/* The kernel's IPC_CREAT is 0x200 and IPC_EXCL 0x400. Stored at 0x2000 and 0x4000, they stay well
   clear of the nine permission bits (0x1ff) that semget takes in the same argument. */
#define MORIX_VALUES_semget_flags(X, N) \
	X(IPC_EXCL, 0x4000)  \
	X(IPC_CREAT, 0x2000)

/* Each command gets a bit of its own although a call carries just one. Raw numbers must not be
   matched here: the kernel's IPC_STAT is 2, which this list calls IPC_SET, and its IPC_RMID is 0,
   which matches no row. */
#define MORIX_VALUES_semctl_commands(X, N) \
	X(IPC_STAT, 0x1)  \
	X(IPC_SET, 0x2)   \
	X(IPC_RMID, 0x4)  \
	X(IPC_INFO, 0x8)  \
	X(SEM_INFO, 0x10) \
	X(SEM_STAT, 0x20) \
	X(GETALL, 0x40)   \
	X(GETNCNT, 0x80)  \
	X(GETPID, 0x100)  \
	X(GETVAL, 0x200)  \
	X(GETZCNT, 0x400) \
	X(SETALL, 0x800)  \
	X(SETVAL, 0x1000)

/* POLLRDHUP sits at 0x8, so the events after it lie one bit above the kernel's generic numbers.
   POLLERR, 0x8 there, is 0x10 here; an unconverted POLLERR would read as POLLRDHUP. */
#define MORIX_VALUES_poll_flags(X, N) \
	X(POLLIN, 0x1)       \
	X(POLLPRI, 0x2)      \
	X(POLLOUT, 0x4)      \
	X(POLLRDHUP, 0x8)    \
	X(POLLERR, 0x10)     \
	X(POLLHUP, 0x20)     \
	X(POLLNVAL, 0x40)    \
	X(POLLRDNORM, 0x80)  \
	X(POLLRDBAND, 0x100) \
	X(POLLWRNORM, 0x200) \
	X(POLLWRBAND, 0x400)

/* The order of the bits is the module's own, and only RESOLVE_CACHED (0x20) agrees with the
   kernel. RESOLVE_NO_XDEV, for example, goes from 0x1 to 0x10. */
#define MORIX_VALUES_openat2_flags(X, N) \
	X(RESOLVE_BENEATH, 0x1)       \
	X(RESOLVE_IN_ROOT, 0x2)       \
	X(RESOLVE_NO_MAGICLINKS, 0x4) \
	X(RESOLVE_NO_SYMLINKS, 0x8)   \
	X(RESOLVE_NO_XDEV, 0x10)      \
	X(RESOLVE_CACHED, 0x20)

/* EPOLL_CLOEXEC equals O_CLOEXEC in the kernel, a high bit that varies by architecture, hence the
   fixed 0x1. */
#define MORIX_VALUES_epoll_create1_flags(X, N) \
	X(EPOLL_CLOEXEC, 0x1)

/* PIDFD_NONBLOCK equals the kernel's O_NONBLOCK, which also varies by architecture. */
#define MORIX_VALUES_pidfd_open_flags(X, N) \
	X(PIDFD_NONBLOCK, 0x1)

/* These names also stand in the file_flags list with other values (0x40 and 0x100), so the two
   conversions cannot share a map. */
#define MORIX_VALUES_delete_module_flags(X, N) \
	X(O_NONBLOCK, 0x2) \
	X(O_TRUNC, 0x1)

/* An enumeration, to be compared whole and not bit by bit. Zero is kept for UNKNOWN, so F_DUPFD, 0
   in the kernel, is stored as 0x1. The numbering has gaps (0x7, 0xb, 0xe, 0x10 to 0x14), so a
   value is not a row position. */
#define MORIX_VALUES_fcntl_commands(X, N) \
	X(F_GETPIPE_SZ, 0x1d)    \
	X(F_SETPIPE_SZ, 0x1c)    \
	X(F_NOTIFY, 0x1b)        \
	X(F_DUPFD_CLOEXEC, 0x1a) \
	X(F_CANCELLK, 0x19)      \
	X(F_GETLEASE, 0x18)      \
	X(F_SETLEASE, 0x17)      \
	X(F_GETOWN_EX, 0x16)     \
	X(F_SETOWN_EX, 0x15)     \
	X(F_GETSIG, 0xf)         \
	X(F_SETSIG, 0xd)         \
	X(F_GETOWN, 0xc)         \
	X(F_SETOWN, 0xa)         \
	X(F_SETLKW, 0x9)         \
	X(F_SETLK, 0x8)          \
	X(F_GETLK, 0x6)          \
	X(F_SETFL, 0x5)          \
	X(F_GETFL, 0x4)          \
	X(F_SETFD, 0x3)          \
	X(F_GETFD, 0x2)          \
	X(F_DUPFD, 0x1)          \
	X(F_OFD_GETLK, 0x1e)     \
	X(F_OFD_SETLK, 0x1f)     \
	X(F_OFD_SETLKW, 0x20)    \
	N(UNKNOWN, 0x0)

/* Zero means unknown, so requests from PTRACE_TRACEME to PTRACE_SINGLESTEP are the kernel's number
   plus one: PTRACE_CONT goes from 7 to 0x8. Later ones are renumbered without gaps, as
   PTRACE_ATTACH from 16 to 0xb. Most N rows here are requests that only some architectures define. */
#define MORIX_VALUES_ptrace_requests(X, N) \
	N(PTRACE_SINGLEBLOCK, 0x26)       \
	X(PTRACE_SYSEMU_SINGLESTEP, 0x25) \
	X(PTRACE_SYSEMU, 0x24)            \
	N(PTRACE_ARCH_PRCTL, 0x23)        \
	N(PTRACE_SET_THREAD_AREA, 0x22)   \
	N(PTRACE_GET_THREAD_AREA, 0x21)   \
	N(PTRACE_OLDSETOPTIONS, 0x20)     \
	N(PTRACE_SETFPXREGS, 0x1f)        \
	N(PTRACE_GETFPXREGS, 0x1e)        \
	N(PTRACE_SETFPREGS, 0x1d)         \
	N(PTRACE_GETFPREGS, 0x1c)         \
	N(PTRACE_SETREGS, 0x1b)           \
	N(PTRACE_GETREGS, 0x1a)           \
	X(PTRACE_SETSIGMASK, 0x19)        \
	X(PTRACE_GETSIGMASK, 0x18)        \
	X(PTRACE_PEEKSIGINFO, 0x17)       \
	X(PTRACE_LISTEN, 0x16)            \
	X(PTRACE_INTERRUPT, 0x15)         \
	X(PTRACE_SEIZE, 0x14)             \
	X(PTRACE_SETREGSET, 0x13)         \
	X(PTRACE_GETREGSET, 0x12)         \
	X(PTRACE_SETSIGINFO, 0x11)        \
	X(PTRACE_GETSIGINFO, 0x10)        \
	X(PTRACE_GETEVENTMSG, 0xf)        \
	X(PTRACE_SETOPTIONS, 0xe)         \
	X(PTRACE_SYSCALL, 0xd)            \
	X(PTRACE_DETACH, 0xc)             \
	X(PTRACE_ATTACH, 0xb)             \
	X(PTRACE_SINGLESTEP, 0xa)         \
	X(PTRACE_KILL, 0x9)               \
	X(PTRACE_CONT, 0x8)               \
	X(PTRACE_POKEUSR, 0x7)            \
	X(PTRACE_POKEDATA, 0x6)           \
	X(PTRACE_POKETEXT, 0x5)           \
	X(PTRACE_PEEKUSR, 0x4)            \
	X(PTRACE_PEEKDATA, 0x3)           \
	X(PTRACE_PEEKTEXT, 0x2)           \
	X(PTRACE_TRACEME, 0x1)            \
	N(PTRACE_UNKNOWN, 0x0)

/* SOL_TCP is 6 in the kernel and 0x2 here. Zero is UNKNOWN, although the kernel uses 0 for the IP
   level, so a raw level must be converted before it is named. */
#define MORIX_VALUES_sockopt_levels(X, N) \
	X(SOL_SOCKET, 0x1) \
	X(SOL_TCP, 0x2)    \
	N(UNKNOWN, 0x0)

/* One bit per command, filling 0x1 to 0x4000 without a gap. The kernel's command numbers are large
   codes, Q_SYNC being 0x800001, so none can be stored as it comes. */
#define MORIX_VALUES_quotactl_cmds(X, N) \
	X(Q_QUOTAON, 0x1)       \
	X(Q_QUOTAOFF, 0x2)      \
	X(Q_GETFMT, 0x4)        \
	X(Q_GETINFO, 0x8)       \
	X(Q_SETINFO, 0x10)      \
	X(Q_GETQUOTA, 0x20)     \
	X(Q_SETQUOTA, 0x40)     \
	X(Q_SYNC, 0x80)         \
	X(Q_XQUOTAON, 0x100)    \
	X(Q_XQUOTAOFF, 0x200)   \
	X(Q_XGETQUOTA, 0x400)   \
	X(Q_XSETQLIM, 0x800)    \
	X(Q_XGETQSTAT, 0x1000)  \
	X(Q_XQUOTARM, 0x2000)   \
	X(Q_XQUOTASYNC, 0x4000)

/* The kernel counts types from zero. Moving to 0x1 and 0x2 lets a user quota be told from a field
   left at zero. */
#define MORIX_VALUES_quotactl_types(X, N) \
	X(USRQUOTA, 0x1) \
	X(GRPQUOTA, 0x2)

/* QFMT_NOT_USED holds 0x1, the number the kernel gives QFMT_VFS_OLD, so an unconverted old format
   would be reported as not used. */
#define MORIX_VALUES_quotactl_quota_fmts(X, N) \
	N(QFMT_NOT_USED, 0x1) \
	X(QFMT_VFS_OLD, 0x2)  \
	X(QFMT_VFS_V0, 0x4)   \
	X(QFMT_VFS_V1, 0x8)

/* Values follow the module's own layout, not the kernel's, and leave 0x80000, 0x200000 and
   0x400000 without a name. NAME_CHANGED, CLOSED and CLONE_CHILD_IN_PIDNS are no clone arguments of
   the kernel; they share the word with the real flags, so a new row must avoid their bits too. */
#define MORIX_VALUES_clone_flags(X, N) \
	X(CLONE_FILES, 0x1)                 \
	X(CLONE_FS, 0x2)                    \
	X(CLONE_IO, 0x4)                    \
	X(CLONE_NEWIPC, 0x8)                \
	X(CLONE_NEWNET, 0x10)               \
	X(CLONE_NEWNS, 0x20)                \
	X(CLONE_NEWPID, 0x40)               \
	X(CLONE_NEWUTS, 0x80)               \
	X(CLONE_PARENT, 0x100)              \
	X(CLONE_PARENT_SETTID, 0x200)       \
	X(CLONE_PTRACE, 0x400)              \
	X(CLONE_SIGHAND, 0x800)             \
	X(CLONE_SYSVSEM, 0x1000)            \
	X(CLONE_THREAD, 0x2000)             \
	X(CLONE_UNTRACED, 0x4000)           \
	X(CLONE_VM, 0x8000)                 \
	N(CLONE_INVERTED, 0x10000)          \
	N(NAME_CHANGED, 0x20000)            \
	N(CLOSED, 0x40000)                  \
	X(CLONE_NEWUSER, 0x100000)          \
	X(CLONE_CHILD_CLEARTID, 0x800000)   \
	X(CLONE_CHILD_SETTID, 0x1000000)    \
	X(CLONE_SETTLS, 0x2000000)          \
	N(CLONE_STOPPED, 0x4000000)         \
	X(CLONE_VFORK, 0x8000000)           \
	X(CLONE_NEWCGROUP, 0x10000000)      \
	N(CLONE_CHILD_IN_PIDNS, 0x20000000)

/* Two modifier bits over a command number. The commands keep the kernel's numbers, so the low part
   needs no map and they are N rows; the modifiers are converted. FUTEX_WAIT_BITSET with the
   private flag is 0x80 | 0x9 = 0x89. */
#define MORIX_VALUES_futex_operations(X, N) \
	X(FUTEX_CLOCK_REALTIME, 0x100) \
	X(FUTEX_PRIVATE_FLAG, 0x80)    \
	N(FUTEX_CMP_REQUEUE_PI, 0xc)   \
	N(FUTEX_WAIT_REQUEUE_PI, 0xb)  \
	N(FUTEX_WAKE_BITSET, 0xa)      \
	N(FUTEX_WAIT_BITSET, 0x9)      \
	N(FUTEX_TRYLOCK_PI, 0x8)       \
	N(FUTEX_UNLOCK_PI, 0x7)        \
	N(FUTEX_LOCK_PI, 0x6)          \
	N(FUTEX_WAKE_OP, 0x5)          \
	N(FUTEX_CMP_REQUEUE, 0x4)      \
	N(FUTEX_REQUEUE, 0x3)          \
	N(FUTEX_FD, 0x2)               \
	N(FUTEX_WAKE, 0x1)             \
	N(FUTEX_WAIT, 0x0)

/* IORING_SQ_NEED_WAKEUP occupies 0x4, so the setup flags after it sit one bit above the kernel's:
   IORING_SETUP_SQ_AFF is 0x4 there and 0x8 here. */
#define MORIX_VALUES_io_uring_setup_flags(X, N) \
	X(IORING_SETUP_IOPOLL, 0x1)      \
	X(IORING_SETUP_SQPOLL, 0x2)      \
	X(IORING_SQ_NEED_WAKEUP, 0x4)    \
	X(IORING_SETUP_SQ_AFF, 0x8)      \
	N(IORING_SETUP_CQSIZE, 0x10)     \
	N(IORING_SETUP_CLAMP, 0x20)      \
	N(IORING_SETUP_ATTACH_RW, 0x40)  \
	N(IORING_SETUP_R_DISABLED, 0x80)

/* The N rows carry the generic kernel numbers as they are. The three at the top do not: SO_COOKIE,
   57 in the kernel, is stored as 0x35 (53), a number the kernel gives another option. The values
   cover 0x0 to 0x35, but the two BUFFORCE rows stand between 0x9 and 0x8, so the list is not
   sorted and cannot be searched by halves. */
#define MORIX_VALUES_sockopt_options(X, N) \
	X(SO_COOKIE, 0x35)                        \
	X(SO_MEMINFO, 0x34)                       \
	X(SO_PEERGROUPS, 0x33)                    \
	N(SO_ATTACH_BPF, 0x32)                    \
	N(SO_INCOMING_CPU, 0x31)                  \
	N(SO_BPF_EXTENSIONS, 0x30)                \
	N(SO_MAX_PACING_RATE, 0x2f)               \
	N(SO_BUSY_POLL, 0x2e)                     \
	N(SO_SELECT_ERR_QUEUE, 0x2d)              \
	N(SO_LOCK_FILTER, 0x2c)                   \
	N(SO_NOFCS, 0x2b)                         \
	N(SO_PEEK_OFF, 0x2a)                      \
	N(SO_WIFI_STATUS, 0x29)                   \
	N(SO_RXQ_OVFL, 0x28)                      \
	N(SO_DOMAIN, 0x27)                        \
	N(SO_PROTOCOL, 0x26)                      \
	N(SO_TIMESTAMPING, 0x25)                  \
	N(SO_MARK, 0x24)                          \
	N(SO_TIMESTAMPNS, 0x23)                   \
	N(SO_PASSSEC, 0x22)                       \
	N(SO_PEERSEC, 0x1f)                       \
	N(SO_ACCEPTCONN, 0x1e)                    \
	N(SO_TIMESTAMP, 0x1d)                     \
	N(SO_PEERNAME, 0x1c)                      \
	N(SO_DETACH_FILTER, 0x1b)                 \
	N(SO_ATTACH_FILTER, 0x1a)                 \
	N(SO_BINDTODEVICE, 0x19)                  \
	N(SO_SECURITY_ENCRYPTION_NETWORK, 0x18)   \
	N(SO_SECURITY_ENCRYPTION_TRANSPORT, 0x17) \
	N(SO_SECURITY_AUTHENTICATION, 0x16)       \
	X(SO_SNDTIMEO, 0x15)                      \
	X(SO_RCVTIMEO, 0x14)                      \
	N(SO_SNDLOWAT, 0x13)                      \
	N(SO_RCVLOWAT, 0x12)                      \
	N(SO_PEERCRED, 0x11)                      \
	N(SO_PASSCRED, 0x10)                      \
	N(SO_REUSEPORT, 0xf)                      \
	N(SO_BSDCOMPAT, 0xe)                      \
	N(SO_LINGER, 0xd)                         \
	N(SO_PRIORITY, 0xc)                       \
	N(SO_NO_CHECK, 0xb)                       \
	N(SO_OOBINLINE, 0xa)                      \
	N(SO_KEEPALIVE, 0x9)                      \
	N(SO_RCVBUFFORCE, 0x21)                   \
	N(SO_SNDBUFFORCE, 0x20)                   \
	N(SO_RCVBUF, 0x8)                         \
	N(SO_SNDBUF, 0x7)                         \
	N(SO_BROADCAST, 0x6)                      \
	N(SO_DONTROUTE, 0x5)                      \
	N(SO_ERROR, 0x4)                          \
	N(SO_TYPE, 0x3)                           \
	N(SO_REUSEADDR, 0x2)                      \
	N(SO_DEBUG, 0x1)                          \
	N(UNKNOWN, 0x0)

#endif /* MORIX_VALUE_LISTS_H */
