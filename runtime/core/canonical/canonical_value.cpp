#include "core/canonical/canonical_value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "core/json/tree_equal.hpp"

namespace tesmar::core::canonical {

std::string message(const CanonicalError& e) {
  switch (e.kind) {
    case CanonicalError::Kind::UnsupportedAtomValue:
      return "unsupported atom value type '" + e.detail + "'";
    case CanonicalError::Kind::ExportSerialization:
      return "canonical mapper export could not be serialized: " + e.detail;
  }
  return e.detail;
}

CanonicalValue::CanonicalValue(const CanonicalValue& other) {
  if (other.kind() != Kind::Array && other.kind() != Kind::Object) {
    v_ = other.v_;
    return;
  }
  // Shape each container first, then fill its slots; slots never move once created.
  std::vector<std::pair<const CanonicalValue*, CanonicalValue*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    if (src->kind() == Kind::Array) {
      const Array& from = src->as_array();
      dst->v_ = Array(from.size());
      Array& to = dst->as_array();
      for (std::size_t i = from.size(); i-- > 0;) work.emplace_back(&from[i], &to[i]);
    } else if (src->kind() == Kind::Object) {
      dst->v_ = Object{};
      Object& to = dst->as_object();
      for (const auto& [k, child] : src->as_object())
        work.emplace_back(&child, &to.emplace_hint(to.end(), k, CanonicalValue())->second);
    } else {
      dst->v_ = src->v_;
    }
  }
}

CanonicalValue::CanonicalValue(CanonicalValue&& other) noexcept : v_(std::move(other.v_)) {}

CanonicalValue& CanonicalValue::operator=(CanonicalValue&& other) noexcept {
  // Take the content out first: `other` may live inside the tree this assignment destroys
  // (v = std::move(v.as_array()[0])).
  Storage taken(std::move(other.v_));
  v_ = std::move(taken);
  return *this;
}

CanonicalValue& CanonicalValue::operator=(const CanonicalValue& other) {
  if (this != &other) *this = CanonicalValue(other);
  return *this;
}

namespace {
bool is_nonempty_container(const CanonicalValue& v) {
  return (v.kind() == CanonicalValue::Kind::Array && !v.as_array().empty()) ||
         (v.kind() == CanonicalValue::Kind::Object && !v.as_object().empty());
}
// Moves the non-empty container children of `v` into `out`.
void take_nested(CanonicalValue& v, std::vector<CanonicalValue>& out) {
  if (v.kind() == CanonicalValue::Kind::Array) {
    for (CanonicalValue& child : v.as_array())
      if (is_nonempty_container(child)) out.push_back(std::move(child));
  } else if (v.kind() == CanonicalValue::Kind::Object) {
    for (auto& [k, child] : v.as_object())
      if (is_nonempty_container(child)) out.push_back(std::move(child));
  }
}
}  // namespace

CanonicalValue::~CanonicalValue() {
  if (kind() != Kind::Array && kind() != Kind::Object) return;
  std::vector<CanonicalValue> pending;
  take_nested(*this, pending);
  while (!pending.empty()) {
    CanonicalValue v = std::move(pending.back());
    pending.pop_back();
    take_nested(v, pending);
  }
}

bool operator==(const CanonicalValue& a, const CanonicalValue& b) {
  using K = CanonicalValue::Kind;
  return json::detail::tree_equal<K::Array, K::Object>(a, b, [](const CanonicalValue& x, const CanonicalValue& y) {
    switch (x.kind()) {
      case K::Bool:
        return x.as_bool() == y.as_bool();
      case K::Integer:
        return x.as_integer() == y.as_integer();
      case K::Float:
        return x.as_float() == y.as_float();
      case K::String:
        return x.as_string() == y.as_string();
      default:
        return true;
    }
  });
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
      case Kind::Null:
        w.null();
        break;
      case Kind::Bool:
        w.boolean(v.as_bool());
        break;
      case Kind::Integer:
        w.integer(v.as_integer());
        break;
      case Kind::Float:
        w.number(v.as_float());
        break;
      case Kind::String:
        w.string(v.as_string());
        break;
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

namespace {

// Converts a value tree depth-first in document order, so that the first failing element is the
// one reported. `leaf` converts a scalar or fails.
template <class Leaf>
std::expected<CanonicalValue, CanonicalError> convert_tree(const json::Value& root, Leaf leaf) {
  CanonicalValue out;
  std::vector<std::pair<const json::Value*, CanonicalValue*>> work{{&root, &out}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    if (src->is_array()) {
      const json::Array& from = src->as_array();
      *dst = CanonicalValue(CanonicalValue::Array(from.size()));
      CanonicalValue::Array& to = dst->as_array();
      for (std::size_t i = from.size(); i-- > 0;) work.emplace_back(&from[i], &to[i]);
    } else if (src->is_object()) {
      *dst = CanonicalValue(CanonicalValue::Object{});
      CanonicalValue::Object& to = dst->as_object();
      std::size_t first = work.size();
      for (const auto& [k, child] : src->as_object())
        work.emplace_back(&child, &to.emplace_hint(to.end(), k, CanonicalValue())->second);
      std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
    } else {
      auto c = leaf(*src);
      if (!c) return std::unexpected(c.error());
      *dst = std::move(*c);
    }
  }
  return out;
}

}  // namespace

CanonicalValue CanonicalValue::from_json_value(const json::Value& v) {
  auto leaf = [](const json::Value& s) -> std::expected<CanonicalValue, CanonicalError> {
    switch (s.kind()) {
      case json::Kind::Bool:
        return CanonicalValue(s.as_bool());
      case json::Kind::Int:
      case json::Kind::UInt:
        if (auto i = s.as_i64()) return CanonicalValue(*i);
        return CanonicalValue(*s.as_f64());
      case json::Kind::Float:
        return CanonicalValue(s.as_float());
      case json::Kind::String:
        return CanonicalValue(s.as_string());
      default:
        return CanonicalValue();
    }
  };
  return *convert_tree(v, leaf);
}

std::string canonical_text(const CanonicalValue& v) { return v.to_json(json::Layout::Compact); }

std::string canonical_digest(const CanonicalValue& v) { return digest::sha256_digest(canonical_text(v)); }

std::expected<CanonicalValue, CanonicalError> canonicalize_json_value(const json::Value& v) {
  auto leaf = [](const json::Value& s) -> std::expected<CanonicalValue, CanonicalError> {
    auto unsupported = [](const char* what) {
      return std::unexpected(CanonicalError{CanonicalError::Kind::UnsupportedAtomValue, what});
    };
    switch (s.kind()) {
      case json::Kind::Bool:
        return CanonicalValue(s.as_bool());
      case json::Kind::Int:
      case json::Kind::UInt:
        if (auto i = s.as_i64()) return CanonicalValue(*i);
        return unsupported("u64 larger than i64");
      case json::Kind::Float:
        if (!std::isfinite(s.as_float())) return unsupported("non-finite float");
        return CanonicalValue(s.as_float());
      case json::Kind::String:
        return CanonicalValue(s.as_string());
      default:
        return CanonicalValue();
    }
  };
  return convert_tree(v, leaf);
}

}  // namespace tesmar::core::canonical
