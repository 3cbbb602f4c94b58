// SPDX-License-Identifier: GPL-2.0-only
/*
 * Records of real system calls: the header, the generic exit event, events
 * whose filler exists, events whose filler does not exist yet, the enter
 * probe, failed-call filtering and dropping mode.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "vm/guest/support/capture.h"

namespace {

using ct::Capture;
using ct::LE;
using ct::Record;
using ct::Text;

// Event types of the event table, as the records carry them.
constexpr uint16_t kSyscallExit = PPME_SYSCALL_X;      // 1
constexpr uint16_t kDropEnter = PPME_DROP_E;           // 148
constexpr uint16_t kDropExit = PPME_DROP_X;            // 149

static_assert(PPME_SYSCALL_X == 1 && PPME_DROP_E == 148 && PPME_DROP_X == 149 &&
	      PPME_READ_X == 7 && PPME_CHDIR_X == 95 && PPME_OPENAT_E == 306 &&
	      PPME_CONNECT_E == 22, "event numbers the records carry");

uint32_t TableParams(uint16_t type)
{
	return g_event_info[type].nparams;
}

class Records : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(cap_.Open(), 0) << cap_.Error();
	}

	// Exits of the given calls, our thread's records only.
	void Watch(std::initializer_list<unsigned> nrs, unsigned tp = TP_SYS_EXIT)
	{
		ASSERT_TRUE(cap_.EnableSyscalls(nrs));
		ASSERT_TRUE(cap_.EnableTps({ tp }));
	}

	void Stop(unsigned tp = TP_SYS_EXIT)
	{
		ASSERT_TRUE(cap_.DisableTps({ tp }));
	}

	Capture cap_;
	const pid_t tid_ = ct::Tid();
};

TEST_F(Records, HeaderFieldsOfOurCalls)
{
	constexpr int kCalls = 50;

	ct::Worker other; // a thread whose id is not the process id

	Watch({ SYS_getppid, SYS_getuid });
	uint64_t t0 = ct::RealtimeNs();
	for (int i = 0; i < kCalls; i++) {
		syscall(SYS_getppid);
		syscall(SYS_getuid);
	}
	other.Run([] {
		for (int i = 0; i < kCalls; i++)
			syscall(SYS_getppid);
	});
	uint64_t t1 = ct::RealtimeNs();
	Stop();
	std::vector<Record> all = cap_.Drain();
	ASSERT_FALSE(cap_.Malformed());

	std::map<int, uint64_t> last_ts;
	for (const Record &r : all) {
		SCOPED_TRACE("event type " + std::to_string(r.type));
		ASSERT_LT(r.type, PPM_EVENT_MAX);
		EXPECT_TRUE(r.SizesAddUp()) << "record_len " << r.len;
		EXPECT_EQ(r.nparams, TableParams(r.type));
		EXPECT_GE(r.ts, last_ts[r.cpu]) << "timestamps go back on CPU " << r.cpu;
		last_ts[r.cpu] = r.ts;
	}

	std::vector<Record> parent = ct::OfType(all, kSyscallExit, tid_);
	std::vector<Record> uid = ct::OfType(all, PPME_GETUID_X, tid_);
	EXPECT_EQ(parent.size(), (size_t)kCalls);
	EXPECT_EQ(uid.size(), (size_t)kCalls);
	EXPECT_EQ(ct::OfType(all, kSyscallExit, other.Tid()).size(), (size_t)kCalls);
	// The wall clock of the hit: between the readings taken around the calls.
	constexpr uint64_t kSlackNs = 1000000;
	for (const auto *set : { &parent, &uid }) {
		for (const Record &r : *set) {
			EXPECT_EQ(r.tid, tid_);
			EXPECT_GE(r.ts + kSlackNs, t0);
			EXPECT_LE(r.ts, t1 + kSlackNs);
		}
	}
	for (const Record &r : parent)
		EXPECT_EQ(r.len, EVENT_HEADER_LEN + 2 * 2 + 2 + 2);
	for (const Record &r : uid)
		EXPECT_EQ(r.len, EVENT_HEADER_LEN + 2 * 1 + 4);
}

// Calls without an event of their own: the generic exit with the code of
// their routing row and their native number.
TEST_F(Records, GenericExitCarriesCodeAndNativeNumber)
{
	struct Generic {
		unsigned nr;
		uint16_t code;
	};
	static const Generic kCalls[] = {
		{ SYS_getppid, 41 },
		{ SYS_getpid, 16 },
		{ SYS_gettid, 140 },
		{ SYS_sched_yield, 99 },
	};
	constexpr int kRounds = 25;

	for (const Generic &g : kCalls)
		ASSERT_TRUE(cap_.EnableSyscalls({ g.nr }));
	Watch({});
	for (int i = 0; i < kRounds; i++) {
		for (const Generic &g : kCalls)
			syscall(g.nr);
		syscall(SYS_uname, nullptr); // not asked for
	}
	Stop();

	std::map<unsigned, int> seen;
	for (const Record &r : ct::OfType(cap_.Drain(), kSyscallExit, tid_)) {
		ASSERT_EQ(r.nparams, 2u);
		ASSERT_EQ(r.lens, (std::vector<uint16_t>{ 2, 2 }));
		EXPECT_EQ(r.len, 34u);
		unsigned nr = (unsigned)r.U(1);
		seen[nr]++;
		for (const Generic &g : kCalls) {
			if (g.nr == nr) {
				EXPECT_EQ(r.U(0), g.code) << "syscall " << nr;
			}
		}
	}
	for (const Generic &g : kCalls)
		EXPECT_EQ(seen[g.nr], kRounds) << "syscall " << g.nr;
	EXPECT_EQ(seen[SYS_uname], 0);
}

// Calls whose event has a filler: the values it decodes, compared with what
// the call was given and what it returned.
struct FilledCase {
	const char *name;
	unsigned nr;
	uint16_t type;
	// Makes the call; returns the parameters its record must carry.
	std::function<std::vector<std::string>()> call;
};

// What the kernel returned: syscall(2) turns errors into -1 and errno.
long Result(long r)
{
	return r == -1 ? -errno : r;
}

// Paths are our working directory (/tmp) or missing: nothing to undo.
std::vector<std::string> ChdirCase(const char *path)
{
	long r = Result(syscall(SYS_chdir, path));

	return { LE((uint64_t)r, 8), Text(path) };
}

// The path ends right before a page that is not mapped.
std::vector<std::string> ChdirAtPageEdge()
{
	static const char kPath[] = "/tmp";
	long page = sysconf(_SC_PAGESIZE);
	char *area = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
					      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

	if (area == MAP_FAILED) {
		ADD_FAILURE() << "mmap: " << strerror(errno);
		return {};
	}
	munmap(area + page, page);
	char *path = area + page - sizeof(kPath);
	memcpy(path, kPath, sizeof(kPath));
	std::vector<std::string> want = ChdirCase(path);
	munmap(area, page);
	return want;
}

std::vector<std::string> IdCase(unsigned nr)
{
	long r = Result(syscall(nr));

	return { LE((uint64_t)r, 4) };
}

std::vector<std::string> SetIdsCase(unsigned nr)
{
	const uint32_t keep = 0xffffffffu;
	long r = Result(syscall(nr, keep, keep));

	if (r != 0)
		ADD_FAILURE() << "set ids with -1, -1 returned " << r;
	return { LE((uint64_t)r, 8), LE(keep, 4), LE(keep, 4) };
}

const FilledCase kFilledCases[] = {
	{ "chdir", SYS_chdir, PPME_CHDIR_X, [] { return ChdirCase("/tmp"); } },
	{ "chdir_missing", SYS_chdir, PPME_CHDIR_X, [] { return ChdirCase("/no/such/dir"); } },
	{ "chdir_page_edge", SYS_chdir, PPME_CHDIR_X, ChdirAtPageEdge },
	{ "chroot_missing", SYS_chroot, PPME_CHROOT_X,
	  [] {
		  long r = Result(syscall(SYS_chroot, "/no/such/root"));
		  return std::vector<std::string>{ LE((uint64_t)r, 8), Text("/no/such/root") };
	  } },
	{ "getuid", SYS_getuid, PPME_GETUID_X, [] { return IdCase(SYS_getuid); } },
	{ "geteuid", SYS_geteuid, PPME_GETEUID_X, [] { return IdCase(SYS_geteuid); } },
	{ "getgid", SYS_getgid, PPME_GETGID_X, [] { return IdCase(SYS_getgid); } },
	{ "getegid", SYS_getegid, PPME_GETEGID_X, [] { return IdCase(SYS_getegid); } },
	{ "setreuid", SYS_setreuid, PPME_SETREUID_X, [] { return SetIdsCase(SYS_setreuid); } },
	{ "setregid", SYS_setregid, PPME_SETREGID_X, [] { return SetIdsCase(SYS_setregid); } },
	{ "setsid", SYS_setsid, PPME_SETSID_X,
	  [] {
		  long r = Result(syscall(SYS_setsid));
		  return std::vector<std::string>{ LE((uint64_t)r, 8) };
	  } },
	{ "userfaultfd", SYS_userfaultfd, PPME_USERFAULTFD_X,
	  [] {
		  const uint32_t flags = O_CLOEXEC | O_NONBLOCK;
		  long r = Result(syscall(SYS_userfaultfd, flags));
		  if (r >= 0)
			  close((int)r);
		  return std::vector<std::string>{ LE((uint64_t)r, 8), LE(flags, 4) };
	  } },
	// An event without parameters: the header alone.
	{ "getsockname", SYS_getsockname, PPME_GETSOCKNAME_X,
	  [] {
		  sockaddr_un addr{};
		  socklen_t len = sizeof(addr);
		  syscall(SYS_getsockname, 0, &addr, &len);
		  return std::vector<std::string>{};
	  } },
};

void PrintTo(const FilledCase &c, std::ostream *os)
{
	*os << c.name;
}

// One consumer for all cases: each asks for its call only while it runs.
class FilledEvents : public testing::TestWithParam<FilledCase> {
protected:
	static void SetUpTestSuite()
	{
		cap_ = new Capture;
		open_ = cap_->Open();
	}
	static void TearDownTestSuite()
	{
		delete cap_;
		cap_ = nullptr;
	}
	void SetUp() override
	{
		ASSERT_EQ(open_, 0) << cap_->Error();
	}

	static Capture *cap_;
	static int open_;
};

Capture *FilledEvents::cap_;
int FilledEvents::open_;

TEST_P(FilledEvents, DecodeWhatTheCallSaw)
{
	const FilledCase &c = GetParam();

	ASSERT_TRUE(cap_->EnableSyscalls({ c.nr }));
	ASSERT_TRUE(cap_->EnableTps({ TP_SYS_EXIT }));
	std::vector<std::string> want = c.call();
	ASSERT_TRUE(cap_->DisableTps({ TP_SYS_EXIT }));
	ASSERT_TRUE(cap_->DisableSyscalls({ c.nr }));

	std::vector<Record> got = ct::OfType(cap_->Drain(), c.type, ct::Tid());
	ASSERT_EQ(got.size(), 1u);
	const Record &r = got[0];
	EXPECT_EQ(r.nparams, TableParams(c.type));
	EXPECT_TRUE(r.SizesAddUp());
	ASSERT_EQ(r.params.size(), want.size());
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(r.Raw(i), want[i]) << "parameter " << i << " ("
					     << g_event_info[c.type].params[i].name << ")";
}

INSTANTIATE_TEST_SUITE_P(Calls, FilledEvents, testing::ValuesIn(kFilledCases),
			 [](const testing::TestParamInfo<FilledCase> &p) { return p.param.name; });

// The enter probe records only the calls whose arguments can change while
// they run (openat, connect), before they run.
TEST_F(Records, EnterProbeOnlyForOpenatAndConnect)
{
	constexpr int kOpens = 3, kConnects = 2;
	int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(sock, 0);
	int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(zero, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/tmp/no-such-socket");
	std::vector<int> fds;

	Watch({ SYS_openat, SYS_connect, SYS_getppid, SYS_read, SYS_chdir }, TP_SYS_ENTER);
	for (int i = 0; i < kOpens; i++)
		fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
	for (int i = 0; i < kConnects; i++)
		EXPECT_NE(connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	for (int i = 0; i < 4; i++) {
		char c;
		syscall(SYS_getppid);
		EXPECT_EQ(read(zero, &c, 1), 1);
		EXPECT_EQ(chdir("/tmp"), 0);
	}
	Stop(TP_SYS_ENTER);
	for (int fd : fds)
		close(fd);
	close(sock);
	close(zero);

	std::vector<Record> ours;
	for (const Record &r : cap_.Drain())
		if (r.tid == tid_)
			ours.push_back(r);
	ASSERT_EQ(ours.size(), (size_t)(kOpens + kConnects));
	// The rings are drained one CPU after another: the thread may have moved
	// between the calls (a preemptible kernel moves it more), so the calls'
	// order is their times'.
	std::stable_sort(ours.begin(), ours.end(),
			 [](const Record &a, const Record &b) { return a.ts < b.ts; });
	for (size_t i = 0; i < ours.size(); i++)
		EXPECT_EQ(ours[i].type, i < (size_t)kOpens ? PPME_OPENAT_E : PPME_CONNECT_E) << i;
	EXPECT_EQ(cap_.Sum(&ring_info::ev), (uint64_t)(kOpens + kConnects));
	EXPECT_EQ(cap_.Sum(&ring_info::dr_buf), 0u);
}

// With failed-call filtering on, a call that returns an error leaves no
// record and is not even offered to the ring; off again, it is recorded.
TEST_F(Records, FailedCallsDroppedOnRequest)
{
	struct Round {
		bool drop_failed;
		size_t chdir_records, fsync_records;
		uint64_t ev;
	};
	static const Round kRounds[] = {
		{ true, 2, 0, 2 + 2 },
		{ false, 2 + 3, 3, 2 + 3 + 3 + 2 },
	};

	Watch({ SYS_chdir, SYS_fsync, SYS_getppid });
	for (const Round &round : kRounds) {
		SCOPED_TRACE(round.drop_failed ? "drop failed" : "keep failed");
		ASSERT_EQ(cap_.Command(round.drop_failed ? PPM_IOCTL_ENABLE_DROP_FAILED :
							   PPM_IOCTL_DISABLE_DROP_FAILED, 0), 0);
		uint64_t ev0 = cap_.Sum(&ring_info::ev);
		for (int i = 0; i < 2; i++) {
			EXPECT_EQ(chdir("/tmp"), 0);
			syscall(SYS_getppid);
		}
		for (int i = 0; i < 3; i++) {
			EXPECT_NE(chdir("/no/such/dir"), 0);
			EXPECT_NE(syscall(SYS_fsync, -1), 0);
		}
		EXPECT_EQ(cap_.Sum(&ring_info::ev) - ev0, round.ev);

		std::vector<Record> all = cap_.Drain();
		std::vector<Record> dirs = ct::OfType(all, PPME_CHDIR_X, tid_);
		size_t fsyncs = 0, parents = 0;
		for (const Record &r : ct::OfType(all, kSyscallExit, tid_)) {
			fsyncs += r.U(1) == SYS_fsync;
			parents += r.U(1) == SYS_getppid;
		}
		EXPECT_EQ(dirs.size(), round.chdir_records);
		EXPECT_EQ(fsyncs, round.fsync_records);
		EXPECT_EQ(parents, 2u);
		size_t failed = 0;
		for (const Record &r : dirs)
			failed += r.S(0) == -ENOENT;
		EXPECT_EQ(failed, round.chdir_records - 2);
	}
	Stop();
}

TEST_F(Records, DroppingModeRatioMustBeAPowerOfTwoUpTo128)
{
	struct Ratio {
		unsigned long ratio;
		long result;
	};
	static const Ratio kRatios[] = {
		{ 1, 0 }, { 2, 0 }, { 64, 0 }, { 128, 0 },
		{ 0, -EINVAL }, { 3, -EINVAL }, { 6, -EINVAL }, { 256, -EINVAL },
	};

	for (const Ratio &r : kRatios)
		EXPECT_EQ(cap_.Command(PPM_IOCTL_ENABLE_DROPPING_MODE, r.ratio), r.result)
			<< "ratio " << r.ratio;
	EXPECT_EQ(cap_.Command(PPM_IOCTL_DISABLE_DROPPING_MODE, 0), 0);
}

// Ratio 2: the first half of every second is recorded, the rest dropped; a
// drop enter marks where dropping starts and a drop exit where it ends.
// Calls routed to the generic event are always dropped in this mode, calls
// marked keep never.
TEST_F(Records, DroppingModeSamplesAndMarksTheGaps)
{
	constexpr uint32_t kRatio = 2;
	constexpr uint64_t kSecond = 1000000000ull;
	constexpr uint64_t kSpreadNs = 1100000000ull;
	size_t uid_calls = 0, dir_calls = 0;

	Watch({ SYS_getuid, SYS_getppid, SYS_chdir });
	ASSERT_EQ(cap_.Command(PPM_IOCTL_ENABLE_DROPPING_MODE, kRatio), 0);
	timespec start{}, now{};
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		clock_gettime(CLOCK_MONOTONIC, &now);
		uint64_t elapsed = (uint64_t)(now.tv_sec - start.tv_sec) * kSecond +
				   (uint64_t)now.tv_nsec - (uint64_t)start.tv_nsec;
		if (elapsed > kSpreadNs)
			break;
		syscall(SYS_getuid);
		syscall(SYS_getppid);
		uid_calls++;
		if (uid_calls % 8 == 0) {
			EXPECT_EQ(chdir("/tmp"), 0);
			dir_calls++;
		}
		usleep(2000);
	}
	Stop();
	ASSERT_EQ(cap_.Command(PPM_IOCTL_DISABLE_DROPPING_MODE, 0), 0);

	std::vector<Record> all = cap_.Drain();
	std::stable_sort(all.begin(), all.end(),
			 [](const Record &a, const Record &b) { return a.ts < b.ts; });
	size_t enters = 0, exits = 0, uids = 0, dirs = 0, parents = 0;
	bool dropping = false;
	for (const Record &r : all) {
		if (r.type == kDropEnter || r.type == kDropExit) {
			EXPECT_EQ(r.nparams, 1u);
			EXPECT_EQ(r.lens, std::vector<uint16_t>{ 4 });
			EXPECT_EQ(r.U(0), kRatio);
			EXPECT_EQ(r.type == kDropEnter, !dropping) << "drop marks alternate, enter first";
			dropping = r.type == kDropEnter;
			(r.type == kDropEnter ? enters : exits)++;
			continue;
		}
		if (r.tid != tid_)
			continue;
		if (r.type == PPME_GETUID_X) {
			uids++;
			EXPECT_FALSE(dropping) << "a sampled record between drop enter and exit";
			EXPECT_LT(r.ts % kSecond, kSecond / kRatio) << "recorded in the dropped half";
		} else if (r.type == PPME_CHDIR_X) {
			dirs++;
		} else if (r.type == kSyscallExit) {
			parents++;
		}
	}
	EXPECT_GE(enters, 1u);
	EXPECT_GE(exits, 1u);
	EXPECT_GT(uids, 0u);
	EXPECT_LT(uids, uid_calls);
	EXPECT_EQ(dirs, dir_calls);
	EXPECT_EQ(parents, 0u);
}

} // namespace
