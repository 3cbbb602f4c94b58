// SPDX-License-Identifier: GPL-2.0-only
/*
 * What the consumer tests share: a consumer of all online CPUs' rings
 * (Capture), the records read off them, a thread that owns a consumer of
 * its own (Worker), the kernel log since a point in time (KernelLog), and
 * small helpers for sysfs and raw ioctls.
 *
 * A consumer belongs to the thread that opened the devices: every Capture
 * opened in one thread is the same consumer in the kernel. Tests that need
 * two consumers open the second one in a Worker.
 */
#ifndef CONSUMER_TEST_CAPTURE_H
#define CONSUMER_TEST_CAPTURE_H

#include <sched.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uapi/morix_abi.h"
#include "schema/schema.h"

namespace ct {

inline constexpr size_t kDefaultDim = 8u << 20;
inline constexpr const char *kDimParam = "/sys/module/morix/parameters/g_buffer_bytes_dim";

pid_t Tid();
uint64_t RealtimeNs();

// CPU numbers of a list like "0-1,3" in /sys/devices/system/cpu/.
std::vector<int> CpuList(const char *which);
std::string DevicePath(int cpu);

// Whole text of a small file, or "" when it cannot be read.
std::string ReadFile(const std::string &path);
// Writes text to a file with one write(2); 0 or the errno of the failure.
int WriteFile(const std::string &path, const std::string &text);
size_t CurrentDim();

// ioctl(2) that returns the result or -errno.
long Ioctl(int fd, unsigned long cmd, unsigned long arg);
long IoctlPtr(int fd, unsigned long cmd, const void *arg);

// One record as read from a ring, with its parameters copied out.
struct Record {
	int cpu = -1;
	uint64_t ts = 0;
	int64_t tid = 0;
	uint32_t len = 0;
	uint16_t type = 0;
	uint32_t nparams = 0;
	std::vector<uint16_t> lens;
	std::vector<std::string> params;
	std::string bytes; // the whole record, header first

	// record_len is the header, the length table and the data, exactly.
	bool SizesAddUp() const;
	uint64_t U(size_t i) const; // little-endian unsigned of 1..8 bytes
	int64_t S(size_t i) const;  // the same, sign-extended
	const std::string &Raw(size_t i) const { return params.at(i); }
};

std::vector<Record> OfType(const std::vector<Record> &records, uint16_t type,
			   int64_t tid);

class Capture {
public:
	struct Ring {
		int cpu = -1;
		int fd = -1;
		ring_info *info = nullptr;
		const uint8_t *data = nullptr;
	};

	Capture() = default;
	Capture(const Capture &) = delete;
	Capture &operator=(const Capture &) = delete;
	~Capture() { Close(); }

	// Opens the device of every online CPU (or of the CPUs given), then
	// maps each ring with the ring size the module uses for a consumer
	// created now. 0 or an errno; what failed is in Error().
	int Open();
	int Open(const std::vector<int> &cpus);
	// Opens and maps one more CPU's ring of the same consumer.
	int OpenMore(int cpu);
	void Close();
	bool IsOpen() const { return !rings_.empty(); }
	const std::string &Error() const { return error_; }

	size_t Dim() const { return dim_; }
	const std::vector<Ring> &Rings() const { return rings_; }
	int Fd() const { return rings_.at(0).fd; }

	// Consumer commands on the first ring's file; true when all succeed.
	bool EnableSyscalls(std::initializer_list<unsigned> nrs);
	bool DisableSyscalls(std::initializer_list<unsigned> nrs);
	bool EnableTps(std::initializer_list<unsigned> tps);
	bool DisableTps(std::initializer_list<unsigned> tps);
	long Command(unsigned long cmd, unsigned long arg) { return Ioctl(Fd(), cmd, arg); }

	// Reads every published record of every ring and moves the tails past
	// them. A record whose length cannot be right stops the ring's walk and
	// sets Malformed().
	std::vector<Record> Drain();
	bool Malformed() const { return malformed_; }

	// Sum of one ring_info counter over the rings.
	uint64_t Sum(uint64_t ring_info::*counter) const;

private:
	int Map(Ring &ring);

	std::vector<Ring> rings_;
	size_t dim_ = 0;
	bool malformed_ = false;
	std::string error_;
};

// A thread of its own that runs what it is given, one call at a time, and
// lives until the object goes: a consumer it opened stays its own.
class Worker {
public:
	Worker();
	Worker(const Worker &) = delete;
	Worker &operator=(const Worker &) = delete;
	~Worker();

	// Runs fn in the worker thread and returns when it is done.
	void Run(const std::function<void()> &fn);
	pid_t Tid() const { return tid_; }

private:
	void Loop();

	std::mutex mu_;
	std::condition_variable cv_;
	std::function<void()> job_;
	bool has_job_ = false;
	bool done_ = false;
	bool stop_ = false;
	pid_t tid_ = 0;
	std::thread thread_;
};

// The kernel log from construction on, read through /dev/kmsg.
class KernelLog {
public:
	KernelLog();
	~KernelLog();
	KernelLog(const KernelLog &) = delete;
	KernelLog &operator=(const KernelLog &) = delete;

	// Messages logged since construction (or since the previous call).
	std::vector<std::string> Read();
	static size_t Count(const std::vector<std::string> &lines, const std::string &text);

private:
	int fd_ = -1;
};

// Sets g_buffer_bytes_dim for consumers created while it lives and puts the
// previous value back at the end.
class DimOverride {
public:
	explicit DimOverride(size_t dim);
	~DimOverride();
	DimOverride(const DimOverride &) = delete;
	DimOverride &operator=(const DimOverride &) = delete;
	int Status() const { return status_; }

private:
	std::string previous_;
	int status_;
};

// Keeps the calling thread on one CPU while it lives.
class PinToCpu {
public:
	explicit PinToCpu(int cpu);
	~PinToCpu();
	PinToCpu(const PinToCpu &) = delete;
	PinToCpu &operator=(const PinToCpu &) = delete;
	bool Ok() const { return ok_; }

private:
	cpu_set_t previous_;
	bool ok_;
};

// Expected parameter bytes.
std::string LE(uint64_t v, size_t width);
std::string Text(const std::string &s); // with its terminating NUL

} // namespace ct

#endif
