// The declarative JSON form of plain records. One field list per record (the member names in
// record order, the members, and for optional members whether absence is written by leaving
// the key out or as null) drives the compact, pretty and value-tree writers and the strict
// reader, with the standard messages of record.hpp. The list sits beside the record, found by
// argument-dependent lookup:
//
//   constexpr auto json_record(const FixtureSummary*) {
//     using R = FixtureSummary;
//     return json::record<R>("struct FixtureSummary", json::field("fixture", &R::fixture),
//                            json::field("digest", &R::digest, json::Absent::Null));
//   }
//   json::write(w, summary);  json::to_text(summary);  json::read<FixtureSummary>(value);
//
// Member types: text, booleans, 64- and 32-bit integers, value trees, lists, optionals, enums
// with a name table (`json_names(E)` by the same lookup, indexed by value) and records with a
// field list of their own. A record whose form is irregular keeps its hand-written codec.
// Portable: no exception, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace tesmar::core::json {

// How an absent optional member is written; a reader takes a missing key and null alike.
enum class Absent : std::uint8_t { Omit, Null };

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  Absent absent;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, Absent absent = Absent::Omit) {
  return {name, member, absent};
}

template <class R, class... Fields>
struct RecordForm {
  std::string_view name;  // what the reader expects, as its messages name it ("struct FixtureSummary")
  std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr RecordForm<R, Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

template <class T>
concept Record = requires {
  json_record(static_cast<const T*>(nullptr));
};
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T e) {
  json_names(e);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// ---- writing -----------------------------------------------------------------------------

template <class T>
void write(Writer& w, const T& value);

template <class R>
void write_record(Writer& w, const R& r) {
  constexpr auto form = json_record(static_cast<const R*>(nullptr));
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = r.*(f.member);
              using M = std::remove_cvref_t<decltype(v)>;
              if constexpr (IsOptional<M>::value) {
                if (!v) {
                  if (f.absent == Absent::Null) {
                    w.key(f.name);
                    w.null();
                  }
                  return;
                }
                w.key(f.name);
                write(w, *v);
              } else {
                w.key(f.name);
                write(w, v);
              }
            }(),
            ...);
      },
      form.fields);
  w.end_object();
}

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (Record<T>) {
    write_record(w, value);
  } else if constexpr (NamedEnum<T>) {
    w.string(json_names(value)[static_cast<std::size_t>(value)]);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(value);
  } else if constexpr (std::is_unsigned_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    for (const auto& e : value) write(w, e);
    w.end_array();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

template <class T>
std::string to_text(const T& value, Layout layout = Layout::Compact) {
  Writer w(layout);
  write(w, value);
  return w.take_text();
}

template <class T>
Value to_value(const T& value) {
  auto w = Writer::tree();
  write(w, value);
  return w.take_value();
}

// Single members of a record whose JSON form is written by hand, by the same rules: an absent
// optional is null, a list is an array.
template <class T>
void write_member(Writer& w, std::string_view key, const T& value) {
  w.key(key);
  write(w, value);
}

// An optional member left out when absent.
template <class T>
void write_present(Writer& w, std::string_view key, const std::optional<T>& value) {
  if (value) write_member(w, key, *value);
}

// A list member left out when empty.
template <class T>
void write_unless_empty(Writer& w, std::string_view key, const std::vector<T>& value) {
  if (!value.empty()) write_member(w, key, value);
}

// ---- reading -----------------------------------------------------------------------------

template <class T>
std::expected<T, Error> read(const Value& v);

template <class R>
std::expected<R, Error> read_record(const Value& v) {
  constexpr auto form = json_record(static_cast<const R*>(nullptr));
  auto reader = RecordReader::open(v, form.name);
  if (!reader) return std::unexpected(std::move(reader).error());
  R r{};
  std::optional<Error> failure;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (failure) return;
              auto& out = r.*(f.member);
              using M = std::remove_cvref_t<decltype(out)>;
              if constexpr (IsOptional<M>::value) {
                const Value* member = reader->find(f.name);
                if (member == nullptr || member->is_null()) {
                  out.reset();
                  return;
                }
                auto value = read<typename M::value_type>(*member);
                if (!value) {
                  failure = std::move(value).error();
                  return;
                }
                out = std::move(*value);
              } else {
                auto member = reader->required(f.name);
                if (!member) {
                  failure = std::move(member).error();
                  return;
                }
                auto value = read<M>(**member);
                if (!value) {
                  failure = std::move(value).error();
                  return;
                }
                out = std::move(*value);
              }
            }(),
            ...);
      },
      form.fields);
  if (failure) return std::unexpected(std::move(*failure));
  return r;
}

template <class T>
std::expected<T, Error> read(const Value& v) {
  if constexpr (Record<T>) {
    return read_record<T>(v);
  } else if constexpr (NamedEnum<T>) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    const auto names = json_names(T{});
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == v.as_string()) return static_cast<T>(i);
    }
    return std::unexpected(unknown_variant(v.as_string(), std::span<const std::string_view>(names)));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.as_bool();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (!v.is_integer()) return std::unexpected(invalid_type(v, "u32"));
    const auto u = v.as_u64();
    if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(*u);
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return T{};
    auto inner = read<typename T::value_type>(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return T(std::move(*inner));
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    T out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
      auto item = read<typename T::value_type>(e);
      if (!item) return std::unexpected(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

// Parses the text (a member given twice is refused) and reads it.
template <class T>
std::expected<T, Error> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v).error());
  return read<T>(*v);
}

}  // namespace tesmar::core::json
