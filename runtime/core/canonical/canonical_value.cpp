#include "core/canonical/canonical_value.hpp"

#include <cmath>
#include <limits>

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"

namespace tesmar::core::canonical {

std::string message(const CanonicalError& e) {
  switch (e.kind) {
    case CanonicalError::Kind::UnsupportedAtomValue: return "unsupported atom value type '" + e.detail + "'";
    case CanonicalError::Kind::ExportSerialization:
      return "canonical mapper export could not be serialized: " + e.detail;
  }
  return e.detail;
}

bool operator==(const CanonicalValue& a, const CanonicalValue& b) {
  if (a.kind() != b.kind()) return false;
  using K = CanonicalValue::Kind;
  switch (a.kind()) {
    case K::Null: return true;
    case K::Bool: return a.as_bool() == b.as_bool();
    case K::Integer: return a.as_integer() == b.as_integer();
    case K::Float: return a.as_float() == b.as_float();
    case K::String: return a.as_string() == b.as_string();
    case K::Array: return a.as_array() == b.as_array();
    case K::Object: return a.as_object() == b.as_object();
  }
  return false;
}

void CanonicalValue::write_json(json::Writer& w) const {
  // Explicit stack: values built from scripts may nest deeper than the native stack allows.
  struct Item {
    const CanonicalValue* v;
    std::size_t index = 0;
    Object::const_iterator it{};
  };
  std::vector<Item> work;
  auto open = [&](const CanonicalValue& v) {
    switch (v.kind()) {
      case Kind::Null: w.null(); break;
      case Kind::Bool: w.boolean(v.as_bool()); break;
      case Kind::Integer: w.integer(v.as_integer()); break;
      case Kind::Float: w.number(v.as_float()); break;
      case Kind::String: w.string(v.as_string()); break;
      case Kind::Array:
        w.begin_array();
        work.push_back({&v, 0, {}});
        break;
      case Kind::Object:
        w.begin_object();
        work.push_back({&v, 0, v.as_object().begin()});
        break;
    }
  };
  open(*this);
  while (!work.empty()) {
    Item& top = work.back();
    if (top.v->kind() == Kind::Array) {
      const Array& a = top.v->as_array();
      if (top.index == a.size()) {
        work.pop_back();
        w.end_array();
        continue;
      }
      const CanonicalValue& child = a[top.index++];
      open(child);
    } else {
      const Object& o = top.v->as_object();
      if (top.it == o.end()) {
        work.pop_back();
        w.end_object();
        continue;
      }
      auto it = top.it++;
      w.key(it->first);
      open(it->second);
    }
  }
}

std::string CanonicalValue::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value CanonicalValue::to_json_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<CanonicalValue, json::Error> CanonicalValue::from_json(std::string_view text) {
  auto v = json::parse(text, json::ReadOptions{json::DuplicateKeys::LaterWins});
  if (!v) return std::unexpected(v.error());
  return from_json_value(*v);
}

CanonicalValue CanonicalValue::from_json_value(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return CanonicalValue();
    case json::Kind::Bool: return CanonicalValue(v.as_bool());
    case json::Kind::Int:
    case json::Kind::UInt:
      if (auto i = v.as_i64()) return CanonicalValue(*i);
      return CanonicalValue(*v.as_f64());
    case json::Kind::Float: return CanonicalValue(v.as_float());
    case json::Kind::String: return CanonicalValue(v.as_string());
    case json::Kind::Array: {
      Array out;
      out.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) out.push_back(from_json_value(e));
      return CanonicalValue(std::move(out));
    }
    case json::Kind::Object: {
      Object out;
      for (const auto& [k, e] : v.as_object()) out.emplace(k, from_json_value(e));
      return CanonicalValue(std::move(out));
    }
  }
  return CanonicalValue();
}

std::string canonical_text(const CanonicalValue& v) { return v.to_json(json::Layout::Compact); }

std::string canonical_digest(const CanonicalValue& v) { return digest::sha256_digest(canonical_text(v)); }

std::expected<CanonicalValue, CanonicalError> canonicalize_json_value(const json::Value& v) {
  auto unsupported = [](const char* what) {
    return std::unexpected(CanonicalError{CanonicalError::Kind::UnsupportedAtomValue, what});
  };
  switch (v.kind()) {
    case json::Kind::Null: return CanonicalValue();
    case json::Kind::Bool: return CanonicalValue(v.as_bool());
    case json::Kind::Int: return CanonicalValue(*v.as_i64());
    case json::Kind::UInt:
      if (auto i = v.as_i64()) return CanonicalValue(*i);
      return unsupported("u64 larger than i64");
    case json::Kind::Float:
      if (!std::isfinite(v.as_float())) return unsupported("non-finite float");
      return CanonicalValue(v.as_float());
    case json::Kind::String: return CanonicalValue(v.as_string());
    case json::Kind::Array: {
      CanonicalValue::Array out;
      out.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) {
        auto c = canonicalize_json_value(e);
        if (!c) return std::unexpected(c.error());
        out.push_back(std::move(*c));
      }
      return CanonicalValue(std::move(out));
    }
    case json::Kind::Object: {
      CanonicalValue::Object out;
      for (const auto& [k, e] : v.as_object()) {
        auto c = canonicalize_json_value(e);
        if (!c) return std::unexpected(c.error());
        out.insert_or_assign(k, std::move(*c));
      }
      return CanonicalValue(std::move(out));
    }
  }
  return CanonicalValue();
}

}  // namespace tesmar::core::canonical
