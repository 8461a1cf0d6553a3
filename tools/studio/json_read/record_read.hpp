// Reading the records that the Studio decodes from JSON, with the JSON reader's standard
// messages ("missing field `{}`", "duplicate field `{}`", "invalid type: {}, expected {}",
// "invalid length {}, expected {}", "unknown variant `{}`, expected {}").
//
// A record is read from an object (keys in any order, keys it does not define skipped with
// their values) or from an array that holds its fields in declaration order. Each field is
// required, optional (absent or null reads as none) or defaulted (absent takes the default,
// null is of the wrong type). The first failure ends the read and no partial record comes
// out; of several absent required keys the first in declaration order is named. Text input is
// parsed with repeated keys refused, so "duplicate field `{}`" comes from the parser.
// Used by the data model's, the hosted state's and the readers' decoders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace tesmar::studio::json_read {

namespace json = core::json;
using json::Error;
using json::Value;

template <class T>
using Read = std::expected<T, Error>;

// Single values. Integers refuse fractions and out-of-range numbers with the reader's messages
// ("invalid type: floating point `1.5`, expected u32", "invalid value: integer `-1`, expected u64").
Read<std::string> text(const Value& v);
Read<bool> boolean(const Value& v);
Read<std::uint64_t> u64(const Value& v);
Read<std::uint32_t> u32(const Value& v);
Read<Value> any(const Value& v);
Read<std::vector<std::string>> texts(const Value& v);

// A list read element by element; the first failing element fails the list.
template <class F>
auto list_of(F read) {
  return [read](const Value& v) -> Read<std::vector<typename decltype(read(v))::value_type>> {
    using T = typename decltype(read(v))::value_type;
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      auto r = read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  };
}

// For a defaulted field held as an optional: a present value read with `read`, never none.
template <class F>
auto present(F read) {
  return [read](const Value& v) -> Read<std::optional<typename decltype(read(v))::value_type>> {
    auto r = read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional(std::move(*r));
  };
}

template <class E>
struct VariantName {
  std::string_view name;
  E value;
};

// The name of a variant, matched exactly.
template <class E, std::size_t N>
Read<E> variant_named(std::string_view found, const std::array<VariantName<E>, N>& names) {
  for (const auto& n : names)
    if (n.name == found) return n.value;
  std::string list;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) list += N == 2 ? " or " : ", ";
    list += "`" + std::string(names[i].name) + "`";
  }
  return std::unexpected(
      Error{"unknown variant `" + std::string(found) + "`, expected " + (N > 2 ? "one of " : "") + list});
}

// A unit enumeration: a string naming the variant, or an object whose single key names it
// and whose value is null.
template <class E, std::size_t N>
Read<E> unit_variant(const Value& v, const std::array<VariantName<E>, N>& names) {
  if (v.is_string()) return variant_named(v.as_string(), names);
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
    auto e = variant_named(o.begin()->first, names);
    if (!e) return e;
    if (!o.begin()->second.is_null()) return std::unexpected(json::invalid_type(o.begin()->second, "unit variant"));
    return e;
  }
  return std::unexpected(json::invalid_type(v, "string or map"));
}

// An internally tagged choice split into its variant and the rest of its content: the object
// without the tag key (the tag may stand anywhere), or the array without its first element (the
// tag). Without the tag: "missing field `{tag_key}`"; a value neither object nor array is of the
// wrong type, named by `expected` ("internally tagged enum Term").
template <class Tag>
struct Tagged {
  Tag tag;
  Value rest;
};

template <class Tag, std::size_t N>
Read<Tagged<Tag>> internally_tagged(const Value& v, std::string_view tag_key, std::string_view expected,
                                    const std::array<VariantName<Tag>, N>& tags) {
  const Value* tag_value = nullptr;
  Value rest;
  if (v.is_object()) {
    tag_value = v.find(tag_key);
    json::Object others = v.as_object();
    if (auto it = others.find(tag_key); it != others.end()) others.erase(it);
    rest = Value(std::move(others));
  } else if (v.is_array()) {
    const auto& items = v.as_array();
    if (!items.empty()) tag_value = &items.front();
    rest = Value(json::Array(items.begin() + (items.empty() ? 0 : 1), items.end()));
  } else {
    return std::unexpected(json::invalid_type(v, expected));
  }
  if (tag_value == nullptr) return std::unexpected(json::missing_field(tag_key));
  if (!tag_value->is_string()) return std::unexpected(json::invalid_type(*tag_value, "variant identifier"));
  auto tag = variant_named(tag_value->as_string(), tags);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return Tagged<Tag>{*tag, std::move(rest)};
}

// How a record in the array form is held to its length. By default trailing optional fields
// may be left out and an over-long array is "invalid length {}, expected fewer elements in
// array". Records read the way the engine's program and snapshot readers read them need every
// position (optional ones included) and, inside buffered content, name the field count of an
// over-long array ("invalid length 4, expected 3 elements in sequence").
struct ArrayRules {
  bool every_position = false;
  bool count_in_sequence = false;
};

// The fields of one record, read in declaration order (see the file comment).
class RecordRead {
 public:
  // `name` as messages name the record ("struct DerivedFact"); `field_count` its field count.
  RecordRead(const Value& v, std::string_view name, std::size_t field_count, ArrayRules rules = {});

  template <class T, class F>
  void required(std::string_view key, T& out, F&& read) {
    const Value* v = next(key);
    if (v == nullptr) {
      absent_required(key);
      return;
    }
    take(*v, out, read);
  }

  // Absent or null: none.
  template <class T, class F>
  void optional(std::string_view key, std::optional<T>& out, F&& read) {
    const Value* v = next(key);
    if (v == nullptr && rules_.every_position && value_->is_array()) absent_required(key);
    if (v == nullptr || v->is_null()) return;
    T value{};
    if (take(*v, value, read)) out = std::move(value);
  }

  // Absent: `out` keeps the default its caller put there; null is read like any value.
  template <class T, class F>
  void defaulted(std::string_view key, T& out, F&& read) {
    const Value* v = next(key);
    if (v == nullptr) return;
    take(*v, out, read);
  }

  // The record, or the first failure.
  template <class T>
  Read<T> finish(T record) {
    if (auto e = end()) return std::unexpected(std::move(*e));
    return record;
  }

 private:
  const Value* next(std::string_view key);
  void absent_required(std::string_view key);
  std::optional<Error> end();

  template <class T, class F>
  bool take(const Value& v, T& out, F& read) {
    if (error_) return false;
    auto r = read(v);
    if (!r) {
      error_ = std::move(r.error());
      return false;
    }
    out = std::move(*r);
    return true;
  }

  const Value* value_;
  std::string name_;
  std::size_t field_count_;
  ArrayRules rules_;
  std::size_t index_ = 0;
  std::optional<Error> error_;
  std::optional<std::string> first_missing_;
};

// Parses one JSON document: only white space may follow it, and a key given twice is refused.
Read<Value> parse_document(std::string_view text);

// Parses one document and reads it with `read`; errors found in the text carry their line and
// column, errors of the record's reading do not.
template <class F>
auto read_text(std::string_view text_in, F read) -> decltype(read(std::declval<const Value&>())) {
  auto doc = parse_document(text_in);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read(*doc);
}

}  // namespace tesmar::studio::json_read
