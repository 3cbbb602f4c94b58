// SPDX-License-Identifier: GPL-2.0-only
// Sockets behind descriptors, random bytes and SipHash.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

#include <linux/errno.h>
#include <linux/kern_levels.h>
#include <linux/random.h>
#include <linux/siphash.h>

#include "sim_internal.h"
#include "sim_net.h"

namespace sim {

// Gives code under test sockets by descriptor number, random bytes and a keyed hash. A Socket is
// entered in a table under a task and a number; sockfd_lookup() searches it for the current task
// and counts a reference, which sockfd_put() drops by going from the kernel socket back to its
// Socket through the file's private_data. The table does not own sockets: a Socket removes its own
// entries when destroyed and reports references still held.
struct SocketAccess {
	static Socket *of(struct socket *s)
	{
		return static_cast<Socket *>(s->file->private_data);
	}
	static int &refs(Socket &s) { return s.refs_; }
};

namespace {
std::atomic<int> random_wait_error{0};
} // namespace

void fail_random_wait(int err)
{
	random_wait_error.store(err);
}

namespace detail {
// Reading the error also clears it, so fail_random_wait() affects one wait and later ones succeed.
int random_wait_result()
{
	return random_wait_error.exchange(0);
}
void reset_random()
{
	random_wait_error.store(0);
}
} // namespace detail

namespace {

struct Descriptor {
	Socket *sock = nullptr; // nullptr: a file that is not a socket
};

struct Table {
	std::mutex lock;
	std::map<std::pair<const task_struct *, int>, Descriptor> fds;
	uint64_t lookups = 0;
};

Table &table()
{
	static Table t;
	return t;
}

} // namespace

// Links file, socket and sock to one another. They hold addresses inside this object, so it has to
// stay where it is.
Socket::Socket(int family, short type)
{
	file_.private_data = this;
	sock_.type = type;
	sock_.file = &file_;
	sock_.sk = &rec_.sk;
	rec_.sk.sk_family = (unsigned short)family;
	rec_.sk.sk_socket = &sock_;
	rec_.sk.sk_state = TCP_CLOSE;
}

Socket::~Socket()
{
	Table &t = table();
	std::lock_guard<std::mutex> g(t.lock);
	// One socket may be installed under several tasks or numbers, so the whole table is searched.
	for (auto it = t.fds.begin(); it != t.fds.end();)
		it = it->second.sock == this ? t.fds.erase(it) : std::next(it);
	if (refs_)
		detail::splat(LOGLEVEL_ERR, "socket destroyed with " + std::to_string(refs_) +
						    " file references not dropped");
}

void Socket::bind_unix(const void *name, size_t len)
{
	if (len > sizeof(struct sockaddr_un))
		throw std::invalid_argument("UNIX name longer than sockaddr_un");
	// Room for a full sockaddr_un, zeroed, so bytes past len read as 0. The length is kept apart
	// from the bytes, so names containing zero bytes survive whole.
	unix_addr_.assign(sizeof(struct unix_address) + sizeof(struct sockaddr_un), 0);
	auto *a = reinterpret_cast<struct unix_address *>(unix_addr_.data());
	a->len = (int)len;
	std::memcpy(a->name, name, len);
	rec_.unx.addr = a;
}

void install_socket(Task &task, int fd, Socket &sock)
{
	Table &t = table();
	std::lock_guard<std::mutex> g(t.lock);
	// Replaces whatever the task had under this number.
	t.fds[{&task, fd}] = Descriptor{&sock};
}

void install_non_socket(Task &task, int fd)
{
	Table &t = table();
	std::lock_guard<std::mutex> g(t.lock);
	t.fds[{&task, fd}] = Descriptor{};
}

void remove_descriptor(Task &task, int fd)
{
	Table &t = table();
	std::lock_guard<std::mutex> g(t.lock);
	t.fds.erase({&task, fd});
}

uint64_t socket_lookups()
{
	Table &t = table();
	std::lock_guard<std::mutex> g(t.lock);
	return t.lookups;
}

} // namespace sim

extern "C" {

struct socket *sockfd_lookup(int fd, int *err)
{
	sim::Table &t = sim::table();
	std::lock_guard<std::mutex> g(t.lock);
	// Failed lookups count too. err is written only on failure, so callers have to test the
	// returned pointer first.
	t.lookups++;
	auto it = t.fds.find({&sim::current_task(), fd});
	if (it == t.fds.end()) {
		*err = -EBADF;
		return nullptr;
	}
	if (!it->second.sock) {
		*err = -ENOTSOCK;
		return nullptr;
	}
	sim::SocketAccess::refs(*it->second.sock)++;
	return it->second.sock->socket();
}

void sockfd_put(struct socket *sock)
{
	sim::Socket *s = sim::SocketAccess::of(sock);
	if (--sim::SocketAccess::refs(*s) < 0)
		sim::detail::splat(LOGLEVEL_ERR, "sockfd_put without a reference");
}

int wait_for_random_bytes(void)
{
	sim::detail::might_sleep_check("wait_for_random_bytes()");
	return sim::detail::random_wait_result();
}

void get_random_bytes(void *buf, size_t len)
{
	static std::mutex lock;
	static std::mt19937_64 gen{std::random_device{}()};
	std::lock_guard<std::mutex> g(lock);
	auto *p = static_cast<uint8_t *>(buf);
	// Uses one generator step per byte and keeps its low 8 bits. The seed differs between runs, so
	// the bytes cannot be expected to repeat.
	for (size_t i = 0; i < len; i++)
		p[i] = (uint8_t)gen();
}

} // extern "C"

namespace {

// b has to lie between 1 and 63, because a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b)
{
	return (x << b) | (x >> (64 - b));
}

inline void sip_round(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3)
{
	v0 += v1;
	v1 = rotl(v1, 13);
	v1 ^= v0;
	v0 = rotl(v0, 32);
	v2 += v3;
	v3 = rotl(v3, 16);
	v3 ^= v2;
	v0 += v3;
	v3 = rotl(v3, 21);
	v3 ^= v0;
	v2 += v1;
	v1 = rotl(v1, 17);
	v1 ^= v2;
	v2 = rotl(v2, 32);
}

} // namespace

// SipHash-2-4 of a single 64-bit word: two rounds for each block and four to finish. The word is
// used as a number, so the result does not depend on the host's byte order.
extern "C" u64 siphash_1u64(const u64 first, const siphash_key_t *key)
{
	uint64_t v0 = 0x736f6d6570736575ull ^ key->key[0];
	uint64_t v1 = 0x646f72616e646f6dull ^ key->key[1];
	uint64_t v2 = 0x6c7967656e657261ull ^ key->key[0];
	uint64_t v3 = 0x7465646279746573ull ^ key->key[1];
	const uint64_t last = 8ull << 56; // the message's length, no tail bytes

	// Each block goes into v3 before its rounds and into v0 after them; the length block below is
	// treated the same way.
	v3 ^= first;
	sip_round(v0, v1, v2, v3);
	sip_round(v0, v1, v2, v3);
	v0 ^= first;
	v3 ^= last;
	sip_round(v0, v1, v2, v3);
	sip_round(v0, v1, v2, v3);
	v0 ^= last;
	v2 ^= 0xff;
	for (int i = 0; i < 4; i++)
		sip_round(v0, v1, v2, v3);
	return v0 ^ v1 ^ v2 ^ v3;
}
