#include "studio/json_read/record_read.hpp"

#include <cassert>
#include <limits>

#include "core/json/reader.hpp"

namespace tesmar::studio::json_read {

Read<std::string> text(const Value& v) { return json::read_string(v); }

Read<bool> boolean(const Value& v) {
  if (!v.is_bool()) return std::unexpected(json::invalid_type(v, "a boolean"));
  return v.as_bool();
}

Read<std::uint64_t> u64(const Value& v) { return json::read_u64(v); }

Read<std::uint32_t> u32(const Value& v) {
  if (auto u = v.as_u64()) {
    if (*u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*u);
    return std::unexpected(json::invalid_value(v, "u32"));
  }
  if (v.kind() == json::Kind::Int) return std::unexpected(json::invalid_value(v, "u32"));
  return std::unexpected(json::invalid_type(v, "u32"));
}

Read<Value> any(const Value& v) { return v; }

Read<std::vector<std::string>> texts(const Value& v) { return list_of(text)(v); }

RecordRead::RecordRead(const Value& v, std::string_view name, std::size_t field_count, ArrayRules rules)
    : value_(&v), name_(name), field_count_(field_count), rules_(rules) {
  if (!v.is_object() && !v.is_array()) error_ = json::invalid_type(v, name_);
}

const Value* RecordRead::next(std::string_view key) {
  const std::size_t i = index_++;
  if (error_) return nullptr;
  if (value_->is_object()) return value_->find(key);
  const auto& items = value_->as_array();
  return i < items.size() ? &items[i] : nullptr;
}

void RecordRead::absent_required(std::string_view key) {
  if (error_) return;
  if (value_->is_array()) {
    // The array form stops at the first field it lacks, as it reads the elements in order.
    const std::size_t n = field_count_;
    error_ = Error{"invalid length " + std::to_string(index_ - 1) + ", expected " + name_ + " with " +
                   std::to_string(n) + (n == 1 ? " element" : " elements")};
    return;
  }
  if (!first_missing_) first_missing_ = std::string(key);
}

std::optional<Error> RecordRead::end() {
  assert(index_ == field_count_);
  if (error_) return error_;
  if (first_missing_) return json::missing_field(*first_missing_);
  if (value_->is_array() && value_->as_array().size() > field_count_) {
    const std::string found = "invalid length " + std::to_string(value_->as_array().size()) + ", expected ";
    if (rules_.count_in_sequence) {
      return Error{found + std::to_string(field_count_) + (field_count_ == 1 ? " element" : " elements") +
                   " in sequence"};
    }
    return Error{found + "fewer elements in array"};
  }
  return std::nullopt;
}

Read<Value> parse_document(std::string_view text_in) {
  return json::parse(text_in, json::ReadOptions{.duplicates = json::DuplicateKeys::Refuse});
}

}  // namespace tesmar::studio::json_read
