// SPDX-License-Identifier: GPL-2.0-only
/*
 * A child process for the calls a test must not make in itself (giving up
 * root, a seccomp filter, being traced). The child cannot report through
 * GoogleTest: it runs fn and exits with its result, 0 for success or the
 * number of the step that went wrong; the parent waits for it.
 */
#ifndef GUEST_FILLERS_MEM_CHILD_H
#define GUEST_FILLERS_MEM_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace gt {

// Starts fn in a child and returns its pid (-1 when fork failed).
inline pid_t StartChild(const std::function<int()> &fn)
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	return pid;
}

// The child's exit status, or -1 when it did not exit normally.
inline int WaitChild(pid_t pid)
{
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

inline int RunChild(const std::function<int()> &fn, pid_t *pid_out = nullptr)
{
	pid_t pid = StartChild(fn);
	if (pid_out)
		*pid_out = pid;
	return pid < 0 ? -1 : WaitChild(pid);
}

} // namespace gt

#endif
