/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Signal numbers, as on arm64 (the generic numbering). Each is spelled as
 * libc's <signal.h> spells it, so C++ code may include both, in either
 * order. SIGRTMIN, SIGRTMAX and _NSIG mean other things to libc: C only.
 */
#ifndef MORIX_PLATFORM_ASM_SIGNAL_H
#define MORIX_PLATFORM_ASM_SIGNAL_H

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGIOT SIGABRT
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTKFLT 16
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGPOLL 29
#define SIGIO SIGPOLL
#define SIGPWR 30
#define SIGSYS 31
#define SIGUNUSED 31

#ifndef __cplusplus
#define _NSIG 64
#define SIGRTMIN 32
#define SIGRTMAX _NSIG
#endif

#endif /* MORIX_PLATFORM_ASM_SIGNAL_H */
