// SPDX-License-Identifier: GPL-2.0-only
#include "vm/guest/support/capture.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ct {

// Opens the module's per-CPU devices, maps their rings and copies published records out as Record
// objects that outlive the mapping. Capture holds the state: Open reads the ring size, opens the
// devices, then maps them, and Command, Drain and Sum work on the rings it left. Worker hands jobs
// to one long-lived thread through a mutex and a condition variable. The smaller classes follow
// the kernel log or change a setting for their own lifetime.
pid_t Tid()
{
	return (pid_t)syscall(SYS_gettid);
}

uint64_t RealtimeNs()
{
	timespec t{};

	clock_gettime(CLOCK_REALTIME, &t);
	return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

std::vector<int> CpuList(const char *which)
{
	std::vector<int> cpus;
	std::string text = ReadFile(std::string("/sys/devices/system/cpu/") + which);
	std::stringstream in(text);
	std::string part;

	// The range form is tried first because a lone %d would also accept "0-1" and yield just 0.
	// The list "0-1,3" gives 0, 1 and 3.
	while (std::getline(in, part, ',')) {
		int a, b;

		if (std::sscanf(part.c_str(), "%d-%d", &a, &b) == 2) {
			for (int c = a; c <= b; c++)
				cpus.push_back(c);
		} else if (std::sscanf(part.c_str(), "%d", &a) == 1) {
			cpus.push_back(a);
		}
	}
	return cpus;
}

std::string DevicePath(int cpu)
{
	return "/dev/" MORIX_DEVICE_NAME + std::to_string(cpu);
}

std::string ReadFile(const std::string &path)
{
	std::string text;
	char buf[4096];
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	ssize_t n;

	if (fd < 0)
		return text;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		text.append(buf, (size_t)n);
	close(fd);
	return text;
}

int WriteFile(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
	int err = 0;

	if (fd < 0)
		return errno;
	if (write(fd, text.data(), text.size()) != (ssize_t)text.size())
		err = errno ? errno : EIO;
	close(fd);
	return err;
}

size_t CurrentDim()
{
	return std::strtoull(ReadFile(kDimParam).c_str(), nullptr, 10);
}

long Ioctl(int fd, unsigned long cmd, unsigned long arg)
{
	long r = ioctl(fd, cmd, arg);

	return r < 0 ? -errno : r;
}

long IoctlPtr(int fd, unsigned long cmd, const void *arg)
{
	return Ioctl(fd, cmd, (unsigned long)(uintptr_t)arg);
}

bool Record::SizesAddUp() const
{
	uint64_t total = EVENT_HEADER_LEN + 2ull * nparams;

	for (uint16_t l : lens)
		total += l;
	return lens.size() == nparams && total == len;
}

// The bytes go to the low end of a zeroed value, so 34 12 reads as 0x1234 and an empty parameter
// as 0. More than 8 bytes gives all ones instead of overrunning v.
uint64_t Record::U(size_t i) const
{
	const std::string &p = params.at(i);
	uint64_t v = 0;

	if (p.size() > 8)
		return ~0ull;
	std::memcpy(&v, p.data(), p.size());
	return v;
}

int64_t Record::S(size_t i) const
{
	size_t bits = 8 * params.at(i).size();
	uint64_t v = U(i);

	// A one-byte 0xfe has bit 7 set, so the bits from 8 up are filled and the result is -2. The
	// bounds on bits keep both shifts defined.
	if (bits > 0 && bits < 64 && (v >> (bits - 1)) & 1)
		v |= ~0ull << bits;
	return (int64_t)v;
}

std::vector<Record> OfType(const std::vector<Record> &records, uint16_t type,
			   int64_t tid)
{
	std::vector<Record> out;

	for (const Record &r : records)
		if (r.type == type && r.tid == tid)
			out.push_back(r);
	return out;
}

int Capture::Open()
{
	return Open(CpuList("online"));
}

int Capture::Open(const std::vector<int> &cpus)
{
	// Close() must come before dim_ changes, because it unmaps the old rings with the size they
	// were mapped with.
	Close();
	malformed_ = false;
	dim_ = CurrentDim();
	/* Every device first: each open of another one resets the settings. */
	for (int cpu : cpus) {
		Ring ring;

		ring.cpu = cpu;
		ring.fd = open(DevicePath(cpu).c_str(), O_RDWR | O_CLOEXEC);
		if (ring.fd < 0) {
			int err = errno;

			error_ = "open " + DevicePath(cpu) + ": " + std::strerror(err);
			Close();
			return err;
		}
		rings_.push_back(ring);
	}
	if (rings_.empty()) {
		error_ = "no CPU to open";
		return ENODEV;
	}
	for (Ring &ring : rings_) {
		int err = Map(ring);

		if (err) {
			Close();
			return err;
		}
	}
	return 0;
}

// Maps with the dim_ that Open() stored, so Open() has to come first. On failure the rings already
// open stay as they were.
int Capture::OpenMore(int cpu)
{
	Ring ring;
	int err;

	ring.cpu = cpu;
	ring.fd = open(DevicePath(cpu).c_str(), O_RDWR | O_CLOEXEC);
	if (ring.fd < 0) {
		err = errno;
		error_ = "open " + DevicePath(cpu) + ": " + std::strerror(err);
		return err;
	}
	err = Map(ring);
	if (err) {
		close(ring.fd);
		return err;
	}
	rings_.push_back(ring);
	return 0;
}

// The info page is writable because Drain() stores the tail in it. The data mapping spans twice
// dim_, so a record that starts near the end can be read in one piece. On failure the caller still
// owns the descriptor.
int Capture::Map(Ring &ring)
{
	void *info = mmap(nullptr, RING_INFO_PAGE_SIZE, PROT_READ | PROT_WRITE,
			  MAP_SHARED, ring.fd, 0);
	void *data = info == MAP_FAILED ? MAP_FAILED :
		mmap(nullptr, 2 * dim_, PROT_READ, MAP_SHARED, ring.fd, 0);

	if (info == MAP_FAILED || data == MAP_FAILED) {
		int err = errno;

		error_ = "mmap " + DevicePath(ring.cpu) + ": " + std::strerror(err);
		if (info != MAP_FAILED)
			munmap(info, RING_INFO_PAGE_SIZE);
		return err;
	}
	ring.info = static_cast<ring_info *>(info);
	ring.data = static_cast<const uint8_t *>(data);
	return 0;
}

void Capture::Close()
{
	for (Ring &ring : rings_) {
		if (ring.data)
			munmap(const_cast<uint8_t *>(ring.data), 2 * dim_);
		if (ring.info)
			munmap(ring.info, RING_INFO_PAGE_SIZE);
		if (ring.fd >= 0)
			close(ring.fd);
	}
	rings_.clear();
}

bool Capture::EnableSyscalls(std::initializer_list<unsigned> nrs)
{
	for (unsigned nr : nrs)
		if (Command(PPM_IOCTL_ENABLE_SYSCALL, nr) != 0)
			return false;
	return true;
}

bool Capture::DisableSyscalls(std::initializer_list<unsigned> nrs)
{
	for (unsigned nr : nrs)
		if (Command(PPM_IOCTL_DISABLE_SYSCALL, nr) != 0)
			return false;
	return true;
}

bool Capture::EnableTps(std::initializer_list<unsigned> tps)
{
	for (unsigned tp : tps)
		if (Command(PPM_IOCTL_ENABLE_TP, tp) != 0)
			return false;
	return true;
}

bool Capture::DisableTps(std::initializer_list<unsigned> tps)
{
	for (unsigned tp : tps)
		if (Command(PPM_IOCTL_DISABLE_TP, tp) != 0)
			return false;
	return true;
}

std::vector<Record> Capture::Drain()
{
	std::vector<Record> out;

	for (Ring &ring : rings_) {
		uint32_t tail = __atomic_load_n(&ring.info->tail, __ATOMIC_RELAXED);
		// Acquire keeps the record reads below from moving ahead of this load. The tail needs no
		// such order, as this side advances it.
		uint32_t head = __atomic_load_n(&ring.info->head, __ATOMIC_ACQUIRE);

		while (tail != head) {
			const uint8_t *p = ring.data + tail;
			event_header h;
			Record r;

			std::memcpy(&h, p, sizeof(h));
			// The 64-bit sum cannot wrap for a huge param_count. With tail below dim_, a length of
			// at most dim_ keeps the record inside the double mapping.
			if (h.record_len < EVENT_HEADER_LEN + 2ull * h.param_count ||
			    h.record_len > dim_ || h.param_count > PPM_MAX_EVENT_PARAMS) {
				std::printf("consumer_test: malformed record at %u of CPU %d: len %u params %u\n",
					    tail, ring.cpu, h.record_len, h.param_count);
				malformed_ = true;
				// The next record is found through this one's length, so the rest of this ring is
				// given up.
				tail = head;
				break;
			}
			r.cpu = ring.cpu;
			r.ts = h.timestamp_ns;
			r.tid = h.thread_id;
			r.len = h.record_len;
			r.type = h.event_type;
			r.nparams = h.param_count;
			r.bytes.assign(reinterpret_cast<const char *>(p), h.record_len);
			size_t off = EVENT_HEADER_LEN + 2 * h.param_count;
			for (uint32_t i = 0; i < h.param_count; i++) {
				uint16_t l;

				std::memcpy(&l, p + EVENT_HEADER_LEN + 2 * i, sizeof(l));
				r.lens.push_back(l);
				// A parameter that would run past the record is stored empty, which keeps params
				// and lens in step.
				if (off + l <= h.record_len)
					r.params.emplace_back(reinterpret_cast<const char *>(p + off), l);
				else
					r.params.emplace_back();
				off += l;
			}
			out.push_back(std::move(r));
			// With dim_ 8388608, a record of 64 bytes at 8388600 moves the tail to 8388664 %
			// 8388608 = 56.
			tail = (uint32_t)((tail + h.record_len) % dim_);
		}
		// Release order makes the copies above finish before the kernel sees the space as free.
		__atomic_store_n(&ring.info->tail, tail, __ATOMIC_RELEASE);
	}
	return out;
}

uint64_t Capture::Sum(uint64_t ring_info::*counter) const
{
	uint64_t total = 0;

	for (const Ring &ring : rings_)
		total += __atomic_load_n(&(ring.info->*counter), __ATOMIC_RELAXED);
	return total;
}

// thread_ is the last member declared, so the mutex, the condition variable and the flags exist
// before Loop() uses them.
Worker::Worker() : thread_([this] { Loop(); })
{
	std::unique_lock<std::mutex> lock(mu_);
	cv_.wait(lock, [this] { return tid_ != 0; });
}

Worker::~Worker()
{
	{
		// Set under the lock, so that Loop() cannot miss it between testing its condition and
		// going to sleep.
		std::lock_guard<std::mutex> lock(mu_);
		stop_ = true;
	}
	cv_.notify_all();
	thread_.join();
}

// The wait releases mu_, which lets Loop() take the job. fn must not call Run() on the same
// Worker, which would wait for itself.
void Worker::Run(const std::function<void()> &fn)
{
	std::unique_lock<std::mutex> lock(mu_);
	job_ = fn;
	has_job_ = true;
	done_ = false;
	cv_.notify_all();
	cv_.wait(lock, [this] { return done_; });
}

void Worker::Loop()
{
	std::unique_lock<std::mutex> lock(mu_);
	tid_ = ct::Tid();
	cv_.notify_all();
	for (;;) {
		cv_.wait(lock, [this] { return has_job_ || stop_; });
		// Checked before stop_, so a job already handed over still runs when the object is going
		// away.
		if (has_job_) {
			std::function<void()> job = std::move(job_);

			has_job_ = false;
			lock.unlock();
			job();
			lock.lock();
			done_ = true;
			cv_.notify_all();
			continue;
		}
		if (stop_)
			return;
	}
}

// Seeking to the end skips what was logged earlier, and O_NONBLOCK makes Read() stop when no
// message is left.
KernelLog::KernelLog()
{
	fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd_ >= 0)
		lseek(fd_, 0, SEEK_END);
}

