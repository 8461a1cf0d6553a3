#include "shell/manifest/value_syntax.hpp"

#include <limits>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::manifest {
namespace {

constexpr std::string_view kTooLarge = "number too large to fit in target type";

struct NumericPrefix {
  std::string digits;
  std::uint64_t value = 0;
  std::string unit;  // trimmed; case as written
  bool overflow = false;
};

// Trims, drops every underscore, splits into the leading ASCII digits and the rest.
std::optional<NumericPrefix> split_numeric(std::string_view text) {
  std::string cleaned;
  for (char c : core::text::trim(text)) {
    if (c != '_') cleaned.push_back(c);
  }
  std::size_t n = 0;
  while (n < cleaned.size() && core::text::is_ascii_digit(cleaned[n])) ++n;
  if (n == 0) return std::nullopt;
  NumericPrefix p;
  p.digits = cleaned.substr(0, n);
  for (char c : p.digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (p.value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      p.overflow = true;
      break;
    }
    p.value = p.value * 10 + d;
  }
  p.unit = std::string(core::text::trim(std::string_view(cleaned).substr(n)));
  return p;
}

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view text) {
  auto p = split_numeric(text);
  if (!p) return std::unexpected("missing numeric value");
  if (p->overflow) return std::unexpected("invalid numeric value '" + p->digits + "': " + std::string(kTooLarge));
  const std::string unit = core::text::to_ascii_lowercase(p->unit);
  std::uint64_t mult = 0;
  if (unit.empty() || unit == "b")
    mult = 1;
  else if (unit == "kb")
    mult = 1000;
  else if (unit == "mb")
    mult = 1000000;
  else if (unit == "gb")
    mult = 1000000000;
  else if (unit == "kib")
    mult = 1024;
  else if (unit == "mib")
    mult = 1048576;
  else if (unit == "gib")
    mult = 1073741824;
  else
    return std::unexpected("unsupported unit '" + unit + "'");
  std::uint64_t out = 0;
  if (!multiply(p->value, mult, out)) return std::unexpected("byte size overflows u64");
  return out;
}

std::expected<Duration, std::string> parse_duration_string(std::string_view text) {
  auto p = split_numeric(text);
  if (!p) return std::unexpected("missing numeric value");
  if (p->overflow) return std::unexpected("invalid numeric value '" + p->digits + "': " + std::string(kTooLarge));
  const std::string unit = core::text::to_ascii_lowercase(p->unit);
  Duration d;
  if (unit.empty() || unit == "s") {
    d.seconds = p->value;
  } else if (unit == "m" || unit == "h") {
    if (!multiply(p->value, unit == "m" ? 60 : 3600, d.seconds))
      return std::unexpected("duration overflows u64 seconds");
  } else if (unit == "ms") {
    d.seconds = p->value / 1000;
    d.nanos = static_cast<std::uint32_t>((p->value % 1000) * 1000000);
  } else {
    return std::unexpected("unsupported duration unit '" + unit + "'");
  }
  if (d.seconds == 0 && d.nanos == 0) return std::unexpected("duration must be greater than zero");
  return d;
}

std::expected<std::uint64_t, std::string> parse_archive_after(std::string_view text) {
  auto p = split_numeric(text);
  if (!p) return std::unexpected("must include a numeric value");
  if (p->overflow)
    return std::unexpected("has an invalid numeric value '" + p->digits + "': " + std::string(kTooLarge));
  if (p->unit.empty()) return std::unexpected("must include an explicit unit such as 'd', 'h', 'm', or 's'");
  const std::string unit = core::text::to_ascii_lowercase(p->unit);
  std::uint64_t per = 0;
  if (unit == "d")
    per = 86400;
  else if (unit == "h")
    per = 3600;
  else if (unit == "m")
    per = 60;
  else if (unit == "s")
    per = 1;
  else
    return std::unexpected("uses unsupported unit '" + unit + "'; expected one of d, h, m, or s");
  std::uint64_t out = 0;
  if (!multiply(p->value, per, out)) return std::unexpected("overflows a 64-bit second duration");
  if (out == 0) return std::unexpected("must be greater than zero");
  return out;
}

std::chrono::nanoseconds to_nanoseconds(const Duration& d) {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr auto kMax = std::numeric_limits<Rep>::max();
  if (d.seconds > static_cast<std::uint64_t>((kMax - d.nanos) / 1000000000)) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<Rep>(d.seconds) * 1000000000 + static_cast<Rep>(d.nanos));
}

}  // namespace tesmar::shell::manifest
