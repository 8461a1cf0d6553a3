#include "core/time/timestamp.hpp"

#include <charconv>

#include "core/text/utf8.hpp"

namespace tesmar::core::time {
namespace {

TimeError fail(std::string_view pattern_before, std::string_view input, std::string_view after = "'") {
  return TimeError{std::string(pattern_before) + std::string(input) + std::string(after)};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      return 0;
  }
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Computational years start on 1 March so that leap days fall at their end; eras of 400 years.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;                                            // [0, 399]
  std::int64_t mp = month > 2 ? month - 3 : month + 9;                         // [0, 11]
  std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;  // [0, 365]
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                    // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  // Shift so that the arithmetic cannot overflow for any 64-bit day count derived from millis.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  std::int64_t mp = (5 * doy + 2) / 153;                       // [0, 11]
  auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2 ? 1 : 0), m, d};
}

std::optional<std::uint32_t> parse_digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

std::expected<void, TimeError> validate_datetime(std::string_view input, std::int64_t year, unsigned month,
                                                 unsigned day, unsigned hour, unsigned minute, unsigned second) {
  if (month < 1 || month > 12) return std::unexpected(fail("invalid month in '", input));
  if (day < 1 || day > days_in_month(year, month)) return std::unexpected(fail("invalid day in '", input));
  if (hour > 23 || minute > 59 || second > 59) return std::unexpected(fail("invalid time of day in '", input));
  return {};
}

std::expected<std::int64_t, TimeError> parse_time_millis(std::string_view text) {
  if (text.size() <= 4) return std::unexpected(fail("invalid RFC3339 timestamp '", text));
  if (text.starts_with("unix:")) {
    std::string_view rest = text.substr(5);
    std::size_t digits_at = 0;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      negative = rest[0] == '-';
      digits_at = 1;
    }
    std::string_view digits = rest.substr(digits_at);
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (ok) {
      // Parse with the sign so that the most negative value is accepted.
      std::string signed_text = (negative ? "-" : "") + std::string(digits);
      std::int64_t v = 0;
      auto r = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
      if (r.ec == std::errc() && r.ptr == signed_text.data() + signed_text.size()) return v;
    }
    return std::unexpected(fail("invalid unix millisecond timestamp '", text));
  }
  // An input without zone (19 bytes) passes this shape check and is refused at the zone below.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return std::unexpected(fail("invalid RFC3339 timestamp '", text));

  struct Component {
    const char* name;
    std::size_t pos;
    std::size_t width;
  };
  static constexpr Component kComponents[] = {{"year", 0, 4},  {"month", 5, 2},   {"day", 8, 2},
                                              {"hour", 11, 2}, {"minute", 14, 2}, {"second", 17, 2}};
  std::uint32_t v[6];
  for (int i = 0; i < 6; ++i) {
    auto d = parse_digits(text, kComponents[i].pos, kComponents[i].width);
    if (!d)
      return std::unexpected(
          TimeError{"invalid " + std::string(kComponents[i].name) + " in '" + std::string(text) + "'"});
    v[i] = *d;
  }
  auto valid = validate_datetime(text, v[0], v[1], v[2], v[3], v[4], v[5]);
  if (!valid) return std::unexpected(valid.error());

  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::unexpected(fail("invalid fractional seconds in '", text));
    static constexpr std::int64_t kScale[] = {100, 10, 1};
    for (std::size_t i = 0; i < 3 && start + i < pos; ++i) millis += (text[start + i] - '0') * kScale[i];
    if (pos == text.size()) return std::unexpected(fail("invalid timezone designator in '", text));
  }

  std::int64_t offset_minutes = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset_minutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-')) {
    if (zone[3] != ':') return std::unexpected(fail("invalid timezone offset in '", text));
    auto oh = parse_digits(zone, 1, 2);
    if (!oh) return std::unexpected(fail("invalid timezone hour in '", text));
    auto om = parse_digits(zone, 4, 2);
    if (!om) return std::unexpected(fail("invalid timezone minute in '", text));
    if (*oh > 23 || *om > 59) return std::unexpected(fail("invalid timezone offset in '", text));
    offset_minutes = static_cast<std::int64_t>(*oh) * 60 + *om;
    if (zone[0] == '-') offset_minutes = -offset_minutes;
  } else {
    return std::unexpected(fail("invalid timezone designator in '", text));
  }

  // Years 0..9999 keep every term far inside the 64-bit range.
  std::int64_t days = days_from_civil(v[0], v[1], v[2]);
  return days * kMillisPerDay + std::int64_t{v[3]} * 3'600'000 + std::int64_t{v[4]} * 60'000 +
         std::int64_t{v[5]} * 1'000 + millis - offset_minutes * 60'000;
}

