// SPDX-License-Identifier: GPL-2.0-only OR MIT
// The one way the decoder reads record bytes: bounds-checked read-and-advance
// over [pos, end). Values are memcpy'd out, so the alignment of the record in
// the ring never matters. The first read that does not fit fails the reader
// for good: it consumes nothing, yields a zero value or an empty span, and
// ok() stays false from then on, so a run of reads can be checked once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace morix {

// Records are little-endian; the host copies their integers as they are.
static_assert(std::endian::native == std::endian::little, "morix consumers run little-endian");

class ByteReader {
 public:
  ByteReader(const uint8_t* pos, const uint8_t* end) : pos_(pos), end_(end) {}
  explicit ByteReader(std::span<const uint8_t> bytes)
      : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Reads the next sizeof(T) bytes as a T; T{} once the bytes run out.
  template <typename T>
  T read() {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    if (!ok_ || remaining() < sizeof(T)) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }

  // The next n bytes; an empty span once the bytes run out.
  std::span<const uint8_t> bytes(size_t n) {
    // Compared against what is left, never by forming pos_ + n first.
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return {};
    }
    std::span<const uint8_t> s(pos_, n);
    pos_ += n;
    return s;
  }

  // Everything left, consumed.
  std::span<const uint8_t> rest() { return bytes(remaining()); }

  size_t remaining() const { return ok_ ? static_cast<size_t>(end_ - pos_) : 0; }
  bool ok() const { return ok_; }
  // All bytes consumed and no read failed.
  bool done() const { return ok_ && pos_ == end_; }

 private:
  const uint8_t* pos_;
  const uint8_t* end_;
  bool ok_ = true;
};

}  // namespace morix
