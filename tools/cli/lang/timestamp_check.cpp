#include "cli/lang/timestamp_check.hpp"

namespace tesmar::cli::lang {
namespace {

int number(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

}  // namespace

std::optional<std::string> canonical_timestamp_error(std::string_view text) {
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return "timestamp must not be blank";
  const std::string quoted = "'" + std::string(text) + "'";
  bool shaped = text.size() == 24;
  for (std::size_t i = 0; shaped && i < 24; ++i) {
    const char c = text[i];
    switch (i) {
      case 4: case 7: shaped = c == '-'; break;
      case 10: shaped = c == 'T'; break;
      case 13: case 16: shaped = c == ':'; break;
      case 19: shaped = c == '.'; break;
      case 23: shaped = c == 'Z'; break;
      default: shaped = c >= '0' && c <= '9';
    }
  }
  if (!shaped) return "timestamp " + quoted + " must use canonical UTC millisecond form YYYY-MM-DDTHH:MM:SS.mmmZ";
  const int year = number(text, 0, 4);
  const int month = number(text, 5, 2);
  const int day = number(text, 8, 2);
  if (month < 1 || month > 12) return "invalid month in " + quoted;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = month == 2 && leap ? 29 : kDays[month - 1];
  if (day < 1 || day > days) return "invalid day in " + quoted;
  if (number(text, 11, 2) > 23 || number(text, 14, 2) > 59 || number(text, 17, 2) > 59) {
    return "invalid time of day in " + quoted;
  }
  return std::nullopt;
}

}  // namespace tesmar::cli::lang
