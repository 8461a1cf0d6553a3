// Small text helpers that many parts of the runtime need: UTF-8 validation, decoding and encoding, and
// trimming of Unicode white space (the White_Space property, as Rust's str::trim uses it).
// Pure functions on byte strings; no locale, no allocation beyond the returned views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::core::text {

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 when `s` is empty
// or starts with an ill-formed sequence (overlong, surrogate, above U+10FFFF, truncated).
std::size_t utf8_sequence_length(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);

// Decodes the scalar value at the start of `s`; nothing when ill-formed. `length` receives the
// sequence length when given.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t* length = nullptr);

// Appends the UTF-8 form of `c` (1 to 4 bytes). The caller passes a scalar value (at most
// U+10FFFF, no surrogate); other values are written by the same bit pattern.
void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values in a valid UTF-8 text (ill-formed bytes count one each).
std::size_t utf8_char_count(std::string_view s);

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes leading/trailing Unicode white space. Ill-formed bytes are never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when `s` is empty or consists of Unicode white space only.
bool is_blank(std::string_view s);

}  // namespace tesmar::core::text
