#include "core/json/writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tesmar::core::json {

void append_float_text(std::string& out, double d) {
  if (std::isnan(d) || std::isinf(d)) {
    out += "null";
    return;
  }
  if (d == 0.0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2325e+02".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t epos = sci.find('e');
  std::string_view mantissa = sci.substr(0, epos);
  std::string_view exp_text = sci.substr(epos + 1);
  int exponent = 0;
  bool exp_negative = false;
  if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-')) {
    exp_negative = exp_text.front() == '-';
    exp_text.remove_prefix(1);
  }
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  if (negative) out += '-';
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

std::string float_text(double d) {
  std::string out;
  append_float_text(out, d);
  return out;
}

namespace {

// The position of the first byte at or after `i` that needs an escape, or `s.size()`. Eight bytes
// are tested at once: a control byte, a quote or a backslash sets the high bit of its lane.
std::size_t next_escape(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, s.data() + i, 8);
    const std::uint64_t control = (x - kOnes * 0x20) & ~x;
    const std::uint64_t q = x ^ (kOnes * '"');
    const std::uint64_t b = x ^ (kOnes * '\\');
    const std::uint64_t special = (control | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
    if (special != 0) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    auto c = static_cast<unsigned char>(s[i]);
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

std::string write(const Value& v, Layout layout) {
  Writer w(layout);
  w.value(v);
  return w.take_text();
}
std::string write_compact(const Value& v) { return write(v, Layout::Compact); }
std::string write_pretty(const Value& v) { return write(v, Layout::Pretty); }

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (tree_ || stack_.empty()) return;
  Frame& top = stack_.back();
  if (top.object) return;  // key() wrote the separator
  if (!top.empty) out_ += ',';
  if (layout_ == Layout::Pretty) newline_indent(stack_.size());
  top.empty = false;
}

void Writer::key(std::string_view k) {
  assert(!stack_.empty() && stack_.back().object && "key() outside an object");
  Frame& top = stack_.back();
  if (tree_) {
    top.key.assign(k);
    return;
  }
  if (!top.empty) out_ += ',';
  if (layout_ == Layout::Pretty) newline_indent(stack_.size());
  top.empty = false;
  append_quoted(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
}

void Writer::place(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Frame& top = stack_.back();
  if (top.object)
    top.container.as_object().insert_or_assign(std::move(top.key), std::move(v));
  else
    top.container.as_array().push_back(std::move(v));
}

void Writer::put_scalar(Value v, std::string_view text) {
  if (tree_) {
    place(std::move(v));
    return;
  }
  before_value();
  out_ += text;
}

void Writer::begin_object() {
  before_value();
  if (!tree_) out_ += '{';
  Frame f;
  f.object = true;
  if (tree_) f.container = Object{};
  stack_.push_back(std::move(f));
}

void Writer::begin_array() {
  before_value();
  if (!tree_) out_ += '[';
  Frame f;
  f.object = false;
  if (tree_) f.container = Array{};
  stack_.push_back(std::move(f));
}

void Writer::end_object() {
  assert(!stack_.empty() && stack_.back().object && "end_object() without begin_object()");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  if (tree_) {
    place(std::move(f.container));
    return;
  }
  if (!f.empty && layout_ == Layout::Pretty) newline_indent(stack_.size());
  out_ += '}';
}

void Writer::end_array() {
  assert(!stack_.empty() && !stack_.back().object && "end_array() without begin_array()");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  if (tree_) {
    place(std::move(f.container));
    return;
  }
  if (!f.empty && layout_ == Layout::Pretty) newline_indent(stack_.size());
  out_ += ']';
}

void Writer::null() { put_scalar(Value(), "null"); }
void Writer::boolean(bool b) { put_scalar(Value(b), b ? "true" : "false"); }
void Writer::integer(std::int64_t i) {
  if (tree_) {
    place(Value(i));
    return;
  }
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
  if (tree_) {
    place(Value(u));
    return;
  }
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}
void Writer::number(double d) {
  if (tree_) {
    place(Value(d));
    return;
  }
  before_value();
  append_float_text(out_, d);
}
void Writer::string(std::string_view s) {
  if (tree_) {
    place(Value(s));
    return;
  }
  before_value();
  append_quoted(out_, s);
}

void Writer::value(const Value& root) {
  if (tree_) {
    place(root);
    return;
  }
  // Explicit stack: a value tree may be deeper than the native stack allows.
  struct Item {
    const Value* v;
    std::size_t index = 0;
    Object::const_iterator it{};
  };
  std::vector<Item> work;
  auto open = [&](const Value& v) {
    switch (v.kind()) {
      case Kind::Null:
        null();
        break;
      case Kind::Bool:
        boolean(v.as_bool());
        break;
      case Kind::Int:
        integer(*v.as_i64());
        break;
      case Kind::UInt:
        unsigned_integer(*v.as_u64());
        break;
      case Kind::Float:
        number(v.as_float());
        break;
      case Kind::String:
        string(v.as_string());
        break;
      case Kind::Array:
        begin_array();
        work.push_back({&v, 0, {}});
        break;
      case Kind::Object:
        begin_object();
        work.push_back({&v, 0, v.as_object().begin()});
        break;
    }
  };
  open(root);
  while (!work.empty()) {
    Item& top = work.back();
    if (top.v->is_array()) {
      const Array& a = top.v->as_array();
      if (top.index == a.size()) {
        work.pop_back();
        end_array();
        continue;
      }
      const Value& child = a[top.index++];
      open(child);
    } else {
      const Object& o = top.v->as_object();
      if (top.it == o.end()) {
        work.pop_back();
        end_object();
        continue;
      }
      auto it = top.it++;
      key(it->first);
      open(it->second);
    }
  }
}

}  // namespace tesmar::core::json
