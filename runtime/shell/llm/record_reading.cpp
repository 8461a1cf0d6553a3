#include "shell/llm/record_reading.hpp"

namespace tesmar::shell::llm::detail {

std::expected<Record, json::Error> Record::open(const json::Value& v, std::string_view name,
                                                std::span<const std::string_view> members) {
  Record r;
  r.name_ = std::string(name);
  r.member_count_ = members.size();
  if (v.is_object()) {
    r.object_ = v;
    return r;
  }
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, name));
  const json::Array& items = v.as_array();
  if (items.size() > members.size()) {
    return std::unexpected(
        json::Error{"invalid length " + std::to_string(items.size()) + ", expected fewer elements in array"});
  }
  json::Object object;
  for (std::size_t i = 0; i < items.size(); ++i) object.emplace(std::string(members[i]), items[i]);
  r.object_ = json::Value(std::move(object));
  r.array_length_ = items.size();
  return r;
}

std::expected<const json::Value*, json::Error> Record::required(std::string_view key) const {
  if (const json::Value* v = find(key)) return v;
  if (array_length_) {
    return std::unexpected(json::Error{"invalid length " + std::to_string(*array_length_) + ", expected " + name_ +
                                       " with " + std::to_string(member_count_) + " elements"});
  }
  return std::unexpected(json::missing_field(key));
}

std::expected<std::string, json::Error> Record::string(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return json::read_string(**v);
}

std::expected<std::optional<std::string>, json::Error> Record::optional_string(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto s = json::read_string(*v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::uint64_t, json::Error> Record::u64(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return json::read_u64(**v);
}

std::expected<std::optional<std::uint64_t>, json::Error> Record::optional_u64(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = json::read_u64(*v);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint64_t>(*n);
}

std::expected<std::optional<std::uint16_t>, json::Error> Record::optional_u16(std::string_view key) const {
  auto n = optional_u64(key);
  if (!n) return std::unexpected(n.error());
  if (!*n) return std::optional<std::uint16_t>{};
  if (**n > 65535) return std::unexpected(json::invalid_value(json::Value(**n), "u16"));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(**n));
}

std::expected<std::size_t, json::Error> read_variant(const json::Value& v, std::string_view name,
                                                     std::span<const std::string_view> names) {
  const std::string* found = nullptr;
  if (v.is_string()) {
    found = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object().begin()->second.is_null()) {
    found = &v.as_object().begin()->first;
  } else {
    return std::unexpected(json::invalid_type(v, "enum " + std::string(name)));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (*found == names[i]) return i;
  }
  return std::unexpected(json::unknown_variant(*found, names));
}

}  // namespace tesmar::shell::llm::detail
