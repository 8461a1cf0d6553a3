// TEMPORARY implementations until runtime/core lands; each is replaced by a call into the core.
#include "shell/store/core_bridge.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <limits>

namespace tesmar::shell::store {

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  try {
    return JsonValue::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string write_json(const JsonValue& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "null";
  }
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned i = 0; i < 32; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::string sha256_digest(std::string_view bytes) { return "sha256:" + sha256_hex(bytes); }

namespace {
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}
}  // namespace

std::string format_time_millis_utc(std::int64_t millis) {
  std::int64_t days = millis / 86400000;
  std::int64_t rem = millis % 86400000;
  if (rem < 0) {
    rem += 86400000;
    days -= 1;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rem / 3600000), static_cast<int>(rem / 60000 % 60),
                static_cast<int>(rem / 1000 % 60), static_cast<int>(rem % 1000));
  return buf;
}

std::expected<std::int64_t, std::string> parse_time_millis(std::string_view text) {
  std::string t(text);
  if (text.starts_with("unix:")) {
    std::string_view n = text.substr(5);
    if (n.empty()) return std::unexpected("invalid unix millisecond timestamp '" + t + "'");
    std::int64_t v = 0;
    bool neg = false;
    std::size_t i = 0;
    if (n[0] == '-') { neg = true; i = 1; }
    if (i == n.size()) return std::unexpected("invalid unix millisecond timestamp '" + t + "'");
    for (; i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9') return std::unexpected("invalid unix millisecond timestamp '" + t + "'");
      v = v * 10 + (n[i] - '0');
    }
    return neg ? -v : v;
  }
  int Y, M, D, h, mi, s;
  if (!digits(text, 0, 4, Y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, M) || text[7] != '-' ||
      !digits(text, 8, 2, D) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return std::unexpected("invalid RFC3339 timestamp '" + t + "'");
  }
  if (M < 1 || M > 12) return std::unexpected("invalid month in '" + t + "'");
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  int maxd = mdays[M - 1] + (M == 2 && leap ? 1 : 0);
  if (D < 1 || D > maxd) return std::unexpected("invalid day in '" + t + "'");
  if (h > 23 || mi > 59 || s > 59) return std::unexpected("invalid time of day in '" + t + "'");
  std::size_t p = 19;
  int ms = 0;
  if (p < text.size() && text[p] == '.') {
    ++p;
    std::size_t start = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      if (p - start < 3) ms = ms * 10 + (text[p] - '0');
      ++p;
    }
    if (p == start) return std::unexpected("invalid fractional seconds in '" + t + "'");
    for (std::size_t k = p - start; k < 3; ++k) ms *= 10;
  }
  std::int64_t offset = 0;
  if (p < text.size() && (text[p] == 'Z' || text[p] == 'z') && p + 1 == text.size()) {
  } else if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    int oh, om;
    if (p + 6 != text.size() || !digits(text, p + 1, 2, oh) || text[p + 3] != ':' || !digits(text, p + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::unexpected("invalid timezone offset in '" + t + "'");
    }
    offset = (oh * 60 + om) * 60000LL * (text[p] == '-' ? -1 : 1);
  } else {
    return std::unexpected("invalid timezone designator in '" + t + "'");
  }
  std::int64_t days = days_from_civil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
  return days * 86400000 + (h * 3600LL + mi * 60LL + s) * 1000 + ms - offset;
}

std::expected<std::string, std::string> normalize_timestamp_utc_millis(std::string_view text) {
  auto m = parse_time_millis(text);
  if (!m) return std::unexpected(m.error());
  return format_time_millis_utc(*m);
}

std::expected<void, std::string> validate_canonical_timestamp(std::string_view text) {
  if (is_blank(text)) return std::unexpected(std::string("timestamp must not be blank"));
  auto m = parse_time_millis(text);
  if (text.size() != 24 || !m) {
    return std::unexpected("timestamp '" + std::string(text) +
                           "' must use canonical UTC millisecond form YYYY-MM-DDTHH:MM:SS.mmmZ");
  }
  std::string canon = format_time_millis_utc(*m);
  if (canon != text) {
    return std::unexpected("timestamp '" + std::string(text) + "' is not canonical; expected '" + canon + "'");
  }
  return {};
}

std::int64_t now_millis() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string system_timestamp_utc_millis() { return format_time_millis_utc(now_millis()); }

std::string_view trim_white_space(std::string_view text) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::expected<void, std::string> check_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (!ok) return std::unexpected("invalid utf-8 sequence of 1 bytes from index " + std::to_string(i));
    i += n;
  }
  return {};
}

}  // namespace tesmar::shell::store
