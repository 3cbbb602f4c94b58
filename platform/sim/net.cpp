// SPDX-License-Identifier: GPL-2.0-only
// Descriptor tables of sockets: sockfd_lookup and fput of the stand-in.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <linux/file.h>
#include <linux/net.h>
#include <net/inet_sock.h>

#include "sim_internal.h"
#include "sim_net.h"

namespace sim {
namespace {

struct Descriptor {
	struct file file {};
	struct socket sock {};
	struct inet_sock isk {};
	bool is_socket = false;
};

struct NetState {
	std::mutex lock;
	std::map<const task_struct *, std::map<int, std::shared_ptr<Descriptor>>> tables;
	// Every descriptor made since the last reset, closed ones included,
	// so that a reference outliving the close stays valid.
	std::set<std::shared_ptr<Descriptor>> all;
	uint64_t lookups = 0;
	int64_t refs = 0;
};

NetState &state()
{
	static NetState s;
	return s;
}

uint16_t be16(uint16_t v)
{
	return __builtin_bswap16(v);
}

void install(Task &task, int fd, std::shared_ptr<Descriptor> d)
{
	NetState &s = state();
	std::lock_guard<std::mutex> g(s.lock);
	d->file.private_data = d.get();
	s.all.insert(d);
	s.tables[&task][fd] = std::move(d);
}

} // namespace

void install_socket(Task &task, int fd, const SocketSpec &spec)
{
	auto d = std::make_shared<Descriptor>();
	d->is_socket = true;
	d->sock.type = spec.type;
	d->sock.file = &d->file;
	if (spec.has_sock) {
		sock_common &c = d->isk.sk.__sk_common;
		c.skc_family = spec.family;
		c.skc_dport = be16(spec.remote_port);
		c.skc_num = spec.local_port;
		d->isk.inet_sport = be16(spec.local_port);
		d->sock.sk = &d->isk.sk;
	}
	install(task, fd, std::move(d));
}

void install_plain_file(Task &task, int fd)
{
	install(task, fd, std::make_shared<Descriptor>());
}

void close_descriptor(Task &task, int fd)
{
	NetState &s = state();
	std::lock_guard<std::mutex> g(s.lock);
	auto t = s.tables.find(&task);
	if (t != s.tables.end())
		t->second.erase(fd);
}

uint64_t socket_lookups()
{
	NetState &s = state();
	std::lock_guard<std::mutex> g(s.lock);
	return s.lookups;
}

int64_t socket_file_references()
{
	NetState &s = state();
	std::lock_guard<std::mutex> g(s.lock);
	return s.refs;
}

namespace detail {

void reset_sockets()
{
	NetState &s = state();
	std::lock_guard<std::mutex> g(s.lock);
	s.tables.clear();
	s.all.clear();
	s.lookups = 0;
	s.refs = 0;
}

std::vector<std::string> sockets_after(uint64_t)
{
	int64_t refs = socket_file_references();

	if (!refs)
		return {};
	return { std::to_string(refs) + " socket file reference(s) left held" };
}

} // namespace detail
} // namespace sim

extern "C" struct socket *sockfd_lookup(int fd, int *err)
{
	sim::NetState &s = sim::state();
	std::lock_guard<std::mutex> g(s.lock);
	s.lookups++;
	auto t = s.tables.find(&sim::current_task());
	if (t == s.tables.end() || !t->second.count(fd)) {
		*err = -EBADF;
		return nullptr;
	}
	sim::Descriptor &d = *t->second[fd];
	if (!d.is_socket) {
		*err = -ENOTSOCK;
		return nullptr;
	}
	s.refs++;
	return &d.sock;
}

extern "C" void fput(struct file *file)
{
	sim::NetState &s = sim::state();
	std::lock_guard<std::mutex> g(s.lock);
	for (const auto &d : s.all) {
		if (&d->file == file) {
			s.refs--;
			return;
		}
	}
	sim::detail::splat(LOGLEVEL_ERR, "BUG: fput() of a file no lookup handed out");
}
