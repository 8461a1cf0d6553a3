// The member writers the inspection reports share: every member of a report is always written,
// an absent optional text as null and a list as an array (possibly empty), so that the shape of a
// report never depends on what a declaration leaves out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"

namespace tesmar::cli::app::report_json {

inline void optional_text(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

inline void texts(core::json::Writer& w, std::string_view key, const std::vector<std::string>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

template <class Record>
void records(core::json::Writer& w, std::string_view key, const std::vector<Record>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
}

template <class Record>
void optional_record(core::json::Writer& w, std::string_view key, const std::optional<Record>& record) {
  w.key(key);
  if (record) {
    record->write_json(w);
  } else {
    w.null();
  }
}

// The texts joined with `separator`; an empty list gives an empty text.
inline std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

inline void boolean(core::json::Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

}  // namespace tesmar::cli::app::report_json
