// SPDX-License-Identifier: GPL-2.0-only
#include "vm/guest/support/events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <span>
#include <variant>

#include <gtest/gtest.h>

#include "schema/schema.h"

namespace gt {

// Runs a test's system calls under a Capture and hands back what was recorded as decoded events,
// with accessors that look parameters up by name. Calls opens the capture once; Run then enables,
// runs, disables, drains, sorts, filters and decodes. Of and One pick events out of the result,
// and I, U, S, B and Res read their parameters through P. When One or an accessor finds no match,
// it adds a non-fatal test failure and returns a default, so the test goes on.
Calls::Calls() : open_(cap_.Open())
{
}

// The task directory of this process lists its living threads alone, so a status that can be read
// proves the thread is ours. Events of a thread that has ended need Follow().
bool Calls::Kept(int64_t tid) const
{
	if (tid == getpid() || follow_.count(tid))
		return true;
	// Threads of this process: their thread group is ours.
	std::string status = ct::ReadFile("/proc/" + std::to_string(getpid()) + "/task/" +
					  std::to_string(tid) + "/status");
	return !status.empty();
}

std::vector<morix::DecodedEvent> Calls::Run(std::initializer_list<unsigned> nrs,
					    const std::function<void()> &fn,
					    std::initializer_list<unsigned> tps)
{
	std::vector<morix::DecodedEvent> out;

	if (!Ok()) {
		ADD_FAILURE() << "no consumer: " << Error();
		return out;
	}
	// Discards what was published earlier, so it does not show up in this run.
	cap_.Drain();
	if (!cap_.EnableSyscalls(nrs) || !cap_.EnableTps(tps)) {
		ADD_FAILURE() << "enabling the calls or tracepoints failed: " << strerror(errno);
		return out;
	}
	fn();
	cap_.DisableTps(tps);
	cap_.DisableSyscalls(nrs);
	records_ = cap_.Drain();
	EXPECT_FALSE(cap_.Malformed());

	// Drain() returns ring after ring, so the timestamps have to merge the CPUs. The stable sort
	// keeps the ring order of records with equal times.
	std::stable_sort(records_.begin(), records_.end(),
			 [](const ct::Record &a, const ct::Record &b) { return a.ts < b.ts; });
	morix::Decoder dec;
	for (const ct::Record &r : records_) {
		// Filtered before decoding, so another process's record cannot fail the test.
		if (!Kept(r.tid))
			continue;
		auto bytes = std::span(reinterpret_cast<const uint8_t *>(r.bytes.data()), r.bytes.size());
		auto ev = dec.decode(bytes, (uint32_t)r.cpu);
		if (!ev) {
			ADD_FAILURE() << "record of type " << r.type << " does not decode: "
				      << morix::decode_status_name(ev.error());
			continue;
		}
		out.push_back(std::move(*ev));
	}
	return out;
}

std::vector<morix::DecodedEvent> Of(const std::vector<morix::DecodedEvent> &evs, uint16_t type,
				    int64_t tid)
{
	std::vector<morix::DecodedEvent> out;

	for (const morix::DecodedEvent &e : evs)
		if (e.type == type && (tid == 0 || e.tid == tid))
			out.push_back(e);
	return out;
}

// Here tid 0 means the calling thread, while in Of() it means any thread. The result refers into
// evs, which has to outlive it; none is static so that the failure path returns a valid reference
// too.
const morix::DecodedEvent &One(const std::vector<morix::DecodedEvent> &evs, uint16_t type,
			       int64_t tid)
{
	static const morix::DecodedEvent none;
	const morix::DecodedEvent *found = nullptr;
	size_t n = 0;

	if (tid == 0)
		tid = ct::Tid();
	for (const morix::DecodedEvent &e : evs)
		if (e.type == type && e.tid == tid) {
			found = &e;
			n++;
		}
	if (n != 1) {
		ADD_FAILURE() << n << " events of type " << type << " ("
			      << (type < PPM_EVENT_MAX ? g_event_info[type].name : "?")
			      << ") of thread " << tid << ", want 1";
		return none;
	}
	return *found;
}

const morix::DecodedParam &P(const morix::DecodedEvent &e, const char *name)
{
	static const morix::DecodedParam none;
	const morix::DecodedParam *p = e.param(name);

	if (!p) {
		ADD_FAILURE() << "event " << e.name << " has no parameter " << name;
		return none;
	}
	return *p;
}

namespace {

template <typename T> const T *Get(const morix::DecodedEvent &e, const char *name)
{
	const morix::DecodedParam &p = P(e, name);
	const T *v = std::get_if<T>(&p.value);

	// P() has already reported a missing parameter, so this speaks up just for an empty or
	// mistyped one.
	if (!v && e.param(name))
		ADD_FAILURE() << "parameter " << name << " of " << e.name
			      << (p.empty ? " is empty" : " holds another kind of value");
	return v;
}

} // namespace

int64_t I(const morix::DecodedEvent &e, const char *name)
{
	const morix::DecodedParam &p = P(e, name);

	if (auto v = std::get_if<int64_t>(&p.value))
		return *v;
	if (auto v = std::get_if<morix::ErrnoValue>(&p.value))
		return v->value;
	// An unsigned value keeps its bits: 18446744073709551615 comes back as -1.
	if (auto v = std::get_if<uint64_t>(&p.value))
		return (int64_t)*v;
	if (e.param(name))
		ADD_FAILURE() << "parameter " << name << " of " << e.name << " is not a number";
	return 0;
}

uint64_t U(const morix::DecodedEvent &e, const char *name)
{
	const morix::DecodedParam &p = P(e, name);

	if (auto v = std::get_if<uint64_t>(&p.value))
		return *v;
	if (auto v = std::get_if<int64_t>(&p.value))
		return (uint64_t)*v;
	if (auto v = std::get_if<morix::FlagsValue>(&p.value))
		return v->value;
	if (auto v = std::get_if<morix::EnumValue>(&p.value))
		return v->value;
	if (auto v = std::get_if<morix::ErrnoValue>(&p.value))
		return (uint64_t)v->value;
	if (e.param(name))
		ADD_FAILURE() << "parameter " << name << " of " << e.name << " is not a number";
	return 0;
}

std::string S(const morix::DecodedEvent &e, const char *name)
{
	const std::string *v = Get<std::string>(e, name);

	return v ? *v : std::string();
}

std::vector<uint8_t> B(const morix::DecodedEvent &e, const char *name)
{
	const std::vector<uint8_t> *v = Get<std::vector<uint8_t>>(e, name);

	return v ? *v : std::vector<uint8_t>();
}

bool Empty(const morix::DecodedEvent &e, const char *name)
{
	return P(e, name).empty;
}

int64_t Res(const morix::DecodedEvent &e)
{
	if (e.params.empty()) {
		ADD_FAILURE() << "event " << e.name << " has no parameters";
		return 0;
	}
	return I(e, std::string(e.params[0].name).c_str());
}

std::string Text(const morix::DecodedEvent &e, const char *name)
{
	return morix::format_value_text(P(e, name));
}

// Turns -1 with errno 2 into -2. Call it right after the libc call, before errno can change.
long Result(long libc_ret)
{
	return libc_ret < 0 ? -errno : libc_ret;
}

long Sys(long nr, long a, long b, long c, long d, long e, long f)
{
	return Result(syscall(nr, a, b, c, d, e, f));
}

std::string ReadAll(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

bool CopyFile(const std::string &from, const std::string &to, mode_t mode)
{
	std::string data = ReadAll(from);
	int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (fd < 0)
		return false;
	bool ok = write(fd, data.data(), data.size()) == (ssize_t)data.size();
	close(fd);
	// open() masks the mode with the umask and ignores it for an existing file: 0777 under umask
	// 022 would end as 0755 without the chmod.
	return ok && chmod(to.c_str(), mode) == 0;
}

} // namespace gt