std::string format_time_millis_utc(std::int64_t millis) {
  // The time of day from the remainder, not from days * kMillisPerDay, which passes the 64-bit
  // range for the earliest instants.
  std::int64_t days = floor_div(millis, kMillisPerDay);
  std::int64_t tod = millis % kMillisPerDay;  // [0, 86399999]
  if (tod < 0) tod += kMillisPerDay;
  CivilDate date = civil_from_days(days);
  std::string out;
  std::int64_t year = date.year;
  std::string year_digits = std::to_string(year < 0 ? -year : year);
  if (year < 0) {
    out += '-';
    if (year_digits.size() < 3) out.append(3 - year_digits.size(), '0');
  } else if (year_digits.size() < 4) {
    out.append(4 - year_digits.size(), '0');
  }
  out += year_digits;
  auto two = [&](std::int64_t n) {
    out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
  };
  out += '-';
  two(date.month);
  out += '-';
  two(date.day);
  out += 'T';
  two(tod / 3'600'000);
  out += ':';
  two((tod / 60'000) % 60);
  out += ':';
  two((tod / 1'000) % 60);
  out += '.';
  std::int64_t ms = tod % 1'000;
  out += static_cast<char>('0' + ms / 100);
  out += static_cast<char>('0' + (ms / 10) % 10);
  out += static_cast<char>('0' + ms % 10);
  out += 'Z';
  return out;
}

std::expected<std::string, TimeError> normalize_timestamp_utc_millis(std::string_view text) {
  auto ms = parse_time_millis(text);
  if (!ms) return std::unexpected(ms.error());
  return format_time_millis_utc(*ms);
}

std::expected<void, TimeError> validate_canonical_timestamp(std::string_view text) {
  if (text::is_blank(text)) return std::unexpected(TimeError{"timestamp must not be blank"});
  bool shape = text.size() == 24;
  for (std::size_t i = 0; shape && i < 24; ++i) {
    char c = text[i];
    switch (i) {
      case 4:
      case 7:
        shape = c == '-';
        break;
      case 10:
        shape = c == 'T';
        break;
      case 13:
      case 16:
        shape = c == ':';
        break;
      case 19:
        shape = c == '.';
        break;
      case 23:
        shape = c == 'Z';
        break;
      default:
        shape = c >= '0' && c <= '9';
    }
  }
  if (!shape)
    return std::unexpected(TimeError{"timestamp '" + std::string(text) +
                                     "' must use canonical UTC millisecond form YYYY-MM-DDTHH:MM:SS.mmmZ"});
  auto ms = parse_time_millis(text);
  if (!ms) return std::unexpected(ms.error());
  return {};
}

bool is_canonical_timestamp(std::string_view text) { return validate_canonical_timestamp(text).has_value(); }

std::expected<LocalDate, TimeError> local_date_parts(std::int64_t millis, std::int64_t offset_minutes) {
  std::int64_t offset_ms = 0;
  if (__builtin_mul_overflow(offset_minutes, std::int64_t{60'000}, &offset_ms))
    return std::unexpected(TimeError{"timezone offset overflowed milliseconds"});
  std::int64_t local = 0;
  if (__builtin_add_overflow(millis, offset_ms, &local))
    return std::unexpected(TimeError{"local timestamp overflowed milliseconds"});
  std::int64_t days = floor_div(local, kMillisPerDay);
  CivilDate date = civil_from_days(days);
  std::int64_t wd = (days + 3) % 7;
  if (wd < 0) wd += 7;
  return LocalDate{date.year, date.month, date.day, static_cast<unsigned>(wd + 1)};
}

}  // namespace tesmar::core::time