KernelLog::~KernelLog()
{
	if (fd_ >= 0)
		close(fd_);
}

std::vector<std::string> KernelLog::Read()
{
	std::vector<std::string> lines;
	char buf[8192];

	if (fd_ < 0)
		return lines;
	for (;;) {
		ssize_t n = read(fd_, buf, sizeof(buf) - 1);

		if (n < 0 && errno == EPIPE)
			continue; /* overwritten before we read it: go on */
		if (n <= 0)
			break;
		buf[n] = '\0';
		/* "prio,seq,time,flags;message\n" and maybe continuation lines */
		const char *msg = std::strchr(buf, ';');
		std::string text = msg ? msg + 1 : buf;
		size_t nl = text.find('\n');
		if (nl != std::string::npos)
			text.resize(nl);
		lines.push_back(text);
	}
	return lines;
}

size_t KernelLog::Count(const std::vector<std::string> &lines, const std::string &text)
{
	size_t n = 0;

	for (const std::string &l : lines)
		if (l.find(text) != std::string::npos)
			n++;
	return n;
}

// previous_ is declared before status_, so the old value is read before the new one is written.
DimOverride::DimOverride(size_t dim)
	: previous_(ReadFile(kDimParam)),
	  status_(WriteFile(kDimParam, std::to_string(dim)))
{
	while (!previous_.empty() && previous_.back() == '\n')
		previous_.pop_back();
}

DimOverride::~DimOverride()
{
	if (status_ == 0 && !previous_.empty())
		WriteFile(kDimParam, previous_);
}

PinToCpu::PinToCpu(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	// A failure to save the old mask skips the pinning. Pid 0 means the calling thread, so destroy
	// the object in the thread that made it.
	ok_ = sched_getaffinity(0, sizeof(previous_), &previous_) == 0 &&
	      sched_setaffinity(0, sizeof(set), &set) == 0;
}

PinToCpu::~PinToCpu()
{
	if (ok_)
		sched_setaffinity(0, sizeof(previous_), &previous_);
}

// On a little-endian machine LE(0x1234, 2) is the bytes 34 12. width must not exceed 8, the size
// of v.
std::string LE(uint64_t v, size_t width)
{
	std::string s(width, '\0');

	std::memcpy(s.data(), &v, width);
	return s;
}

std::string Text(const std::string &s)
{
	return std::string(s.c_str(), s.size() + 1);
}

} // namespace ct
