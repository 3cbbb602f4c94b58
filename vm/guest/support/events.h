// SPDX-License-Identifier: GPL-2.0-only
/*
 * What the filler tests share: run some system calls under a consumer that
 * asks for exactly those calls, and get back the events of this process,
 * decoded by the library the capture tools use. A test then checks each
 * parameter by name against what the program passed and got:
 *
 *	gt::Calls calls;
 *	ASSERT_TRUE(calls.Ok()) << calls.Error();
 *	auto evs = calls.Run({ SYS_fchdir }, [&] { fchdir(fd); });
 *	const morix::DecodedEvent &x = gt::One(evs, PPME_FCHDIR_X);
 *	EXPECT_EQ(gt::Res(x), 0);
 *	EXPECT_EQ(gt::I(x, "fd"), fd);
 *
 * The consumer belongs to the thread that made the Calls (see capture.h),
 * and it records every thread and process: Run keeps the events of this
 * process and of the processes and threads it names with Follow().
 */
#ifndef GUEST_SUPPORT_EVENTS_H
#define GUEST_SUPPORT_EVENTS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "lib/decoder.h"
#include "vm/guest/support/capture.h"

namespace gt {

class Calls {
public:
	Calls();
	bool Ok() const { return open_ == 0; }
	const std::string &Error() const { return cap_.Error(); }
	ct::Capture &Cap() { return cap_; }

	// Events of processes and threads other than this one to keep
	// (children, threads): pids or tids, as the header's thread id.
	void Follow(pid_t tid) { follow_.insert(tid); }
	void FollowNone() { follow_.clear(); }

	// Asks for the system calls nrs (by native number) and the tracepoints
	// tps, runs fn, stops asking and returns the decoded events of this
	// process's threads and of the followed ones, in time order. A record
	// that does not decode fails the test.
	std::vector<morix::DecodedEvent> Run(std::initializer_list<unsigned> nrs,
					     const std::function<void()> &fn,
					     std::initializer_list<unsigned> tps = { TP_SYS_ENTER,
										     TP_SYS_EXIT });

	// The raw records of the last Run (all threads), and the ring counters
	// summed over the rings as they were at its end.
	const std::vector<ct::Record> &Records() const { return records_; }
	uint64_t Sum(uint64_t ring_info::*counter) const { return cap_.Sum(counter); }

private:
	bool Kept(int64_t tid) const;

	ct::Capture cap_;
	int open_;
	std::set<int64_t> follow_;
	std::vector<ct::Record> records_;
};

// Events of one type (and, when tid is not 0, of one thread).
std::vector<morix::DecodedEvent> Of(const std::vector<morix::DecodedEvent> &evs, uint16_t type,
				    int64_t tid = 0);
// The one event of that type (of this thread when tid is 0): fails the test
// and returns an empty event when there is not exactly one.
const morix::DecodedEvent &One(const std::vector<morix::DecodedEvent> &evs, uint16_t type,
			       int64_t tid = 0);

// Parameter values by name. Each fails the test (and returns 0 or "") when
// the event has no such parameter, it is empty or of another kind.
const morix::DecodedParam &P(const morix::DecodedEvent &e, const char *name);
int64_t I(const morix::DecodedEvent &e, const char *name);  // signed numbers, fds, pids, errnos
uint64_t U(const morix::DecodedEvent &e, const char *name); // unsigned numbers, flags, enums
std::string S(const morix::DecodedEvent &e, const char *name); // texts and paths
std::vector<uint8_t> B(const morix::DecodedEvent &e, const char *name); // bytes
bool Empty(const morix::DecodedEvent &e, const char *name);
// The event's first parameter, the call's result (a value or -errno).
int64_t Res(const morix::DecodedEvent &e);
// The value as morixdump prints it.
std::string Text(const morix::DecodedEvent &e, const char *name);

// The result of a libc call as the kernel returned it: the value, or -errno.
long Result(long libc_ret);
// A system call made directly, by number; its result as Result() gives it.
long Sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0);

// A whole file's bytes (empty when it cannot be read).
std::string ReadAll(const std::string &path);
// Copies a file to a new one with the given mode; false on any failure.
bool CopyFile(const std::string &from, const std::string &to, mode_t mode);

} // namespace gt

#endif
