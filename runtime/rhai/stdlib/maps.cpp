// Standard library: object maps (keys kept in byte order).
#include <cmath>

#include "rhai/stdlib/register.hpp"

namespace tesmar::rhai::stdlib {

namespace {

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool write_json(CallContext& ctx, std::string& out, const Value& v, int depth) {
  if (depth > 128) return ctx.fail(ErrorKind::DataTooLarge, "Nesting of JSON value");
  const Value& x = v.deref();
  switch (x.type()) {
    case Type::Unit:
      out += "null";
      return true;
    case Type::Bool:
      out += x.as_bool() ? "true" : "false";
      return true;
    case Type::Int:
      out += std::to_string(x.as_int());
      return true;
    case Type::Float:
      if (!std::isfinite(x.as_float()))
        out += "null";
      else
        out += float_text(x.as_float());
      return true;
    case Type::Char: {
      std::string s;
      append_utf8(s, x.as_char());
      json_string(out, s);
      return true;
    }
    case Type::String:
      json_string(out, x.str());
      return true;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : x.arr()) {
        if (!first) out += ',';
        first = false;
        if (!write_json(ctx, out, e, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case Type::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : x.map()) {
        if (!first) out += ',';
        first = false;
        json_string(out, k);
        out += ':';
        if (!write_json(ctx, out, e, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
    default:
      json_string(out, to_display(x));
      return true;
  }
}

bool map_filter(CallContext& ctx, Value** a, Value& out, int mode) {
  // mode 0: filter (new map), 1: retain (in place, returns removed), 2: drain (in place, returns removed)
  Map src = a[0]->map();
  Map kept, removed;
  for (auto& [k, v] : src) {
    Value res;
    if (!call_callback2(ctx, *a[1], Value::string(k), v, res)) return false;
    bool r;
    if (!truthy(ctx, res, r)) return false;
    bool keep = mode == 2 ? !r : r;
    (keep ? kept : removed).emplace(k, v);
  }
  if (mode == 0) {
    out = Value::make_map(std::move(kept));
  } else {
    a[0]->map_mut() = std::move(kept);
    out = Value::make_map(std::move(removed));
  }
  return true;
}

}  // namespace

void register_maps(FnTable& t) {
  Registrar r{t, package::kBasicMap};
  r.fn(
      "len", {M}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->map().size()));
        return true;
      });
  r.fn(
      "get$len", {M}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->map().size()));
        return true;
      });
  r.fn(
      "is_empty", {M}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->map().empty());
        return true;
      });
  r.fn(
      "contains", {M, S}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->map().count(a[1]->str()) != 0);
        return true;
      });
  r.fn(
      "get", {M, S}, RHAI_FN {
        (void)ctx;
        auto it = a[0]->map().find(a[1]->str());
        out = it == a[0]->map().end() ? Value() : it->second;
        return true;
      });
  r.method(
      "set", {M, S, X}, RHAI_FN {
        auto& m = a[0]->map_mut();
        auto it = m.find(a[1]->str());
        if (it == m.end()) {
          if (ctx.limits().max_map_size && m.size() + 1 > ctx.limits().max_map_size)
            return ctx.fail(ErrorKind::DataTooLarge, "Size of object map");
          m.emplace(a[1]->str(), *a[2]);
        } else {
          it->second = *a[2];
        }
        out = Value();
        return true;
      });
  r.method(
      "remove", {M, S}, RHAI_FN {
        (void)ctx;
        auto& m = a[0]->map_mut();
        auto it = m.find(a[1]->str());
        if (it == m.end()) {
          out = Value();
        } else {
          out = std::move(it->second);
          m.erase(it);
        }
        return true;
      });
  r.method(
      "clear", {M}, RHAI_FN {
        (void)ctx;
        a[0]->map_mut().clear();
        out = Value();
        return true;
      });
  r.fn(
      "keys", {M}, RHAI_FN {
        (void)ctx;
        Array k;
        for (const auto& [key, v] : a[0]->map()) k.push_back(Value::string(key));
        out = Value::array(std::move(k));
        return true;
      });
  r.fn(
      "values", {M}, RHAI_FN {
        (void)ctx;
        Array k;
        for (const auto& [key, v] : a[0]->map()) k.push_back(v);
        out = Value::array(std::move(k));
        return true;
      });
  r.method(
      "mixin", {M, M}, RHAI_FN {
        (void)ctx;
        Value add = *a[1];
        auto& m = a[0]->map_mut();
        for (const auto& [k, v] : add.map()) m.insert_or_assign(k, v);
        out = Value();
        return true;
      });
  r.method(
      "fill_with", {M, M}, RHAI_FN {
        (void)ctx;
        Value add = *a[1];
        auto& m = a[0]->map_mut();
        for (const auto& [k, v] : add.map()) m.emplace(k, v);
        out = Value();
        return true;
      });
  r.fn(
      "filter", {M, P}, RHAI_FN { return map_filter(ctx, a, out, 0); });
  r.method(
      "retain", {M, P}, RHAI_FN { return map_filter(ctx, a, out, 1); });
  r.method(
      "drain", {M, P}, RHAI_FN { return map_filter(ctx, a, out, 2); });
  r.fn(
      "to_json", {M}, RHAI_FN {
        std::string s;
        if (!write_json(ctx, s, *a[0], 0)) return false;
        out = Value::string(std::move(s));
        return true;
      });
}

}  // namespace tesmar::rhai::stdlib
