#include "rhai/value/value.hpp"

#include <charconv>
#include <cmath>

namespace tesmar::rhai {

Value Value::string(std::string s) {
  Value v;
  v.t_ = Type::String;
  v.u_.p = new StrObj(std::move(s));
  return v;
}
Value Value::array(Array a) {
  Value v;
  v.t_ = Type::Array;
  v.u_.p = new ArrObj(std::move(a));
  return v;
}
Value Value::make_map(Map m) {
  Value v;
  v.t_ = Type::Map;
  v.u_.p = new MapObj(std::move(m));
  return v;
}
Value Value::fn_ptr(std::string name, Array curry, Array captures) {
  Value v;
  v.t_ = Type::FnPtr;
  v.u_.p = new FnObj(FnData{std::move(name), std::move(curry), std::move(captures)});
  return v;
}
Value Value::range(std::int64_t start, std::int64_t end, bool inclusive, std::int64_t step) {
  Value v;
  v.t_ = Type::Range;
  v.u_.p = new RangeObj(RangeData{start, end, inclusive, step});
  return v;
}
Value Value::shared(Value inner) {
  Value v;
  v.t_ = Type::Shared;
  v.u_.p = new SharedObj(std::move(inner));
  return v;
}

const std::string& Value::str() const { return static_cast<const StrObj*>(u_.p)->s; }
const Array& Value::arr() const { return static_cast<const ArrObj*>(u_.p)->v; }
const Map& Value::map() const { return static_cast<const MapObj*>(u_.p)->m; }
const Value::FnData& Value::fn() const { return static_cast<const FnObj*>(u_.p)->d; }
const Value::RangeData& Value::range() const { return static_cast<const RangeObj*>(u_.p)->r; }
Value& Value::shared_inner() const { return static_cast<SharedObj*>(u_.p)->v; }

std::string& Value::str_mut() {
  auto* o = static_cast<StrObj*>(u_.p);
  if (o->rc > 1) {
    auto* n = new StrObj(o->s);
    --o->rc;
    u_.p = n;
    return n->s;
  }
  return o->s;
}
Array& Value::arr_mut() {
  auto* o = static_cast<ArrObj*>(u_.p);
  if (o->rc > 1) {
    auto* n = new ArrObj(o->v);
    --o->rc;
    u_.p = n;
    return n->v;
  }
  return o->v;
}
Map& Value::map_mut() {
  auto* o = static_cast<MapObj*>(u_.p);
  if (o->rc > 1) {
    auto* n = new MapObj(o->m);
    --o->rc;
    u_.p = n;
    return n->m;
  }
  return o->m;
}

namespace {

// Objects whose count reached zero. Deleting one object may release its children;
// they are queued here instead of being deleted recursively, so that a deeply nested
// array is freed in a loop.
thread_local std::vector<HeapObj*>* g_pending = nullptr;

void delete_one(HeapObj* p) {
  switch (p->type) {
    case Type::String:
      delete static_cast<StrObj*>(p);
      break;
    case Type::Array:
      delete static_cast<ArrObj*>(p);
      break;
    case Type::Map:
      delete static_cast<MapObj*>(p);
      break;
    case Type::FnPtr:
      delete static_cast<FnObj*>(p);
      break;
    case Type::Range:
      delete static_cast<RangeObj*>(p);
      break;
    case Type::Custom:
      delete static_cast<CustomObj*>(p);
      break;
    case Type::Shared:
      delete static_cast<SharedObj*>(p);
      break;
    default:
      break;
  }
}

}  // namespace

void Value::release() noexcept {
  HeapObj* p = u_.p;
  if (--p->rc != 0) return;
  if (p->type == Type::String || p->type == Type::Range) {
    delete_one(p);
    return;
  }
  if (g_pending != nullptr) {
    g_pending->push_back(p);
    return;
  }
  std::vector<HeapObj*> pending;
  g_pending = &pending;
  delete_one(p);
  while (!pending.empty()) {
    HeapObj* q = pending.back();
    pending.pop_back();
    delete_one(q);
  }
  g_pending = nullptr;
}

std::string_view Value::type_name() const {
  switch (t_) {
    case Type::Unit:
      return "()";
    case Type::Bool:
      return "bool";
    case Type::Int:
      return "i64";
    case Type::Float:
      return "f64";
    case Type::Char:
      return "char";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Map:
      return "map";
    case Type::FnPtr:
      return "Fn";
    case Type::Range:
      return range().inclusive ? "range=" : "range";
    case Type::Custom:
      return custom().type_name();
    case Type::Shared:
      return shared_inner().type_name();
  }
  return "?";
}

std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[64];
  double a = std::fabs(f);
  if (a >= 1e15 || a < 1e-5) {
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1.5e+20" -> "1.5e20", "1e-07" -> "1e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    std::size_t i = 0;
    if (i < exp.size() && (exp[i] == '+' || exp[i] == '-')) neg = exp[i++] == '-';
    while (i + 1 < exp.size() && exp[i] == '0') ++i;
    return mant + "e" + (neg ? "-" : "") + exp.substr(i);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

namespace {

constexpr int kMaxTextDepth = 64;

void debug_string(std::string& out, std::string_view s, char quote) {
  out += quote;
  for (unsigned char ch : s) {
    switch (ch) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (ch == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (ch >= 16) out += hex[ch >> 4];
          out += hex[ch & 15];
          out += '}';
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += quote;
}

void write_value(std::string& out, const Value& v, bool debug, int depth) {
  const Value& x = v.deref();
  switch (x.type()) {
    case Type::Unit:
      out += debug ? "()" : "";
      return;
    case Type::Bool:
      out += x.as_bool() ? "true" : "false";
      return;
    case Type::Int:
      out += std::to_string(x.as_int());
      return;
    case Type::Float:
      out += float_text(x.as_float());
      return;
    case Type::Char:
      if (debug) {
        std::string s;
        append_utf8(s, x.as_char());
        debug_string(out, s, '\'');
      } else {
        append_utf8(out, x.as_char());
      }
      return;
    case Type::String:
      if (debug)
        debug_string(out, x.str(), '"');
      else
        out += x.str();
      return;
    case Type::Array: {
      if (depth >= kMaxTextDepth) {
        out += "[...]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : x.arr()) {
        if (!first) out += ", ";
        first = false;
        write_value(out, e, true, depth + 1);
      }
      out += ']';
      return;
    }
    case Type::Map: {
      if (depth >= kMaxTextDepth) {
        out += "#{...}";
        return;
      }
      out += "#{";
      bool first = true;
      for (const auto& [k, e] : x.map()) {
        if (!first) out += ", ";
        first = false;
        debug_string(out, k, '"');
        out += ": ";
        write_value(out, e, true, depth + 1);
      }
      out += '}';
      return;
    }
    case Type::FnPtr: {
      out += "Fn(";
      out += x.fn().name;
      out += ')';
      return;
    }
    case Type::Range: {
      const auto& r = x.range();
      out += std::to_string(r.start);
      out += r.inclusive ? "..=" : "..";
      out += std::to_string(r.end);
      return;
    }
    case Type::Custom:
      out += x.custom().debug_text();
      return;
    case Type::Shared:
      return;
  }
}

bool equal_at(const Value& av, const Value& bv, int depth) {
  const Value& a = av.deref();
  const Value& b = bv.deref();
  if (a.type() != b.type()) {
    if (a.is_int() && b.is_float()) return static_cast<double>(a.as_int()) == b.as_float();
    if (a.is_float() && b.is_int()) return a.as_float() == static_cast<double>(b.as_int());
    return false;
  }
  switch (a.type()) {
    case Type::Unit:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Int:
      return a.as_int() == b.as_int();
    case Type::Float:
      return a.as_float() == b.as_float();
    case Type::Char:
      return a.as_char() == b.as_char();
    case Type::String:
      return a.str() == b.str();
    case Type::Array: {
      if (depth >= 256) return false;
      const auto& x = a.arr();
      const auto& y = b.arr();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!equal_at(x[i], y[i], depth + 1)) return false;
      return true;
    }
    case Type::Map: {
      if (depth >= 256) return false;
      const auto& x = a.map();
      const auto& y = b.map();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !equal_at(i->second, j->second, depth + 1)) return false;
      return true;
    }
    case Type::FnPtr:
      return a.fn().name == b.fn().name && a.fn().curry.empty() && b.fn().curry.empty();
    case Type::Range: {
      const auto& x = a.range();
      const auto& y = b.range();
      return x.start == y.start && x.end == y.end && x.inclusive == y.inclusive && x.step == y.step;
    }
    case Type::Custom:
      return &a.custom() == &b.custom();
    case Type::Shared:
      return false;
  }
  return false;
}

}  // namespace

std::string to_display(const Value& v) {
  std::string out;
  write_value(out, v, false, 0);
  return out;
}

std::string to_debug(const Value& v) {
  std::string out;
  write_value(out, v, true, 0);
  return out;
}

bool values_equal(const Value& a, const Value& b) { return equal_at(a, b, 0); }

}  // namespace tesmar::rhai
