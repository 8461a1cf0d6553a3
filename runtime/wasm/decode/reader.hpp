// A bounds-checked reader of the WebAssembly binary format. It never reads past its end: the first
// failure is kept (with its offset) and every later read returns zero, so callers check `ok()` at the
// points where a wrong value could do harm (before allocating, before indexing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wasm/module/module.hpp"

namespace tesmar::wasm::decode {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, size_t base = 0) : p_(data), begin_(data), end_(data + size), base_(base) {}

  bool ok() const { return !failed_; }
  bool at_end() const { return p_ >= end_; }
  size_t remaining() const { return size_t(end_ - p_); }
  size_t offset() const { return base_ + size_t(p_ - begin_); }
  const uint8_t* pos() const { return p_; }
  const Error& error() const { return error_; }

  void fail(ErrorKind kind, std::string detail) {
    if (failed_) return;
    failed_ = true;
    error_ = Error{kind, std::move(detail), TrapKind::None, offset()};
    p_ = end_;
  }
  void malformed(std::string detail) { fail(ErrorKind::Malformed, std::move(detail)); }

  uint8_t u8() {
    if (p_ >= end_) {
      malformed("unexpected end");
      return 0;
    }
    return *p_++;
  }

  uint32_t u32() { return uint32_t(leb_unsigned(32)); }
  int32_t s32() { return int32_t(leb_signed(32)); }
  int64_t s64() { return leb_signed(64); }
  int64_t s33() { return leb_signed(33); }

  uint32_t fixed32() {
    uint32_t v = 0;
    if (take(4)) std::memcpy(&v, p_ - 4, 4);
    return v;
  }
  uint64_t fixed64() {
    uint64_t v = 0;
    if (take(8)) std::memcpy(&v, p_ - 8, 8);
    return v;
  }

  // Advances over n bytes; false (and failure) if fewer remain.
  bool take(size_t n) {
    if (failed_) return false;
    if (remaining() < n) {
      malformed("unexpected end");
      return false;
    }
    p_ += n;
    return true;
  }

  // A vector count, stopped before anything is allocated when the remaining bytes cannot hold that many
  // items of at least `min_item_size` bytes each.
  uint32_t count(size_t min_item_size = 1) {
    uint32_t n = u32();
    if (ok() && uint64_t(n) * min_item_size > remaining()) {
      malformed("length out of bounds: count " + std::to_string(n) + " exceeds the remaining bytes");
      return 0;
    }
    return n;
  }

  std::string name();

 private:
  uint64_t leb_unsigned(int bits) {
    uint64_t result = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = u8();
      if (failed_) return 0;
      int left = bits - shift;
      if (left < 7 && (b & 0x7f) >> left) {
        malformed("integer too large");
        return 0;
      }
      result |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return result;
      if (left <= 7) {
        malformed("integer representation too long");
        return 0;
      }
    }
  }

  int64_t leb_signed(int bits) {
    uint64_t result = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = u8();
      if (failed_) return 0;
      int left = bits - shift;
      if (left < 7) {
        // The unused bits of the last byte must all equal the sign bit.
        int used = left;
        uint8_t rest = uint8_t((b & 0x7f) >> (used - 1));
        uint8_t all = uint8_t(0x7f >> (used - 1));
        if ((b & 0x80) || (rest != 0 && rest != all)) {
          malformed((b & 0x80) ? "integer representation too long" : "integer too large");
          return 0;
        }
      }
      result |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        int total = shift + 7;
        if (total < 64 && (b & 0x40)) result |= ~uint64_t(0) << total;
        return int64_t(result);
      }
      if (left <= 7) {
        malformed("integer representation too long");
        return 0;
      }
    }
  }

  const uint8_t* p_;
  const uint8_t* begin_;
  const uint8_t* end_;
  size_t base_;
  bool failed_ = false;
  Error error_;
};

bool valid_utf8(const uint8_t* s, size_t n);

inline std::string Reader::name() {
  uint32_t n = count();
  const uint8_t* start = p_;
  if (!take(n)) return {};
  if (!valid_utf8(start, n)) {
    malformed("malformed UTF-8 encoding");
    return {};
  }
  return std::string(reinterpret_cast<const char*>(start), n);
}

}  // namespace tesmar::wasm::decode
