// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The module's devices on the simulated kernel, in this process: the library
// and the tool run against the real module code without a kernel.
#pragma once

#include <memory>
#include <vector>

#include "lib/device.h"

namespace sim {
struct Task;
}

namespace morix {

/*
 * The devices /dev/morix<N> of the module loaded into the simulated kernel,
 * opened, mapped and commanded as owner: the session belongs to that task,
 * and buffers of commands pass through its user memory (a few pages mapped
 * for the call at the top of its address space). current_tid() and
 * current_pid() therefore name the owner, whichever thread asks.
 */
class SimDevice final : public Device {
 public:
  // owner nullptr: the calling thread's current task at construction.
  explicit SimDevice(sim::Task* owner = nullptr);
  ~SimDevice() override;

  Status open() override;
  void close() override;
  bool is_open() const override;
  unsigned possible_cpus() const override;
  const std::vector<RingMapping>& rings() const override { return rings_; }

  sim::Task& owner() const { return *owner_; }

 protected:
  long control(unsigned int cmd, unsigned long value) override;
  long control_buffer(unsigned int cmd, void* buf, size_t len) override;

 private:
  struct State;
  sim::Task* owner_;
  std::unique_ptr<State> state_;
  std::vector<RingMapping> rings_;
};

}  // namespace morix
