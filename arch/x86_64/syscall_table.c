/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Routing of x86_64 native system-call numbers (the kernel's 64-bit table,
 * arch/x86/entry/syscalls/syscall_64.tbl) to event types. Calls without
 * UF_USED are reported through the generic syscall exit event, which
 * carries the code of their row.
 *
 * How the rows are made from arm64's (arch/arm64/syscall_table.c):
 *
 * - A call both processors have takes arm64's row of the same call as it
 *   is: its flags, events and code. A capture names and filters a call alike
 *   whichever processor made it.
 * - A call only x86_64 has whose events and fillers exist is routed to them,
 *   with the flags of its nearest arm64 call, and code 0 (the code of a
 *   routed row is never written):
 *     open, creat                      as openat (UF_KEEP: descriptors)
 *     fork, vfork                      as clone (UF_KEEP: new processes)
 *     pipe as pipe2, dup2 as dup3, eventfd as eventfd2, signalfd as
 *     signalfd4, inotify_init as inotify_init1, epoll_create as
 *     epoll_create1                    (UF_KEEP: descriptors)
 *     poll, select, epoll_wait         as ppoll (UF_DROP: waits; arm64's
 *                                      pselect6 and epoll_pwait have no
 *                                      events, ppoll is the wait that does)
 *     stat, lstat                      as newfstatat (UF_DROP)
 *     getdents                         as getdents64 (UF_DROP)
 *     rename as renameat, mkdir as mkdirat, rmdir and unlink as unlinkat,
 *     link as linkat, symlink as symlinkat, mknod as mknodat, chmod as
 *     fchmodat, chown and lchown as fchownat
 *                                      (no flag)
 *     access                           no flag, as the other path checks
 *                                      (faccessat has no events on arm64)
 *   Each of these fillers reads the arguments where the x86_64 call has
 *   them: open(path, flags, mode), creat(path, mode), mkdir(path, mode),
 *   poll(fds, nfds, timeout), epoll_wait(epfd, events, maxevents, timeout)
 *   and the rest take no directory descriptor in front. select comes as its
 *   current event (the one with a filler: the result alone).
 * - A call only x86_64 has without events of its own (alarm, pause, time,
 *   readlink, arch_prctl, the old calls the kernel refuses, ...) has no row:
 *   the generic event with code 0, no code naming it, and its number.
 * - Numbers no call has are all-zero rows as well.
 * - The calls from 436 on have the same numbers on both processors and take
 *   arm64's rows as well: close_range, openat2 and pidfd_getfd are routed,
 *   the others are the generic event with code 0.
 */
#include "uapi/morix_routing.h"
#include "schema/schema.h"

