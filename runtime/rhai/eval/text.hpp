// UTF-8 helpers: scripts index strings by character, not by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rhai/value/value.hpp"

namespace tesmar::rhai::text {

// Decodes the character at byte `pos` and advances `pos`; false at the end.
// Invalid bytes decode as U+FFFD one byte at a time.
inline bool next_char(std::string_view s, std::size_t& pos, char32_t& c) {
  if (pos >= s.size()) return false;
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    c = 0xFFFD;
    ++pos;
    return true;
  }
  if (len == 1) {
    c = b;
  } else {
    c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto x = static_cast<unsigned char>(s[pos + k]);
      if ((x & 0xC0) != 0x80) {
        c = 0xFFFD;
        ++pos;
        return true;
      }
      c = (c << 6) | (x & 0x3F);
    }
  }
  pos += len;
  return true;
}

inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s)
    if ((b & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of character `index` (or s.size() when index == count).
inline std::size_t byte_offset(std::string_view s, std::size_t index) {
  std::size_t pos = 0;
  char32_t c = 0;
  for (std::size_t i = 0; i < index && next_char(s, pos, c); ++i) {
  }
  return pos;
}

inline bool char_at(std::string_view s, std::size_t index, char32_t& c) {
  std::size_t pos = byte_offset(s, index);
  return next_char(s, pos, c);
}

inline void set_char(std::string& s, std::size_t index, char32_t c) {
  std::size_t pos = byte_offset(s, index);
  std::size_t end = pos;
  char32_t old;
  next_char(s, end, old);
  std::string enc;
  append_utf8(enc, c);
  s.replace(pos, end - pos, enc);
}

// Characters [start, start+len) as a byte range (clamped to the string).
inline std::string_view substr_chars(std::string_view s, std::size_t start, std::size_t len) {
  std::size_t b = byte_offset(s, start);
  std::size_t pos = b;
  char32_t c = 0;
  for (std::size_t i = 0; i < len && next_char(s, pos, c); ++i) {
  }
  return s.substr(b, pos - b);
}

}  // namespace tesmar::rhai::text
