// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The user-memory readers on pages that are resident but whose entry is old
// (the access flag clear, as fork and MADV_COLD leave it on cores that set it
// in software): a copy with page faults disabled fails on them, the readers
// then read the page through the page-table walk. Also the limits of that
// fallback (absent, special and unreadable pages; the reference parked when
// the page goes away meanwhile) and how texts are read page by page.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"

extern "C" {
#include <linux/preempt.h>
#include <linux/uaccess.h>
#include "encode/encoder.h"
}

namespace {

constexpr uint64_t kBase = 0x20000000;
constexpr uint64_t kPage = 4096;

enum class State { young, old, absent, unmapped, special_old, no_access };

class UserPages : public ::testing::Test {
 protected:
  void SetUp() override { user_.clear(); }
  void TearDown() override {
    sim::run_irq_work();
    user_.clear();
    EXPECT_EQ(sim::user_frames_live(), 0u) << "a page reference was never dropped";
  }

  // Pages from kBase in the given states, page i filled with 'a' + i.
  void lay_out(const std::vector<State>& pages) {
    for (size_t i = 0; i < pages.size(); i++) {
      uint64_t at = kBase + i * kPage;
      if (pages[i] == State::unmapped) continue;
      user_.map(at, kPage);
      user_.write(at, std::string(kPage, char('a' + i)));
      switch (pages[i]) {
        case State::old: user_.age(at, kPage); break;
        case State::absent: user_.evict(at, kPage); break;
        case State::special_old:
          user_.mark_special(at, kPage);
          user_.age(at, kPage);
          break;
        case State::no_access: user_.protect(at, kPage, sim::Prot::none); break;
        default: break;
      }
    }
  }

  // Whether a copy with page faults disabled still fails at addr: the
  // entry is still old (or the page still absent).
  bool still_cold(uint64_t addr) {
    char c;
    pagefault_disable();
    unsigned long left = __copy_from_user_inatomic(&c, sim::user_ptr(addr), 1);
    pagefault_enable();
    return left != 0;
  }

  // ppm_copy_from_user_nofault as a probe calls it: preemption off, so that a page
  // freed from there is reported as the sleeping free it is on RT.
  unsigned long probe_copy(void* to, uint64_t from, unsigned long n) {
    preempt_disable();
    unsigned long left = ppm_copy_from_user_nofault(to, sim::user_ptr(from), n);
    preempt_enable();
    return left;
  }
  long probe_text(char* to, uint64_t from, unsigned long n) {
    preempt_disable();
    long r = ppm_strncpy_from_user(to, sim::user_ptr<const char>(from), n);
    preempt_enable();
    return r;
  }