const struct syscall_route g_syscall_table_x86_64[SYSCALL_TABLE_SIZE] = {
	[0] = { UF_USED, PPME_READ_E, PPME_READ_X, 3 }, /* read */
	[1] = { UF_USED, PPME_WRITE_E, PPME_WRITE_X, 4 }, /* write */
	[2] = { UF_USED | UF_KEEP, PPME_OPEN_E, PPME_OPEN_X, 0 }, /* open */
	[3] = { UF_USED | UF_KEEP, PPME_CLOSE_E, PPME_CLOSE_X, 6 }, /* close */
	[4] = { UF_USED | UF_DROP, PPME_STAT_E, PPME_STAT_X, 0 }, /* stat */
	[5] = { UF_USED | UF_DROP, PPME_FSTAT_E, PPME_FSTAT_X, 20 }, /* fstat */
	[6] = { UF_USED | UF_DROP, PPME_LSTAT_E, PPME_LSTAT_X, 0 }, /* lstat */
	[7] = { UF_USED | UF_DROP, PPME_POLL_E, PPME_POLL_X, 0 }, /* poll */
	[8] = { UF_USED | UF_DROP, PPME_LSEEK_E, PPME_LSEEK_X, 15 }, /* lseek */
	[9] = { UF_USED, PPME_MMAP_E, PPME_MMAP_X, 55 }, /* mmap */
	[10] = { UF_USED, PPME_MPROTECT_E, PPME_MPROTECT_X, 75 }, /* mprotect */
	[11] = { UF_USED | UF_DROP, PPME_MUNMAP_E, PPME_MUNMAP_X, 56 }, /* munmap */
	[12] = { UF_USED | UF_DROP, PPME_BRK_E, PPME_BRK_X, 32 }, /* brk */
	[13] = { .code = 107 }, /* rt_sigaction */
	[14] = { .code = 108 }, /* rt_sigprocmask */
	[15] = { .code = 298 }, /* rt_sigreturn */
	[16] = { UF_USED | UF_DROP, PPME_IOCTL_E, PPME_IOCTL_X, 34 }, /* ioctl */
	[17] = { UF_USED, PPME_PREAD_E, PPME_PREAD_X, 294 }, /* pread64 */
	[18] = { UF_USED, PPME_PWRITE_E, PPME_PWRITE_X, 295 }, /* pwrite64 */
	[19] = { UF_USED, PPME_READV_E, PPME_READV_X, 87 }, /* readv */
	[20] = { UF_USED, PPME_WRITEV_E, PPME_WRITEV_X, 88 }, /* writev */
	[21] = { UF_USED, PPME_ACCESS_E, PPME_ACCESS_X, 0 }, /* access */
	[22] = { UF_USED | UF_KEEP, PPME_PIPE_E, PPME_PIPE_X, 0 }, /* pipe */
	[23] = { UF_USED | UF_DROP, PPME_SELECT_1_E, PPME_SELECT_1_X, 0 }, /* select */
	[24] = { .code = 99 }, /* sched_yield */
	[25] = { .code = 104 }, /* mremap */
	[26] = { .code = 86 }, /* msync */
	[27] = { .code = 138 }, /* mincore */
	[28] = { .code = 139 }, /* madvise */
	[29] = { .code = 267 }, /* shmget */
	[30] = { .code = 297 }, /* shmat */
	[31] = { .code = 268 }, /* shmctl */
	[32] = { UF_USED | UF_KEEP, PPME_DUP_E, PPME_DUP_X, 29 }, /* dup */
	[33] = { UF_USED | UF_KEEP, PPME_DUP2_E, PPME_DUP2_X, 0 }, /* dup2 */
	[35] = { UF_USED | UF_DROP, PPME_NANOSLEEP_E, PPME_NANOSLEEP_X, 103 }, /* nanosleep */
	[36] = { .code = 66 }, /* getitimer */
	[38] = { .code = 65 }, /* setitimer */
	[39] = { .code = 16 }, /* getpid */
	[40] = { UF_USED, PPME_SENDFILE_E, PPME_SENDFILE_X, 116 }, /* sendfile */
	[41] = { UF_USED | UF_KEEP, PPME_SOCKET_E, PPME_SOCKET_X, 241 }, /* socket */
	[42] = { UF_USED, PPME_CONNECT_E, PPME_CONNECT_X, 243 }, /* connect */
	[43] = { UF_USED, PPME_ACCEPT_3_E, PPME_ACCEPT_3_X, 245 }, /* accept */
	[44] = { UF_USED, PPME_SENDTO_E, PPME_SENDTO_X, 249 }, /* sendto */
	[45] = { UF_USED, PPME_RECVFROM_E, PPME_RECVFROM_X, 250 }, /* recvfrom */
	[46] = { UF_USED, PPME_SENDMSG_E, PPME_SENDMSG_X, 254 }, /* sendmsg */
	[47] = { UF_USED, PPME_RECVMSG_E, PPME_RECVMSG_X, 256 }, /* recvmsg */
	[48] = { UF_USED, PPME_SHUTDOWN_E, PPME_SHUTDOWN_X, 251 }, /* shutdown */
	[49] = { UF_USED | UF_KEEP, PPME_BIND_E, PPME_BIND_X, 242 }, /* bind */
	[50] = { UF_USED, PPME_LISTEN_E, PPME_LISTEN_X, 244 }, /* listen */
	[51] = { UF_USED | UF_DROP, PPME_GETSOCKNAME_E, PPME_GETSOCKNAME_X, 246 }, /* getsockname */
	[52] = { UF_USED | UF_DROP, PPME_GETPEERNAME_E, PPME_GETPEERNAME_X, 247 }, /* getpeername */
	[53] = { UF_USED | UF_KEEP, PPME_SOCKETPAIR_E, PPME_SOCKETPAIR_X, 248 }, /* socketpair */
	[54] = { UF_USED, PPME_SETSOCKOPT_E, PPME_SETSOCKOPT_X, 252 }, /* setsockopt */
	[55] = { UF_USED, PPME_GETSOCKOPT_E, PPME_GETSOCKOPT_X, 253 }, /* getsockopt */
	[56] = { UF_USED | UF_KEEP, PPME_CLONE_E, PPME_CLONE_X, 327 }, /* clone */
	[57] = { UF_USED | UF_KEEP, PPME_FORK_E, PPME_FORK_X, 0 }, /* fork */
	[58] = { UF_USED | UF_KEEP, PPME_VFORK_E, PPME_VFORK_X, 0 }, /* vfork */
	[59] = { UF_USED | UF_KEEP, PPME_EXECVE_E, PPME_EXECVE_X, 324 }, /* execve */
	[60] = { .code = 2 }, /* exit */
	[61] = { .code = 69 }, /* wait4 */
	[62] = { UF_USED, PPME_KILL_E, PPME_KILL_X, 25 }, /* kill */
	[63] = { .code = 67 }, /* uname */
	[64] = { UF_USED | UF_DROP, PPME_SEMGET_E, PPME_SEMGET_X, 260 }, /* semget */
	[65] = { UF_USED | UF_DROP, PPME_SEMOP_E, PPME_SEMOP_X, 259 }, /* semop */
	[66] = { UF_USED | UF_DROP, PPME_SEMCTL_E, PPME_SEMCTL_X, 261 }, /* semctl */
	[67] = { .code = 266 }, /* shmdt */
	[68] = { .code = 264 }, /* msgget */
	[69] = { .code = 262 }, /* msgsnd */
	[70] = { .code = 263 }, /* msgrcv */
	[71] = { .code = 265 }, /* msgctl */
	[72] = { UF_USED, PPME_FCNTL_E, PPME_FCNTL_X, 35 }, /* fcntl */
	[73] = { UF_USED | UF_DROP, PPME_FLOCK_E, PPME_FLOCK_X, 85 }, /* flock */
	[74] = { .code = 72 }, /* fsync */
	[75] = { .code = 90 }, /* fdatasync */
	[76] = { .code = 57 }, /* truncate */
	[77] = { .code = 58 }, /* ftruncate */
	[78] = { UF_USED | UF_DROP, PPME_GETDENTS_E, PPME_GETDENTS_X, 0 }, /* getdents */
	[79] = { UF_USED | UF_DROP, PPME_GETCWD_E, PPME_GETCWD_X, 113 }, /* getcwd */
	[80] = { UF_USED | UF_KEEP, PPME_CHDIR_E, PPME_CHDIR_X, 10 }, /* chdir */
	[81] = { UF_USED | UF_KEEP, PPME_FCHDIR_E, PPME_FCHDIR_X, 80 }, /* fchdir */
	[82] = { UF_USED, PPME_RENAME_E, PPME_RENAME_X, 0 }, /* rename */
	[83] = { UF_USED, PPME_MKDIR_E, PPME_MKDIR_X, 0 }, /* mkdir */
	[84] = { UF_USED, PPME_RMDIR_E, PPME_RMDIR_X, 0 }, /* rmdir */
	[85] = { UF_USED | UF_KEEP, PPME_CREAT_E, PPME_CREAT_X, 0 }, /* creat */
	[86] = { UF_USED, PPME_LINK_E, PPME_LINK_X, 0 }, /* link */
	[87] = { UF_USED, PPME_UNLINK_E, PPME_UNLINK_X, 0 }, /* unlink */
	[88] = { UF_USED, PPME_SYMLINK_E, PPME_SYMLINK_X, 0 }, /* symlink */
	[90] = { UF_USED, PPME_CHMOD_E, PPME_CHMOD_X, 0 }, /* chmod */
	[91] = { UF_USED, PPME_FCHMOD_E, PPME_FCHMOD_X, 59 }, /* fchmod */
	[92] = { UF_USED, PPME_CHOWN_E, PPME_CHOWN_X, 0 }, /* chown */
	[93] = { UF_USED, PPME_FCHOWN_E, PPME_FCHOWN_X, 127 }, /* fchown */
	[94] = { UF_USED, PPME_LCHOWN_E, PPME_LCHOWN_X, 0 }, /* lchown */
	[95] = { .code = 37 }, /* umask */
	[96] = { .code = 47 }, /* gettimeofday */
	[97] = { UF_USED, PPME_GETRLIMIT_E, PPME_GETRLIMIT_X, 117 }, /* getrlimit */
	[98] = { .code = 46 }, /* getrusage */
	[99] = { .code = 71 }, /* sysinfo */
	[100] = { .code = 31 }, /* times */
	[101] = { UF_USED, PPME_PTRACE_E, PPME_PTRACE_X, 18 }, /* ptrace */
	[102] = { UF_USED, PPME_GETUID_E, PPME_GETUID_X, 119 }, /* getuid */
	[103] = { .code = 64 }, /* syslog */
	[104] = { UF_USED, PPME_GETGID_E, PPME_GETGID_X, 120 }, /* getgid */
	[105] = { UF_USED, PPME_SETUID_E, PPME_SETUID_X, 133 }, /* setuid */
	[106] = { UF_USED, PPME_SETGID_E, PPME_SETGID_X, 134 }, /* setgid */
	[107] = { UF_USED, PPME_GETEUID_E, PPME_GETEUID_X, 121 }, /* geteuid */
	[108] = { UF_USED, PPME_GETEGID_E, PPME_GETEGID_X, 122 }, /* getegid */
	[109] = { UF_USED | UF_DROP, PPME_SETPGID_E, PPME_SETPGID_X, 36 }, /* setpgid */
	[110] = { .code = 41 }, /* getppid */
	[112] = { UF_USED, PPME_SETSID_E, PPME_SETSID_X, 43 }, /* setsid */
	[113] = { UF_USED, PPME_SETREUID_E, PPME_SETREUID_X, 123 }, /* setreuid */
	[114] = { UF_USED, PPME_SETREGID_E, PPME_SETREGID_X, 124 }, /* setregid */
	[115] = { .code = 125 }, /* getgroups */
	[116] = { .code = 126 }, /* setgroups */
	[117] = { UF_USED, PPME_SETRESUID_E, PPME_SETRESUID_X, 128 }, /* setresuid */
	[118] = { UF_USED, PPME_GETRESUID_E, PPME_GETRESUID_X, 129 }, /* getresuid */
	[119] = { UF_USED, PPME_SETRESGID_E, PPME_SETRESGID_X, 130 }, /* setresgid */
	[120] = { UF_USED, PPME_GETRESGID_E, PPME_GETRESGID_X, 131 }, /* getresgid */
	[121] = { .code = 79 }, /* getpgid */
	[122] = { .code = 135 }, /* setfsuid */
	[123] = { .code = 136 }, /* setfsgid */
	[124] = { .code = 89 }, /* getsid */
	[125] = { .code = 114 }, /* capget */
	[126] = { UF_USED, PPME_CAPSET_E, PPME_CAPSET_X, 115 }, /* capset */
	[127] = { .code = 109 }, /* rt_sigpending */
	[128] = { .code = 110 }, /* rt_sigtimedwait */
	[129] = { .code = 111 }, /* rt_sigqueueinfo */
	[130] = { .code = 112 }, /* rt_sigsuspend */
	[131] = { .code = 317 }, /* sigaltstack */
	[133] = { UF_USED, PPME_MKNOD_E, PPME_MKNOD_X, 0 }, /* mknod */
	[135] = { .code = 82 }, /* personality */
	[137] = { .code = 62 }, /* statfs */
	[138] = { .code = 63 }, /* fstatfs */
	[140] = { .code = 60 }, /* getpriority */
	[141] = { .code = 61 }, /* setpriority */
	[142] = { .code = 95 }, /* sched_setparam */
	[143] = { .code = 96 }, /* sched_getparam */
	[144] = { .code = 97 }, /* sched_setscheduler */
	[145] = { .code = 98 }, /* sched_getscheduler */
	[146] = { .code = 100 }, /* sched_get_priority_max */
	[147] = { .code = 101 }, /* sched_get_priority_min */
	[148] = { .code = 102 }, /* sched_rr_get_interval */
	[149] = { UF_USED, PPME_MLOCK_E, PPME_MLOCK_X, 91 }, /* mlock */
	[150] = { UF_USED, PPME_MUNLOCK_E, PPME_MUNLOCK_X, 92 }, /* munlock */
	[151] = { UF_USED, PPME_MLOCKALL_E, PPME_MLOCKALL_X, 93 }, /* mlockall */
	[152] = { UF_USED, PPME_MUNLOCKALL_E, PPME_MUNLOCKALL_X, 94 }, /* munlockall */
	[153] = { .code = 68 }, /* vhangup */
	[155] = { .code = 137 }, /* pivot_root */
	[157] = { UF_USED | UF_KEEP, PPME_PRCTL_E, PPME_PRCTL_X, 106 }, /* prctl */
	[159] = { .code = 74 }, /* adjtimex */
	[160] = { UF_USED | UF_KEEP, PPME_SETRLIMIT_E, PPME_SETRLIMIT_X, 45 }, /* setrlimit */
	[161] = { UF_USED | UF_KEEP, PPME_CHROOT_E, PPME_CHROOT_X, 38 }, /* chroot */
	[162] = { .code = 24 }, /* sync */
	[163] = { .code = 33 }, /* acct */
	[164] = { .code = 48 }, /* settimeofday */
	[165] = { UF_USED, PPME_MOUNT_E, PPME_MOUNT_X, 17 }, /* mount */
	[166] = { UF_USED, PPME_UMOUNT2_E, PPME_UMOUNT2_X, 323 }, /* umount2 */
	[167] = { .code = 53 }, /* swapon */
	[168] = { .code = 70 }, /* swapoff */
	[169] = { .code = 54 }, /* reboot */
	[170] = { .code = 44 }, /* sethostname */
	[171] = { .code = 73 }, /* setdomainname */
	[175] = { UF_USED, PPME_INIT_MODULE_E, PPME_INIT_MODULE_X, 76 }, /* init_module */
	[176] = { UF_USED, PPME_DELETE_MODULE_E, PPME_DELETE_MODULE_X, 77 }, /* delete_module */
	[179] = { UF_USED, PPME_QUOTACTL_E, PPME_QUOTACTL_X, 78 }, /* quotactl */
	[180] = { .code = 378 }, /* nfsservctl */
	[186] = { .code = 140 }, /* gettid */
	[187] = { .code = 373 }, /* readahead */
	[188] = { .code = 141 }, /* setxattr */
	[189] = { .code = 142 }, /* lsetxattr */
	[190] = { .code = 143 }, /* fsetxattr */
	[191] = { .code = 144 }, /* getxattr */
	[192] = { .code = 145 }, /* lgetxattr */
	[193] = { .code = 146 }, /* fgetxattr */
	[194] = { .code = 147 }, /* listxattr */
	[195] = { .code = 148 }, /* llistxattr */
	[196] = { .code = 149 }, /* flistxattr */
	[197] = { .code = 150 }, /* removexattr */
	[198] = { .code = 151 }, /* lremovexattr */
	[199] = { .code = 152 }, /* fremovexattr */
	[200] = { UF_USED, PPME_TKILL_E, PPME_TKILL_X, 153 }, /* tkill */
	[202] = { UF_USED | UF_DROP, PPME_FUTEX_E, PPME_FUTEX_X, 154 }, /* futex */
	[203] = { .code = 155 }, /* sched_setaffinity */
	[204] = { .code = 156 }, /* sched_getaffinity */
	[206] = { .code = 159 }, /* io_setup */
	[207] = { .code = 160 }, /* io_destroy */
	[208] = { .code = 161 }, /* io_getevents */
	[209] = { .code = 162 }, /* io_submit */
	[210] = { .code = 163 }, /* io_cancel */
	[212] = { .code = 365 }, /* lookup_dcookie */
	[213] = { UF_USED | UF_KEEP, PPME_EPOLL_CREATE_E, PPME_EPOLL_CREATE_X, 0 }, /* epoll_create */
	[216] = { .code = 168 }, /* remap_file_pages */
	[217] = { UF_USED | UF_DROP, PPME_GETDENTS64_E, PPME_GETDENTS64_X, 240 }, /* getdents64 */
	[218] = { .code = 169 }, /* set_tid_address */
	[219] = { .code = 1 }, /* restart_syscall */
	[220] = { .code = 371 }, /* semtimedop */
	[221] = { .code = 319 }, /* fadvise64 */
	[222] = { .code = 170 }, /* timer_create */
	[223] = { .code = 171 }, /* timer_settime */
	[224] = { .code = 172 }, /* timer_gettime */
	[225] = { .code = 173 }, /* timer_getoverrun */
	[226] = { .code = 174 }, /* timer_delete */
	[227] = { .code = 175 }, /* clock_settime */
	[228] = { .code = 176 }, /* clock_gettime */
	[229] = { .code = 177 }, /* clock_getres */
	[230] = { .code = 178 }, /* clock_nanosleep */
	[231] = { .code = 164 }, /* exit_group */
	[232] = { UF_USED | UF_DROP, PPME_EPOLL_WAIT_E, PPME_EPOLL_WAIT_X, 0 }, /* epoll_wait */
	[233] = { .code = 166 }, /* epoll_ctl */
	[234] = { UF_USED, PPME_TGKILL_E, PPME_TGKILL_X, 179 }, /* tgkill */
	[237] = { .code = 363 }, /* mbind */
	[238] = { .code = 368 }, /* set_mempolicy */
	[239] = { .code = 387 }, /* get_mempolicy */
	[240] = { .code = 181 }, /* mq_open */
	[241] = { .code = 182 }, /* mq_unlink */
	[242] = { .code = 183 }, /* mq_timedsend */
	[243] = { .code = 184 }, /* mq_timedreceive */
	[244] = { .code = 185 }, /* mq_notify */
	[245] = { .code = 186 }, /* mq_getsetattr */
	[246] = { .code = 187 }, /* kexec_load */
	[247] = { .code = 188 }, /* waitid */
	[248] = { .code = 189 }, /* add_key */
	[249] = { .code = 190 }, /* request_key */
	[250] = { UF_USED, PPME_NA_452, PPME_KEYCTL_X, 191 }, /* keyctl */
	[251] = { .code = 192 }, /* ioprio_set */
	[252] = { .code = 193 }, /* ioprio_get */
	[253] = { UF_USED | UF_KEEP, PPME_INOTIFY_INIT_E, PPME_INOTIFY_INIT_X, 0 }, /* inotify_init */
	[254] = { .code = 195 }, /* inotify_add_watch */
	[255] = { .code = 196 }, /* inotify_rm_watch */
	[256] = { .code = 357 }, /* migrate_pages */
	[257] = { UF_USED | UF_KEEP, PPME_OPENAT_E, PPME_OPENAT_X, 197 }, /* openat */
	[258] = { UF_USED, PPME_MKDIRAT_E, PPME_MKDIRAT_X, 198 }, /* mkdirat */
	[259] = { UF_USED, PPME_MKNODAT_E, PPME_MKNODAT_X, 199 }, /* mknodat */
	[260] = { UF_USED, PPME_FCHOWNAT_E, PPME_FCHOWNAT_X, 200 }, /* fchownat */
	[262] = { UF_USED | UF_DROP, PPME_NEWFSTATAT_E, PPME_NEWFSTATAT_X, 300 }, /* newfstatat */
	[263] = { UF_USED, PPME_UNLINKAT_E, PPME_UNLINKAT_X, 202 }, /* unlinkat */
	[264] = { UF_USED, PPME_RENAMEAT_E, PPME_RENAMEAT_X, 203 }, /* renameat */
	[265] = { UF_USED, PPME_LINKAT_E, PPME_LINKAT_X, 204 }, /* linkat */
	[266] = { UF_USED, PPME_SYMLINKAT_E, PPME_SYMLINKAT_X, 205 }, /* symlinkat */
	[267] = { .code = 206 }, /* readlinkat */
	[268] = { UF_USED, PPME_FCHMODAT_E, PPME_FCHMODAT_X, 207 }, /* fchmodat */
	[269] = { .code = 208 }, /* faccessat */
	[270] = { .code = 209 }, /* pselect6 */
	[271] = { UF_USED | UF_DROP, PPME_PPOLL_E, PPME_PPOLL_X, 210 }, /* ppoll */
	[272] = { UF_USED | UF_DROP, PPME_UNSHARE_E, PPME_UNSHARE_X, 211 }, /* unshare */
	[273] = { .code = 212 }, /* set_robust_list */
	[274] = { .code = 213 }, /* get_robust_list */
	[275] = { UF_USED, PPME_SPLICE_E, PPME_SPLICE_X, 214 }, /* splice */
	[276] = { .code = 215 }, /* tee */
	[277] = { .code = 388 }, /* sync_file_range */
	[278] = { .code = 216 }, /* vmsplice */
	[279] = { .code = 358 }, /* move_pages */
	[280] = { .code = 219 }, /* utimensat */
	[281] = { .code = 218 }, /* epoll_pwait */
	[282] = { UF_USED | UF_KEEP, PPME_SIGNALFD_E, PPME_SIGNALFD_X, 0 }, /* signalfd */
	[283] = { UF_USED | UF_KEEP, PPME_TIMERFD_CREATE_E, PPME_TIMERFD_CREATE_X, 221 }, /* timerfd_create */
	[284] = { UF_USED | UF_KEEP, PPME_EVENTFD_E, PPME_EVENTFD_X, 0 }, /* eventfd */
	[285] = { .code = 299 }, /* fallocate */
	[286] = { .code = 223 }, /* timerfd_settime */
	[287] = { .code = 224 }, /* timerfd_gettime */
	[288] = { UF_USED, PPME_ACCEPT4_E, PPME_ACCEPT4_X, 258 }, /* accept4 */
	[289] = { UF_USED | UF_KEEP, PPME_SIGNALFD4_E, PPME_SIGNALFD4_X, 225 }, /* signalfd4 */
	[290] = { UF_USED | UF_KEEP, PPME_EVENTFD2_E, PPME_EVENTFD2_X, 226 }, /* eventfd2 */
	[291] = { UF_USED | UF_KEEP, PPME_EPOLL_CREATE1_E, PPME_EPOLL_CREATE1_X, 227 }, /* epoll_create1 */
	[292] = { UF_USED | UF_KEEP, PPME_DUP3_E, PPME_DUP3_X, 228 }, /* dup3 */
	[293] = { UF_USED | UF_KEEP, PPME_PIPE2_E, PPME_PIPE2_X, 229 }, /* pipe2 */
	[294] = { UF_USED | UF_KEEP, PPME_INOTIFY_INIT1_E, PPME_INOTIFY_INIT1_X, 230 }, /* inotify_init1 */
	[295] = { UF_USED, PPME_PREADV_E, PPME_PREADV_X, 231 }, /* preadv */
	[296] = { UF_USED, PPME_PWRITEV_E, PPME_PWRITEV_X, 232 }, /* pwritev */
	[297] = { .code = 233 }, /* rt_tgsigqueueinfo */
	[298] = { .code = 234 }, /* perf_event_open */
	[299] = { UF_USED, PPME_RECVMMSG_E, PPME_RECVMMSG_X, 257 }, /* recvmmsg */
	[300] = { .code = 235 }, /* fanotify_init */
	[301] = { .code = 393 }, /* fanotify_mark */
	[302] = { UF_USED | UF_KEEP, PPME_PRLIMIT_E, PPME_PRLIMIT_X, 236 }, /* prlimit64 */
	[303] = { .code = 376 }, /* name_to_handle_at */
	[304] = { UF_USED, PPME_OPEN_BY_HANDLE_AT_E, PPME_OPEN_BY_HANDLE_AT_X, 329 }, /* open_by_handle_at */
	[305] = { .code = 237 }, /* clock_adjtime */
	[306] = { .code = 238 }, /* syncfs */
	[307] = { UF_USED, PPME_SENDMMSG_E, PPME_SENDMMSG_X, 255 }, /* sendmmsg */
	[308] = { UF_USED, PPME_SETNS_E, PPME_SETNS_X, 239 }, /* setns */
	[309] = { .code = 217 }, /* getcpu */
	[310] = { UF_USED, PPME_PROCESS_VM_READV_E, PPME_PROCESS_VM_READV_X, 301 }, /* process_vm_readv */
	[311] = { UF_USED, PPME_PROCESS_VM_WRITEV_E, PPME_PROCESS_VM_WRITEV_X, 302 }, /* process_vm_writev */
	[312] = { .code = 361 }, /* kcmp */
	[313] = { UF_USED, PPME_FINIT_MODULE_E, PPME_FINIT_MODULE_X, 314 }, /* finit_module */
	[314] = { .code = 362 }, /* sched_setattr */
	[315] = { .code = 383 }, /* sched_getattr */
	[316] = { UF_USED, PPME_RENAMEAT2_E, PPME_RENAMEAT2_X, 320 }, /* renameat2 */
	[317] = { UF_USED, PPME_SECCOMP_E, PPME_SECCOMP_X, 316 }, /* seccomp */
	[318] = { .code = 318 }, /* getrandom */
	[319] = { UF_USED, PPME_MEMFD_CREATE_E, PPME_MEMFD_CREATE_X, 342 }, /* memfd_create */
	[320] = { .code = 345 }, /* kexec_file_load */
	[321] = { UF_USED, PPME_BPF_E, PPME_BPF_X, 315 }, /* bpf */
	[322] = { UF_USED | UF_KEEP, PPME_EXECVEAT_E, PPME_EXECVEAT_X, 325 }, /* execveat */
	[323] = { UF_USED | UF_KEEP, PPME_USERFAULTFD_E, PPME_USERFAULTFD_X, 321 }, /* userfaultfd */
	[324] = { .code = 390 }, /* membarrier */
	[325] = { UF_USED, PPME_MLOCK2_E, PPME_MLOCK2_X, 333 }, /* mlock2 */
	[326] = { UF_USED, PPME_COPY_FILE_RANGE_E, PPME_COPY_FILE_RANGE_X, 326 }, /* copy_file_range */
	[327] = { .code = 359 }, /* preadv2 */
	[328] = { .code = 360 }, /* pwritev2 */
	[329] = { .code = 350 }, /* pkey_mprotect */
	[330] = { .code = 349 }, /* pkey_alloc */
	[331] = { .code = 351 }, /* pkey_free */
	[332] = { .code = 367 }, /* statx */
	[333] = { .code = 369 }, /* io_pgetevents */
	[334] = { .code = 380 }, /* rseq */
	[424] = { .code = 348 }, /* pidfd_send_signal */
	[425] = { UF_USED, PPME_IO_URING_SETUP_E, PPME_IO_URING_SETUP_X, 330 }, /* io_uring_setup */
	[426] = { UF_USED, PPME_IO_URING_ENTER_E, PPME_IO_URING_ENTER_X, 331 }, /* io_uring_enter */
	[427] = { UF_USED, PPME_IO_URING_REGISTER_E, PPME_IO_URING_REGISTER_X, 332 }, /* io_uring_register */
	[428] = { .code = 339 }, /* open_tree */
	[429] = { .code = 340 }, /* move_mount */
	[430] = { .code = 338 }, /* fsopen */
	[431] = { UF_USED, PPME_FSCONFIG_E, PPME_FSCONFIG_X, 335 }, /* fsconfig */
	[432] = { .code = 337 }, /* fsmount */
	[433] = { .code = 336 }, /* fspick */
	[434] = { UF_USED, PPME_PIDFD_OPEN_E, PPME_PIDFD_OPEN_X, 347 }, /* pidfd_open */
	[435] = { UF_USED | UF_KEEP, PPME_CLONE3_E, PPME_CLONE3_X, 328 }, /* clone3 */
	[436] = { UF_USED | UF_KEEP, PPME_NA_450, PPME_CLOSE_RANGE_X, 0 }, /* close_range */
	[437] = { UF_USED | UF_KEEP, PPME_OPENAT2_E, PPME_OPENAT2_X, 0 }, /* openat2 */
	[438] = { UF_USED | UF_KEEP, PPME_PIDFD_GETFD_E, PPME_PIDFD_GETFD_X, 0 }, /* pidfd_getfd */
};
MORIX_NATIVE_ROUTING_TABLE(g_syscall_table_x86_64);
