// ASCII-only case and character helpers for names, hosts and keywords that the runtime compares
// without locale: only A-Z/a-z change case, every other byte (non-ASCII included) stays as is.
#pragma once

#include <string>
#include <string_view>

namespace tesmar::core::text {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string to_ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

inline std::string to_ascii_uppercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_ascii_upper(c);
  return out;
}

inline bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

}  // namespace tesmar::core::text
