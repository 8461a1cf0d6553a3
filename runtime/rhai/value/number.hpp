// Decimal text to double, the same on every standard library.
//
// Uses std::from_chars where the standard library has it for floating point, and strtod
// where it does not (the WebAssembly guest's, whose locale is always "C"). The whole
// text must be consumed. A magnitude beyond the double range gives an infinity, one
// below it a zero, each with the text's sign.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tesmar::rhai {

inline bool parse_double(std::string_view s, double& out) {
  if (s.empty()) return false;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ptr != s.data() + s.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    bool neg = s.front() == '-';
    auto e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    out = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
  return r.ec == std::errc();
#else
  std::string buf(s);
  char* end = nullptr;
  out = std::strtod(buf.c_str(), &end);
  return end == buf.c_str() + buf.size();
#endif
}

}  // namespace tesmar::rhai