  sim::AddressSpace& user_ = sim::current_task().memory();
};

struct CopyCase {
  const char* name;
  std::vector<State> pages;
  uint64_t offset;  // from kBase
  unsigned long len;
  unsigned long left;    // bytes not copied
  uint64_t pages_taken;  // by the page-table walk
};

class CopyAcrossPages : public UserPages, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyAcrossPages, ReadsWhatIsResidentAndNothingElse) {
  const CopyCase& c = GetParam();
  lay_out(c.pages);
  std::vector<char> out(c.len, '#');
  auto before = sim::user_access_stats();
  EXPECT_EQ(probe_copy(out.data(), kBase + c.offset, c.len), c.left);
  EXPECT_EQ(sim::user_access_stats().pages_taken - before.pages_taken, c.pages_taken);
  // What was copied is what is there.
  for (unsigned long i = 0; i < c.len - c.left; i++)
    ASSERT_EQ(out[i], char('a' + (c.offset + i) / kPage)) << "byte " << i;
  // The reads leave the task's pages as they were: still old, no
  // reference kept.
  for (size_t i = 0; i < c.pages.size(); i++) {
    uint64_t at = kBase + i * kPage;
    if (c.pages[i] == State::old || c.pages[i] == State::absent) {
      EXPECT_TRUE(still_cold(at)) << "page " << i;
    }
    if (c.pages[i] != State::unmapped) {
      EXPECT_EQ(user_.extra_page_refs(at), 0) << "page " << i;
    }
  }
  EXPECT_EQ(sim::pagefault_disabled_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, CopyAcrossPages,
    ::testing::Values(
        CopyCase{"young_page", {State::young}, 100, 200, 0, 0},
        CopyCase{"old_page", {State::old}, 100, 200, 0, 1},
        CopyCase{"young_then_old", {State::young, State::old}, kPage - 10, 30, 0, 1},
        CopyCase{"old_then_young", {State::old, State::young}, kPage - 10, 30, 0, 1},
        CopyCase{"three_old_pages", {State::old, State::old, State::old}, 8, 2 * kPage + 16, 0, 3},
        CopyCase{"absent_page_still_fails", {State::absent}, 0, 16, 16, 0},
        CopyCase{"old_then_absent", {State::old, State::absent}, kPage - 10, 30, 20, 1},
        CopyCase{"old_then_unmapped", {State::old, State::unmapped}, kPage - 10, 30, 20, 1},
        CopyCase{"special_mapping_is_not_taken", {State::special_old}, 0, 16, 16, 0},
        CopyCase{"unreadable_page_is_not_taken", {State::no_access}, 0, 16, 16, 0},
        CopyCase{"old_then_unreadable", {State::old, State::no_access}, kPage - 4, 8, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The page goes away (another thread unmaps it) while the probe copies it:
// the reader then holds the last reference, which it must not drop in probe
// context. The page is parked and freed by the work item later.
TEST_F(UserPages, PageUnmappedWhileCopiedIsFreedOutsideTheProbe) {
  lay_out({State::old});
  sim::on_next_user_page_kmap([&] { user_.unmap(kBase, kPage); });
  char out[32];
  EXPECT_EQ(probe_copy(out, kBase + 8, sizeof(out)), 0u);
  EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), 'a'));
  EXPECT_EQ(sim::user_frames_live(), 1u) << "parked until the work item runs";
  sim::run_irq_work();
  EXPECT_EQ(sim::user_frames_live(), 0u);
}

// The parking slots are few and reserved before a page is taken: with all
// of them in use the fallback is not tried (the read fails as without it)
// and no page is held without a place to park it.
TEST_F(UserPages, NoFreeSlotMeansNoFallback) {
  constexpr int kSlots = 4;
  std::vector<State> pages(kSlots + 1, State::old);
  lay_out(pages);
  char out[8];
  for (int i = 0; i < kSlots; i++) {
    uint64_t at = kBase + i * kPage;
    sim::on_next_user_page_kmap([&, at] { user_.unmap(at, kPage); });
    ASSERT_EQ(probe_copy(out, at, sizeof(out)), 0u) << "page " << i;
  }
  uint64_t last = kBase + kSlots * kPage;
  auto before = sim::user_access_stats();
  EXPECT_EQ(probe_copy(out, last, sizeof(out)), sizeof(out));
  EXPECT_EQ(sim::user_access_stats().pages_taken, before.pages_taken);
  sim::run_irq_work();
  EXPECT_EQ(probe_copy(out, last, sizeof(out)), 0u) << "slots free again";
}

// Texts, page by page: the result and the bytes up to it are what the
// 4-byte reads gave; unreadable pages after the text do not matter.
struct TextCase {
  const char* name;
  std::vector<State> pages;
  uint64_t offset;       // where the text starts, from kBase
  std::string text;      // written there (its NUL only if it has one)
  unsigned long count;   // the limit
  long expect;           // result of ppm_strncpy_from_user
};

class Texts : public UserPages, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Texts, SameResultAndBytes) {
  const TextCase& c = GetParam();
  lay_out(c.pages);
  user_.write(kBase + c.offset, c.text);  // test-side: leaves the states
  std::vector<char> out(c.count + 1, '#');
  long r = probe_text(out.data(), kBase + c.offset, c.count);
  EXPECT_EQ(r, c.expect);
  if (r > 0) {
    EXPECT_EQ(std::string(out.data(), r), c.text.substr(0, r));
  }
  EXPECT_EQ(out[c.count], '#') << "written past the limit";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Texts,
    ::testing::Values(
        TextCase{"ends_at_page_end_before_unmapped", {State::young, State::unmapped},
                 kPage - 6, std::string("/etc/", 6), 100, 6},
        TextCase{"ends_at_page_end_before_absent", {State::young, State::absent},
                 kPage - 1, std::string("", 1), 100, 1},
        TextCase{"no_nul_before_unmapped", {State::young, State::unmapped}, kPage - 3, "abc",
                 100, -1},
        TextCase{"crosses_pages", {State::young, State::young}, kPage - 10,
                 std::string("0123456789abcdef", 17), 100, 17},
        TextCase{"longer_than_the_limit", {State::young}, 0, std::string(300, 'x') + '\0', 200,
                 200},
        TextCase{"cut_by_the_limit_at_the_nul", {State::young}, 0, std::string("abcdef", 7), 7,
                 7},
        TextCase{"limit_one_short_of_the_nul", {State::young}, 0, std::string("abcdef", 7), 6,
                 6},
        TextCase{"in_an_old_page", {State::old}, 40, std::string("/usr/bin/env", 13), 100, 13},
        TextCase{"young_into_old", {State::young, State::old}, kPage - 5,
                 std::string("/usr/bin/env", 13), 100, 13},
        TextCase{"old_into_absent", {State::old, State::absent}, kPage - 5,
                 std::string("/usr/bin/env", 13), 100, -1},
        TextCase{"old_ends_before_absent", {State::old, State::absent}, kPage - 5,
                 std::string("/usr", 5), 100, 5},
        TextCase{"long_text_over_pages", {State::young, State::old, State::young}, 100,
                 std::string(2 * kPage, 'y') + '\0', 3 * kPage, long(2 * kPage + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A long text costs a copy per page, not one per 4 bytes.
TEST_F(UserPages, LongTextIsReadInAFewCopies) {
  user_.map(kBase, 17 * kPage);
  user_.write(kBase + 10, std::string(64999, 'z') + '\0');
  std::vector<char> out(65000);
  auto before = sim::user_access_stats();
  EXPECT_EQ(probe_text(out.data(), kBase + 10, out.size()), 65000);
  EXPECT_LE(sim::user_access_stats().reads - before.reads, 18u);
}

}  // namespace
