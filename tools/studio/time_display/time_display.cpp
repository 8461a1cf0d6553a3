#include "studio/time_display/time_display.hpp"

#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::studio::time_display {

namespace {

std::string trimmed(std::string_view text) { return std::string(core::text::trim(text)); }

}  // namespace

std::int64_t timestamp_order_key(std::string_view text) {
  auto canonical = core::time::normalize_timestamp_utc_millis(text);
  if (!canonical) return 0;
  auto millis = core::time::parse_time_millis(*canonical);
  if (!millis || *millis < 0) return 0;
  return *millis;
}

std::optional<TimestampPresentation> present_timestamp(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  auto canonical = core::time::normalize_timestamp_utc_millis(t);
  if (!canonical) return std::nullopt;
  std::size_t tpos = canonical->find('T');
  if (tpos == std::string::npos) return std::nullopt;
  std::string date = canonical->substr(0, tpos);
  std::string time = canonical->substr(tpos + 1);
  // Characters of the time part; the canonical text is ASCII.
  if (time.size() < 5) return std::nullopt;
  std::string full_time = time;
  while (!full_time.empty() && full_time.back() == 'Z') full_time.pop_back();
  if (full_time.size() > 12) full_time.resize(12);
  TimestampPresentation p;
  p.canonical = *canonical;
  p.date = date;
  p.short_time = time.substr(0, 5);
  p.full = date + " " + full_time;
  p.order_key = timestamp_order_key(text);
  return p;
}

std::string short_time_or_exact(std::string_view text) {
  if (auto p = present_timestamp(text)) return p->short_time;
  return trimmed(text);
}

std::string time_seconds_or_exact(std::string_view text) {
  auto p = present_timestamp(text);
  if (!p) return trimmed(text);
  std::size_t tpos = p->canonical.find('T');
  if (p->canonical.size() - tpos - 1 < 8) return p->short_time;
  return p->canonical.substr(tpos + 1, 8);
}

std::string full_timestamp_or_exact(std::string_view text) {
  if (auto p = present_timestamp(text)) return p->full;
  return trimmed(text);
}

std::optional<std::string> canonical_observed_at(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  auto canonical = core::time::normalize_timestamp_utc_millis(t);
  if (!canonical) return std::nullopt;
  return *canonical;
}

}  // namespace tesmar::studio::time_display
