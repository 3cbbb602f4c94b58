/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Routing of arm64 native system-call numbers (the generic Linux table) to
 * event types. Calls without UF_USED are reported through the generic
 * syscall exit event, which carries the code of their row.
 *
 * The calls from 436 on have no code: the code list ends before them, and a
 * code is written only by the generic event. Those with events and fillers
 * of their own that read the arguments where the call passes them are
 * routed to them, with code 0 (a routed row's code is never written), and
 * the flags of their nearest older call:
 *   436 close_range(first, last, flags)   as close (UF_KEEP: descriptors);
 *                                         its enter slot is the placeholder
 *                                         beside the exit-only event
 *   437 openat2(dirfd, path, how, size)   as openat (UF_KEEP: descriptors);
 *                                         the filler reads dirfd and path,
 *                                         not the open-how record
 *   438 pidfd_getfd(pidfd, fd, flags)     as dup (UF_KEEP: it installs a
 *                                         copy of a file, as dup does)
 * The others (faccessat2, process_madvise, epoll_pwait2, mount_setattr, ...)
 * have no events of their own: no row, the generic event with code 0 and
 * their number.
 */
#include "uapi/morix_routing.h"
#include "schema/schema.h"

const struct syscall_route g_syscall_table_arm64[SYSCALL_TABLE_SIZE] = {
	[0] = { .code = 159 },
	[1] = { .code = 160 },
	[2] = { .code = 162 },
	[3] = { .code = 163 },
	[4] = { .code = 161 },
	[5] = { .code = 141 },
	[6] = { .code = 142 },
	[7] = { .code = 143 },
	[8] = { .code = 144 },
	[9] = { .code = 145 },
	[10] = { .code = 146 },
	[11] = { .code = 147 },
	[12] = { .code = 148 },
	[13] = { .code = 149 },
	[14] = { .code = 150 },
	[15] = { .code = 151 },
	[16] = { .code = 152 },
	[17] = { UF_USED | UF_DROP, PPME_GETCWD_E, PPME_GETCWD_X, 113 }, /* getcwd */
	[18] = { .code = 365 },
	[19] = { UF_USED | UF_KEEP, PPME_EVENTFD2_E, PPME_EVENTFD2_X, 226 }, /* eventfd2 */
	[20] = { UF_USED | UF_KEEP, PPME_EPOLL_CREATE1_E, PPME_EPOLL_CREATE1_X, 227 }, /* epoll_create1 */
	[21] = { .code = 166 },
	[22] = { .code = 218 },
	[23] = { UF_USED | UF_KEEP, PPME_DUP_E, PPME_DUP_X, 29 }, /* dup */
	[24] = { UF_USED | UF_KEEP, PPME_DUP3_E, PPME_DUP3_X, 228 }, /* dup3 */
	[25] = { UF_USED, PPME_FCNTL_E, PPME_FCNTL_X, 35 }, /* fcntl */
	[26] = { UF_USED | UF_KEEP, PPME_INOTIFY_INIT1_E, PPME_INOTIFY_INIT1_X, 230 }, /* inotify_init1 */
	[27] = { .code = 195 },
	[28] = { .code = 196 },
	[29] = { UF_USED | UF_DROP, PPME_IOCTL_E, PPME_IOCTL_X, 34 }, /* ioctl */
	[30] = { .code = 192 },
	[31] = { .code = 193 },
	[32] = { UF_USED | UF_DROP, PPME_FLOCK_E, PPME_FLOCK_X, 85 }, /* flock */
	[33] = { UF_USED, PPME_MKNODAT_E, PPME_MKNODAT_X, 199 }, /* mknodat */
	[34] = { UF_USED, PPME_MKDIRAT_E, PPME_MKDIRAT_X, 198 }, /* mkdirat */
	[35] = { UF_USED, PPME_UNLINKAT_E, PPME_UNLINKAT_X, 202 }, /* unlinkat */
	[36] = { UF_USED, PPME_SYMLINKAT_E, PPME_SYMLINKAT_X, 205 }, /* symlinkat */
	[37] = { UF_USED, PPME_LINKAT_E, PPME_LINKAT_X, 204 }, /* linkat */
	[38] = { UF_USED, PPME_RENAMEAT_E, PPME_RENAMEAT_X, 203 }, /* renameat */
	[39] = { UF_USED, PPME_UMOUNT2_E, PPME_UMOUNT2_X, 323 }, /* umount2 */
	[40] = { UF_USED, PPME_MOUNT_E, PPME_MOUNT_X, 17 }, /* mount */
	[41] = { .code = 137 },
	[42] = { .code = 378 },
	[43] = { .code = 62 },
	[44] = { .code = 63 },
	[45] = { .code = 57 },
	[46] = { .code = 58 },
	[47] = { .code = 299 },
	[48] = { .code = 208 },
	[49] = { UF_USED | UF_KEEP, PPME_CHDIR_E, PPME_CHDIR_X, 10 }, /* chdir */
	[50] = { UF_USED | UF_KEEP, PPME_FCHDIR_E, PPME_FCHDIR_X, 80 }, /* fchdir */
	[51] = { UF_USED | UF_KEEP, PPME_CHROOT_E, PPME_CHROOT_X, 38 }, /* chroot */
	[52] = { UF_USED, PPME_FCHMOD_E, PPME_FCHMOD_X, 59 }, /* fchmod */
	[53] = { UF_USED, PPME_FCHMODAT_E, PPME_FCHMODAT_X, 207 }, /* fchmodat */
	[54] = { UF_USED, PPME_FCHOWNAT_E, PPME_FCHOWNAT_X, 200 }, /* fchownat */
	[55] = { UF_USED, PPME_FCHOWN_E, PPME_FCHOWN_X, 127 }, /* fchown */
	[56] = { UF_USED | UF_KEEP, PPME_OPENAT_E, PPME_OPENAT_X, 197 }, /* openat */
	[57] = { UF_USED | UF_KEEP, PPME_CLOSE_E, PPME_CLOSE_X, 6 }, /* close */
	[58] = { .code = 68 },
	[59] = { UF_USED | UF_KEEP, PPME_PIPE2_E, PPME_PIPE2_X, 229 }, /* pipe2 */
	[60] = { UF_USED, PPME_QUOTACTL_E, PPME_QUOTACTL_X, 78 }, /* quotactl */
	[61] = { UF_USED | UF_DROP, PPME_GETDENTS64_E, PPME_GETDENTS64_X, 240 }, /* getdents64 */
	[62] = { UF_USED | UF_DROP, PPME_LSEEK_E, PPME_LSEEK_X, 15 }, /* lseek */
	[63] = { UF_USED, PPME_READ_E, PPME_READ_X, 3 }, /* read */
	[64] = { UF_USED, PPME_WRITE_E, PPME_WRITE_X, 4 }, /* write */
	[65] = { UF_USED, PPME_READV_E, PPME_READV_X, 87 }, /* readv */
	[66] = { UF_USED, PPME_WRITEV_E, PPME_WRITEV_X, 88 }, /* writev */
	[67] = { UF_USED, PPME_PREAD_E, PPME_PREAD_X, 294 }, /* pread */
	[68] = { UF_USED, PPME_PWRITE_E, PPME_PWRITE_X, 295 }, /* pwrite */
	[69] = { UF_USED, PPME_PREADV_E, PPME_PREADV_X, 231 }, /* preadv */
	[70] = { UF_USED, PPME_PWRITEV_E, PPME_PWRITEV_X, 232 }, /* pwritev */
	[71] = { UF_USED, PPME_SENDFILE_E, PPME_SENDFILE_X, 116 }, /* sendfile */
	[72] = { .code = 209 },
	[73] = { UF_USED | UF_DROP, PPME_PPOLL_E, PPME_PPOLL_X, 210 }, /* ppoll */
	[74] = { UF_USED | UF_KEEP, PPME_SIGNALFD4_E, PPME_SIGNALFD4_X, 225 }, /* signalfd4 */
	[75] = { .code = 216 },
	[76] = { UF_USED, PPME_SPLICE_E, PPME_SPLICE_X, 214 }, /* splice */
	[77] = { .code = 215 },
	[78] = { .code = 206 },
	[79] = { UF_USED | UF_DROP, PPME_NEWFSTATAT_E, PPME_NEWFSTATAT_X, 300 }, /* newfstatat */
	[80] = { UF_USED | UF_DROP, PPME_FSTAT_E, PPME_FSTAT_X, 20 }, /* fstat */
	[81] = { .code = 24 },
	[82] = { .code = 72 },
	[83] = { .code = 90 },
	[84] = { .code = 388 },
	[85] = { UF_USED | UF_KEEP, PPME_TIMERFD_CREATE_E, PPME_TIMERFD_CREATE_X, 221 }, /* timerfd_create */
	[86] = { .code = 223 },
	[87] = { .code = 224 },
	[88] = { .code = 219 },
	[89] = { .code = 33 },
	[90] = { .code = 114 },
	[91] = { UF_USED, PPME_CAPSET_E, PPME_CAPSET_X, 115 }, /* capset */
	[92] = { .code = 82 },
	[93] = { .code = 2 },
	[94] = { .code = 164 },
	[95] = { .code = 188 },
	[96] = { .code = 169 },
	[97] = { UF_USED | UF_DROP, PPME_UNSHARE_E, PPME_UNSHARE_X, 211 }, /* unshare */
	[98] = { UF_USED | UF_DROP, PPME_FUTEX_E, PPME_FUTEX_X, 154 }, /* futex */
	[99] = { .code = 212 },
	[100] = { .code = 213 },
	[101] = { UF_USED | UF_DROP, PPME_NANOSLEEP_E, PPME_NANOSLEEP_X, 103 }, /* nanosleep */
	[102] = { .code = 66 },
	[103] = { .code = 65 },
	[104] = { .code = 187 },
	[105] = { UF_USED, PPME_INIT_MODULE_E, PPME_INIT_MODULE_X, 76 }, /* init_module */
	[106] = { UF_USED, PPME_DELETE_MODULE_E, PPME_DELETE_MODULE_X, 77 }, /* delete_module */
	[107] = { .code = 170 },
	[108] = { .code = 172 },
	[109] = { .code = 173 },
	[110] = { .code = 171 },
	[111] = { .code = 174 },
	[112] = { .code = 175 },
	[113] = { .code = 176 },
	[114] = { .code = 177 },
	[115] = { .code = 178 },
	[116] = { .code = 64 },
	[117] = { UF_USED, PPME_PTRACE_E, PPME_PTRACE_X, 18 }, /* ptrace */
	[118] = { .code = 95 },
	[119] = { .code = 97 },
	[120] = { .code = 98 },
	[121] = { .code = 96 },
	[122] = { .code = 155 },
	[123] = { .code = 156 },
	[124] = { .code = 99 },
	[125] = { .code = 100 },
	[126] = { .code = 101 },
	[127] = { .code = 102 },
	[128] = { .code = 1 },
	[129] = { UF_USED, PPME_KILL_E, PPME_KILL_X, 25 }, /* kill */
	[130] = { UF_USED, PPME_TKILL_E, PPME_TKILL_X, 153 }, /* tkill */
	[131] = { UF_USED, PPME_TGKILL_E, PPME_TGKILL_X, 179 }, /* tgkill */
	[132] = { .code = 317 },
	[133] = { .code = 112 },
	[134] = { .code = 107 },
	[135] = { .code = 108 },
	[136] = { .code = 109 },
	[137] = { .code = 110 },
	[138] = { .code = 111 },
	[139] = { .code = 298 },
	[140] = { .code = 61 },
	[141] = { .code = 60 },
	[142] = { .code = 54 },
	[143] = { UF_USED, PPME_SETREGID_E, PPME_SETREGID_X, 124 }, /* setregid */
	[144] = { UF_USED, PPME_SETGID_E, PPME_SETGID_X, 134 }, /* setgid */
	[145] = { UF_USED, PPME_SETREUID_E, PPME_SETREUID_X, 123 }, /* setreuid */
	[146] = { UF_USED, PPME_SETUID_E, PPME_SETUID_X, 133 }, /* setuid */
	[147] = { UF_USED, PPME_SETRESUID_E, PPME_SETRESUID_X, 128 }, /* setresuid */
	[148] = { UF_USED, PPME_GETRESUID_E, PPME_GETRESUID_X, 129 }, /* getresuid */
	[149] = { UF_USED, PPME_SETRESGID_E, PPME_SETRESGID_X, 130 }, /* setresgid */
	[150] = { UF_USED, PPME_GETRESGID_E, PPME_GETRESGID_X, 131 }, /* getresgid */
	[151] = { .code = 135 },
	[152] = { .code = 136 },
	[153] = { .code = 31 },
	[154] = { UF_USED | UF_DROP, PPME_SETPGID_E, PPME_SETPGID_X, 36 }, /* setpgid */
	[155] = { .code = 79 },
	[156] = { .code = 89 },
	[157] = { UF_USED, PPME_SETSID_E, PPME_SETSID_X, 43 }, /* setsid */
	[158] = { .code = 125 },
	[159] = { .code = 126 },
	[160] = { .code = 67 },
	[161] = { .code = 44 },
	[162] = { .code = 73 },
	[163] = { UF_USED, PPME_GETRLIMIT_E, PPME_GETRLIMIT_X, 117 }, /* getrlimit */
	[164] = { UF_USED | UF_KEEP, PPME_SETRLIMIT_E, PPME_SETRLIMIT_X, 45 }, /* setrlimit */
	[165] = { .code = 46 },
	[166] = { .code = 37 },
	[167] = { UF_USED | UF_KEEP, PPME_PRCTL_E, PPME_PRCTL_X, 106 }, /* prctl */
	[168] = { .code = 217 },
	[169] = { .code = 47 },
	[170] = { .code = 48 },
	[171] = { .code = 74 },
	[172] = { .code = 16 },
	[173] = { .code = 41 },
	[174] = { UF_USED, PPME_GETUID_E, PPME_GETUID_X, 119 }, /* getuid */
	[175] = { UF_USED, PPME_GETEUID_E, PPME_GETEUID_X, 121 }, /* geteuid */
	[176] = { UF_USED, PPME_GETGID_E, PPME_GETGID_X, 120 }, /* getgid */
	[177] = { UF_USED, PPME_GETEGID_E, PPME_GETEGID_X, 122 }, /* getegid */
	[178] = { .code = 140 },
	[179] = { .code = 71 },
	[180] = { .code = 181 },
	[181] = { .code = 182 },
	[182] = { .code = 183 },
	[183] = { .code = 184 },
	[184] = { .code = 185 },
	[185] = { .code = 186 },
	[186] = { .code = 264 },
	[187] = { .code = 265 },
	[188] = { .code = 263 },
	[189] = { .code = 262 },
	[190] = { UF_USED | UF_DROP, PPME_SEMGET_E, PPME_SEMGET_X, 260 }, /* semget */
	[191] = { UF_USED | UF_DROP, PPME_SEMCTL_E, PPME_SEMCTL_X, 261 }, /* semctl */
	[192] = { .code = 371 },
	[193] = { UF_USED | UF_DROP, PPME_SEMOP_E, PPME_SEMOP_X, 259 }, /* semop */
	[194] = { .code = 267 },
	[195] = { .code = 268 },
	[196] = { .code = 297 },
	[197] = { .code = 266 },
	[198] = { UF_USED | UF_KEEP, PPME_SOCKET_E, PPME_SOCKET_X, 241 }, /* socket */
	[199] = { UF_USED | UF_KEEP, PPME_SOCKETPAIR_E, PPME_SOCKETPAIR_X, 248 }, /* socketpair */
	[200] = { UF_USED | UF_KEEP, PPME_BIND_E, PPME_BIND_X, 242 }, /* bind */
	[201] = { UF_USED, PPME_LISTEN_E, PPME_LISTEN_X, 244 }, /* listen */
	[202] = { UF_USED, PPME_ACCEPT_3_E, PPME_ACCEPT_3_X, 245 }, /* accept */
	[203] = { UF_USED, PPME_CONNECT_E, PPME_CONNECT_X, 243 }, /* connect */
	[204] = { UF_USED | UF_DROP, PPME_GETSOCKNAME_E, PPME_GETSOCKNAME_X, 246 }, /* getsockname */
	[205] = { UF_USED | UF_DROP, PPME_GETPEERNAME_E, PPME_GETPEERNAME_X, 247 }, /* getpeername */
	[206] = { UF_USED, PPME_SENDTO_E, PPME_SENDTO_X, 249 }, /* sendto */
	[207] = { UF_USED, PPME_RECVFROM_E, PPME_RECVFROM_X, 250 }, /* recvfrom */
	[208] = { UF_USED, PPME_SETSOCKOPT_E, PPME_SETSOCKOPT_X, 252 }, /* setsockopt */
	[209] = { UF_USED, PPME_GETSOCKOPT_E, PPME_GETSOCKOPT_X, 253 }, /* getsockopt */
	[210] = { UF_USED, PPME_SHUTDOWN_E, PPME_SHUTDOWN_X, 251 }, /* shutdown */
	[211] = { UF_USED, PPME_SENDMSG_E, PPME_SENDMSG_X, 254 }, /* sendmsg */
	[212] = { UF_USED, PPME_RECVMSG_E, PPME_RECVMSG_X, 256 }, /* recvmsg */
	[213] = { .code = 373 },
	[214] = { UF_USED | UF_DROP, PPME_BRK_E, PPME_BRK_X, 32 }, /* brk */
	[215] = { UF_USED | UF_DROP, PPME_MUNMAP_E, PPME_MUNMAP_X, 56 }, /* munmap */
	[216] = { .code = 104 },
	[217] = { .code = 189 },
	[218] = { .code = 190 },
	[219] = { UF_USED, PPME_NA_452, PPME_KEYCTL_X, 191 }, /* NA */
	[220] = { UF_USED | UF_KEEP, PPME_CLONE_E, PPME_CLONE_X, 327 }, /* clone */
	[221] = { UF_USED | UF_KEEP, PPME_EXECVE_E, PPME_EXECVE_X, 324 }, /* execve */
	[222] = { UF_USED, PPME_MMAP_E, PPME_MMAP_X, 55 }, /* mmap */
	[223] = { .code = 319 },
	[224] = { .code = 53 },
	[225] = { .code = 70 },
	[226] = { UF_USED, PPME_MPROTECT_E, PPME_MPROTECT_X, 75 }, /* mprotect */
	[227] = { .code = 86 },
	[228] = { UF_USED, PPME_MLOCK_E, PPME_MLOCK_X, 91 }, /* mlock */
	[229] = { UF_USED, PPME_MUNLOCK_E, PPME_MUNLOCK_X, 92 }, /* munlock */
	[230] = { UF_USED, PPME_MLOCKALL_E, PPME_MLOCKALL_X, 93 }, /* mlockall */
	[231] = { UF_USED, PPME_MUNLOCKALL_E, PPME_MUNLOCKALL_X, 94 }, /* munlockall */
	[232] = { .code = 138 },
	[233] = { .code = 139 },
	[234] = { .code = 168 },
	[235] = { .code = 363 },
	[236] = { .code = 387 },
	[237] = { .code = 368 },
	[238] = { .code = 357 },
	[239] = { .code = 358 },
	[240] = { .code = 233 },
	[241] = { .code = 234 },
	[242] = { UF_USED, PPME_ACCEPT4_E, PPME_ACCEPT4_X, 258 }, /* accept4 */
	[243] = { UF_USED, PPME_RECVMMSG_E, PPME_RECVMMSG_X, 257 }, /* recvmmsg */
	[260] = { .code = 69 },
	[261] = { UF_USED | UF_KEEP, PPME_PRLIMIT_E, PPME_PRLIMIT_X, 236 }, /* prlimit */
	[262] = { .code = 235 },
	[263] = { .code = 393 },
	[264] = { .code = 376 },
	[265] = { UF_USED, PPME_OPEN_BY_HANDLE_AT_E, PPME_OPEN_BY_HANDLE_AT_X, 329 }, /* open_by_handle_at */
	[266] = { .code = 237 },
	[267] = { .code = 238 },
	[268] = { UF_USED, PPME_SETNS_E, PPME_SETNS_X, 239 }, /* setns */
	[269] = { UF_USED, PPME_SENDMMSG_E, PPME_SENDMMSG_X, 255 }, /* sendmmsg */
	[270] = { UF_USED, PPME_PROCESS_VM_READV_E, PPME_PROCESS_VM_READV_X, 301 }, /* process_vm_readv */
	[271] = { UF_USED, PPME_PROCESS_VM_WRITEV_E, PPME_PROCESS_VM_WRITEV_X, 302 }, /* process_vm_writev */
	[272] = { .code = 361 },
	[273] = { UF_USED, PPME_FINIT_MODULE_E, PPME_FINIT_MODULE_X, 314 }, /* finit_module */
	[274] = { .code = 362 },
	[275] = { .code = 383 },
	[276] = { UF_USED, PPME_RENAMEAT2_E, PPME_RENAMEAT2_X, 320 }, /* renameat2 */
	[277] = { UF_USED, PPME_SECCOMP_E, PPME_SECCOMP_X, 316 }, /* seccomp */
	[278] = { .code = 318 },
	[279] = { UF_USED, PPME_MEMFD_CREATE_E, PPME_MEMFD_CREATE_X, 342 }, /* memfd_create */
	[280] = { UF_USED, PPME_BPF_E, PPME_BPF_X, 315 }, /* bpf */
	[281] = { UF_USED | UF_KEEP, PPME_EXECVEAT_E, PPME_EXECVEAT_X, 325 }, /* execveat */
	[282] = { UF_USED | UF_KEEP, PPME_USERFAULTFD_E, PPME_USERFAULTFD_X, 321 }, /* userfaultfd */
	[283] = { .code = 390 },
	[284] = { UF_USED, PPME_MLOCK2_E, PPME_MLOCK2_X, 333 }, /* mlock2 */
	[285] = { UF_USED, PPME_COPY_FILE_RANGE_E, PPME_COPY_FILE_RANGE_X, 326 }, /* copy_file_range */
	[286] = { .code = 359 },
	[287] = { .code = 360 },
	[288] = { .code = 350 },
	[289] = { .code = 349 },
	[290] = { .code = 351 },
	[291] = { .code = 367 },
	[292] = { .code = 369 },
	[293] = { .code = 380 },
	[294] = { .code = 345 },
	[424] = { .code = 348 },
	[425] = { UF_USED, PPME_IO_URING_SETUP_E, PPME_IO_URING_SETUP_X, 330 }, /* io_uring_setup */
	[426] = { UF_USED, PPME_IO_URING_ENTER_E, PPME_IO_URING_ENTER_X, 331 }, /* io_uring_enter */
	[427] = { UF_USED, PPME_IO_URING_REGISTER_E, PPME_IO_URING_REGISTER_X, 332 }, /* io_uring_register */
	[428] = { .code = 339 },
	[429] = { .code = 340 },
	[430] = { .code = 338 },
	[431] = { UF_USED, PPME_FSCONFIG_E, PPME_FSCONFIG_X, 335 }, /* fsconfig */
	[432] = { .code = 337 },
	[433] = { .code = 336 },
	[434] = { UF_USED, PPME_PIDFD_OPEN_E, PPME_PIDFD_OPEN_X, 347 }, /* pidfd_open */
	[435] = { UF_USED | UF_KEEP, PPME_CLONE3_E, PPME_CLONE3_X, 328 }, /* clone3 */
	[436] = { UF_USED | UF_KEEP, PPME_NA_450, PPME_CLOSE_RANGE_X, 0 }, /* close_range */
	[437] = { UF_USED | UF_KEEP, PPME_OPENAT2_E, PPME_OPENAT2_X, 0 }, /* openat2 */
	[438] = { UF_USED | UF_KEEP, PPME_PIDFD_GETFD_E, PPME_PIDFD_GETFD_X, 0 }, /* pidfd_getfd */
};
MORIX_NATIVE_ROUTING_TABLE(g_syscall_table_arm64);
