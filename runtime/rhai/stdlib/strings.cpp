// Standard library: basic and extended string functions. Strings are indexed by character.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "rhai/eval/text.hpp"
#include "rhai/stdlib/register.hpp"
#include "rhai/value/number.hpp"

namespace tesmar::rhai::stdlib {

namespace {

std::string chr(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

bool is_ws(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trimmed(std::string_view s, bool start, bool end) {
  std::size_t b = 0, e = s.size();
  if (start) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < s.size()) {
      std::size_t before = pos;
      text::next_char(s, pos, c);
      if (!is_ws(c)) {
        b = before;
        break;
      }
      b = pos;
    }
  }
  if (end) {
    // Walk forward remembering the end of the last non-blank character.
    std::size_t pos = b, last = b;
    char32_t c = 0;
    while (text::next_char(s, pos, c))
      if (!is_ws(c)) last = pos;
    e = last;
  }
  return std::string(s.substr(b, e - b));
}

// Clamps a (start, len) character window the way scripts expect: negative start counts
// from the end, a window past the end is cut.
void window(std::int64_t start, std::int64_t len, std::size_t count, std::size_t& s, std::size_t& n) {
  auto c = static_cast<std::int64_t>(count);
  if (start < 0) start = std::max<std::int64_t>(0, start + c);
  if (start >= c || len <= 0) {
    s = count;
    n = 0;
    return;
  }
  if (len > c - start) len = c - start;
  s = static_cast<std::size_t>(start);
  n = static_cast<std::size_t>(len);
}

void range_window(const Value::RangeData& r, std::size_t count, std::size_t& s, std::size_t& n) {
  // Wide arithmetic: a range may span the whole integer domain.
  __int128 len = static_cast<__int128>(r.end) + (r.inclusive ? 1 : 0) - r.start;
  if (len > INT64_MAX) len = INT64_MAX;
  if (len < 0) len = 0;
  window(r.start, static_cast<std::int64_t>(len), count, s, n);
}

std::int64_t find_chars(std::string_view hay, std::string_view needle, std::int64_t start_chars) {
  std::size_t count = text::char_count(hay);
  if (start_chars < 0) start_chars = std::max<std::int64_t>(0, start_chars + static_cast<std::int64_t>(count));
  if (static_cast<std::size_t>(start_chars) > count) return -1;
  std::size_t from = text::byte_offset(hay, static_cast<std::size_t>(start_chars));
  auto at = hay.find(needle, from);
  if (at == std::string_view::npos) return -1;
  return static_cast<std::int64_t>(text::char_count(hay.substr(0, at)));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

Array split_by(std::string_view s, std::string_view sep, std::int64_t max_parts) {
  Array parts;
  if (sep.empty()) {
    std::size_t pos = 0;
    char32_t c = 0;
    parts.push_back(Value::string(""));
    while (text::next_char(s, pos, c)) parts.push_back(Value::string(chr(c)));
    parts.push_back(Value::string(""));
    return parts;
  }
  std::size_t pos = 0;
  while (true) {
    if (max_parts > 0 && static_cast<std::int64_t>(parts.size()) == max_parts - 1) break;
    auto at = s.find(sep, pos);
    if (at == std::string_view::npos) break;
    parts.push_back(Value::string(std::string(s.substr(pos, at - pos))));
    pos = at + sep.size();
  }
  parts.push_back(Value::string(std::string(s.substr(pos))));
  return parts;
}

bool parse_int_text(CallContext& ctx, std::string_view s, int radix, Value& out) {
  std::string_view t = s;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  bool neg = false;
  std::string_view d = t;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
    neg = d.front() == '-';
    d.remove_prefix(1);
  }
  std::uint64_t u = 0;
  auto r = std::from_chars(d.data(), d.data() + d.size(), u, radix);
  bool ok = !d.empty() && r.ec == std::errc() && r.ptr == d.data() + d.size();
  if (ok) {
    if (!neg && u > static_cast<std::uint64_t>(INT64_MAX)) ok = false;
    if (neg && u > static_cast<std::uint64_t>(INT64_MAX) + 1) ok = false;
  }
  if (!ok) return ctx.fail(ErrorKind::Arithmetic, "Error parsing integer number '" + std::string(s) + "'");
  out = Value::integer(neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u));
  return true;
}

}  // namespace

void register_strings(FnTable& t) {
  using namespace package;
  Registrar bs{t, kBasicString};
  bs.fn(
      "len", {S}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(text::char_count(a[0]->str())));
        return true;
      });
  bs.fn(
      "get$len", {S}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(text::char_count(a[0]->str())));
        return true;
      });
  bs.fn(
      "is_empty", {S}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->str().empty());
        return true;
      });
  bs.fn(
      "get$is_empty", {S}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->str().empty());
        return true;
      });
  bs.fn(
      "bytes", {S}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->str().size()));
        return true;
      });
  bs.fn(
      "get$bytes", {S}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->str().size()));
        return true;
      });
  bs.fn(
      "to_string", {S}, RHAI_FN {
        (void)ctx;
        out = *a[0];
        return true;
      });
  bs.fn(
      "parse_int", {S}, RHAI_FN { return parse_int_text(ctx, a[0]->str(), 10, out); });
  bs.fn(
      "parse_int", {S, I}, RHAI_FN {
        auto r = a[1]->as_int();
        if (r < 2 || r > 36) return ctx.fail(ErrorKind::Arithmetic, "Invalid radix: " + std::to_string(r));
        return parse_int_text(ctx, a[0]->str(), static_cast<int>(r), out);
      });
  bs.fn(
      "parse_float", {S}, RHAI_FN {
        std::string s = trimmed(a[0]->str(), true, true);
        double f = 0;
        std::string_view t = s;
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        // Only decimal forms (and the words inf and nan): no hexadecimal floats.
        bool plain = t.find_first_of("xXpP") == std::string_view::npos || t == "inf" || t == "-inf";
        if (t.empty() || !plain || !parse_double(t, f))
          return ctx.fail(ErrorKind::Arithmetic, "Error parsing floating-point number '" + a[0]->str() + "'");
        out = Value::floating(f);
        return true;
      });
  bs.fn(
      "to_chars", {S}, RHAI_FN {
        (void)ctx;
        Array r;
        std::size_t pos = 0;
        char32_t c = 0;
        while (text::next_char(a[0]->str(), pos, c)) r.push_back(Value::character(c));
        out = Value::array(std::move(r));
        return true;
      });
  bs.fn(
      "chars", {S}, RHAI_FN {
        (void)ctx;
        Array r;
        std::size_t pos = 0;
        char32_t c = 0;
        while (text::next_char(a[0]->str(), pos, c)) r.push_back(Value::character(c));
        out = Value::array(std::move(r));
        return true;
      });
  bs.fn(
      "to_string", {C}, RHAI_FN {
        (void)ctx;
        out = Value::string(chr(a[0]->as_char()));
        return true;
      });
  bs.fn(
      "to_upper", {C}, RHAI_FN {
        (void)ctx;
        char32_t c = a[0]->as_char();
        out = Value::character(c >= 'a' && c <= 'z' ? c - 32 : c);
        return true;
      });
  bs.fn(
      "to_lower", {C}, RHAI_FN {
        (void)ctx;
        char32_t c = a[0]->as_char();
        out = Value::character(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return true;
      });

  Registrar ms{t, kMoreString};
  ms.fn(
      "to_upper", {S}, RHAI_FN {
        (void)ctx;
        std::string s = a[0]->str();
        for (auto& ch : s)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        out = Value::string(std::move(s));
        return true;
      });
  ms.fn(
      "to_lower", {S}, RHAI_FN {
        (void)ctx;
        std::string s = a[0]->str();
        for (auto& ch : s)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        out = Value::string(std::move(s));
        return true;
      });
  ms.method(
      "make_upper", {S}, RHAI_FN {
        (void)ctx;
        for (auto& ch : a[0]->str_mut())
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        out = Value();
        return true;
      });
  ms.method(
      "make_lower", {S}, RHAI_FN {
        (void)ctx;
        for (auto& ch : a[0]->str_mut())
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        out = Value();
        return true;
      });
  ms.method(
      "trim", {S}, RHAI_FN {
        (void)ctx;
        std::string r = trimmed(a[0]->str(), true, true);
        if (r.size() != a[0]->str().size()) a[0]->str_mut() = std::move(r);
        out = Value();
        return true;
      });
  ms.method(
      "trim_start", {S}, RHAI_FN {
        (void)ctx;
        a[0]->str_mut() = trimmed(a[0]->str(), true, false);
        out = Value();
        return true;
      });
  ms.method(
      "trim_end", {S}, RHAI_FN {
        (void)ctx;
        a[0]->str_mut() = trimmed(a[0]->str(), false, true);
        out = Value();
        return true;
      });
  ms.fn(
      "contains", {S, S}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->str().find(a[1]->str()) != std::string::npos);
        return true;
      });
  ms.fn(
      "contains", {S, C}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->str().find(chr(a[1]->as_char())) != std::string::npos);
        return true;
      });
  ms.fn(
      "starts_with", {S, S}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->str().starts_with(a[1]->str()));
        return true;
      });
  ms.fn(
      "ends_with", {S, S}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->str().ends_with(a[1]->str()));
        return true;
      });
  ms.fn(
      "index_of", {S, S}, RHAI_FN {
        (void)ctx;
        out = Value::integer(find_chars(a[0]->str(), a[1]->str(), 0));
        return true;
      });
  ms.fn(
      "index_of", {S, S, I}, RHAI_FN {
        (void)ctx;
        out = Value::integer(find_chars(a[0]->str(), a[1]->str(), a[2]->as_int()));
        return true;
      });
  ms.fn(
      "index_of", {S, C}, RHAI_FN {
        (void)ctx;
        out = Value::integer(find_chars(a[0]->str(), chr(a[1]->as_char()), 0));
        return true;
      });
  ms.fn(
      "index_of", {S, C, I}, RHAI_FN {
        (void)ctx;
        out = Value::integer(find_chars(a[0]->str(), chr(a[1]->as_char()), a[2]->as_int()));
        return true;
      });
  ms.fn(
      "sub_string", {S, I, I}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), a[2]->as_int(), text::char_count(a[0]->str()), s, n);
        out = Value::string(std::string(text::substr_chars(a[0]->str(), s, n)));
        return true;
      });
  ms.fn(
      "sub_string", {S, I}, RHAI_FN {
        (void)ctx;
        std::size_t count = text::char_count(a[0]->str());
        std::size_t s, n;
        window(a[1]->as_int(), static_cast<std::int64_t>(count), count, s, n);
        out = Value::string(std::string(text::substr_chars(a[0]->str(), s, n)));
        return true;
      });
  ms.fn(
      "sub_string", {S, R}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        range_window(a[1]->range(), text::char_count(a[0]->str()), s, n);
        out = Value::string(std::string(text::substr_chars(a[0]->str(), s, n)));
        return true;
      });
  ms.method(
      "crop", {S, I, I}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), a[2]->as_int(), text::char_count(a[0]->str()), s, n);
        a[0]->str_mut() = std::string(text::substr_chars(a[0]->str(), s, n));
        out = Value();
        return true;
      });
  ms.method(
      "crop", {S, I}, RHAI_FN {
        (void)ctx;
        std::size_t count = text::char_count(a[0]->str());
        std::size_t s, n;
        window(a[1]->as_int(), static_cast<std::int64_t>(count), count, s, n);
        a[0]->str_mut() = std::string(text::substr_chars(a[0]->str(), s, n));
        out = Value();
        return true;
      });
  ms.method(
      "crop", {S, R}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        range_window(a[1]->range(), text::char_count(a[0]->str()), s, n);
        a[0]->str_mut() = std::string(text::substr_chars(a[0]->str(), s, n));
        out = Value();
        return true;
      });
  ms.method(
      "replace", {S, S, S}, RHAI_FN {
        (void)ctx;
        replace_all(a[0]->str_mut(), a[1]->str(), a[2]->str());
        out = Value();
        return true;
      });
  ms.method(
      "replace", {S, C, S}, RHAI_FN {
        (void)ctx;
        replace_all(a[0]->str_mut(), chr(a[1]->as_char()), a[2]->str());
        out = Value();
        return true;
      });
  ms.method(
      "replace", {S, S, C}, RHAI_FN {
        (void)ctx;
        replace_all(a[0]->str_mut(), a[1]->str(), chr(a[2]->as_char()));
        out = Value();
        return true;
      });
  ms.method(
      "replace", {S, C, C}, RHAI_FN {
        (void)ctx;
        replace_all(a[0]->str_mut(), chr(a[1]->as_char()), chr(a[2]->as_char()));
        out = Value();
        return true;
      });
  ms.method(
      "remove", {S, S}, RHAI_FN {
        (void)ctx;
        replace_all(a[0]->str_mut(), a[1]->str(), "");
        out = Value();
        return true;
      });
  ms.method(
      "remove", {S, C}, RHAI_FN {
        (void)ctx;
        replace_all(a[0]->str_mut(), chr(a[1]->as_char()), "");
        out = Value();
        return true;
      });
  ms.method(
      "append", {S, X}, RHAI_FN {
        (void)ctx;
        a[0]->str_mut() += to_display(*a[1]);
        out = Value();
        return true;
      });
  ms.method(
      "clear", {S}, RHAI_FN {
        (void)ctx;
        a[0]->str_mut().clear();
        out = Value();
        return true;
      });
  ms.method(
      "truncate", {S, I}, RHAI_FN {
        (void)ctx;
        auto n = a[1]->as_int();
        if (n < 0) n = 0;
        std::size_t b = text::byte_offset(a[0]->str(), static_cast<std::size_t>(n));
        if (b < a[0]->str().size()) a[0]->str_mut().resize(b);
        out = Value();
        return true;
      });
  ms.method(
      "pop", {S}, RHAI_FN {
        (void)ctx;
        std::size_t count = text::char_count(a[0]->str());
        if (count == 0) {
          out = Value();
          return true;
        }
        char32_t c = 0;
        text::char_at(a[0]->str(), count - 1, c);
        a[0]->str_mut().resize(text::byte_offset(a[0]->str(), count - 1));
        out = Value::character(c);
        return true;
      });
  ms.method(
      "pad", {S, I, C}, RHAI_FN {
        auto n = a[1]->as_int();
        std::size_t count = text::char_count(a[0]->str());
        if (n > 0 && static_cast<std::size_t>(n) > count) {
          if (ctx.limits().max_string_size && static_cast<std::size_t>(n) > ctx.limits().max_string_size)
            return ctx.fail(ErrorKind::DataTooLarge, "Length of string");
          std::string add;
          std::string c = chr(a[2]->as_char());
          for (std::size_t i = count; i < static_cast<std::size_t>(n); ++i) add += c;
          a[0]->str_mut() += add;
        }
        out = Value();
        return true;
      });
  ms.method(
      "pad", {S, I, S}, RHAI_FN {
        auto n = a[1]->as_int();
        const std::string pad = a[2]->str();
        if (pad.empty()) {
          out = Value();
          return true;
        }
        if (n > 0 && ctx.limits().max_string_size && static_cast<std::size_t>(n) > ctx.limits().max_string_size)
          return ctx.fail(ErrorKind::DataTooLarge, "Length of string");
        while (n > 0 && text::char_count(a[0]->str()) < static_cast<std::size_t>(n)) {
          std::size_t need = static_cast<std::size_t>(n) - text::char_count(a[0]->str());
          a[0]->str_mut() += std::string(text::substr_chars(pad, 0, need));
        }
        out = Value();
        return true;
      });
  ms.fn(
      "get", {S, I}, RHAI_FN {
        (void)ctx;
        auto i = a[1]->as_int();
        std::size_t count = text::char_count(a[0]->str());
        if (i < 0) i += static_cast<std::int64_t>(count);
        char32_t c = 0;
        if (i < 0 || static_cast<std::size_t>(i) >= count ||
            !text::char_at(a[0]->str(), static_cast<std::size_t>(i), c)) {
          out = Value();
        } else {
          out = Value::character(c);
        }
        return true;
      });
  ms.method(
      "set", {S, I, C}, RHAI_FN {
        (void)ctx;
        auto i = a[1]->as_int();
        std::size_t count = text::char_count(a[0]->str());
        if (i < 0) i += static_cast<std::int64_t>(count);
        if (i >= 0 && static_cast<std::size_t>(i) < count)
          text::set_char(a[0]->str_mut(), static_cast<std::size_t>(i), a[2]->as_char());
        out = Value();
        return true;
      });
  ms.fn(
      "split", {S, S}, RHAI_FN {
        (void)ctx;
        out = Value::array(split_by(a[0]->str(), a[1]->str(), 0));
        return true;
      });
  ms.fn(
      "split", {S, C}, RHAI_FN {
        (void)ctx;
        out = Value::array(split_by(a[0]->str(), chr(a[1]->as_char()), 0));
        return true;
      });
  ms.fn(
      "split", {S, S, I}, RHAI_FN {
        (void)ctx;
        out = Value::array(split_by(a[0]->str(), a[1]->str(), std::max<std::int64_t>(1, a[2]->as_int())));
        return true;
      });
  ms.fn(
      "split", {S, C, I}, RHAI_FN {
        (void)ctx;
        out = Value::array(split_by(a[0]->str(), chr(a[1]->as_char()), std::max<std::int64_t>(1, a[2]->as_int())));
        return true;
      });
  ms.fn(
      "split", {S}, RHAI_FN {
        (void)ctx;
        Array r;
        std::string_view s = a[0]->str();
        std::size_t i = 0;
        while (i < s.size()) {
          while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
          std::size_t b = i;
          while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
          if (i > b) r.push_back(Value::string(std::string(s.substr(b, i - b))));
        }
        out = Value::array(std::move(r));
        return true;
      });
  ms.fn(
      "split", {S, I}, RHAI_FN {
        (void)ctx;
        std::size_t count = text::char_count(a[0]->str());
        auto i = a[1]->as_int();
        if (i < 0) i = std::max<std::int64_t>(0, i + static_cast<std::int64_t>(count));
        std::size_t b = text::byte_offset(a[0]->str(), std::min<std::size_t>(static_cast<std::size_t>(i), count));
        out = Value::array({Value::string(a[0]->str().substr(0, b)), Value::string(a[0]->str().substr(b))});
        return true;
      });
  ms.fn(
      "split_rev", {S, S}, RHAI_FN {
        (void)ctx;
        Array r = split_by(a[0]->str(), a[1]->str(), 0);
        std::reverse(r.begin(), r.end());
        out = Value::array(std::move(r));
        return true;
      });
  ms.fn(
      "repeat", {S, I}, RHAI_FN {
        auto n = a[1]->as_int();
        if (n <= 0) {
          out = Value::string("");
          return true;
        }
        std::size_t total = a[0]->str().size() * static_cast<std::size_t>(n);
        if (n > 0 && a[0]->str().size() > 0 && total / a[0]->str().size() != static_cast<std::size_t>(n))
          return ctx.fail(ErrorKind::DataTooLarge, "Length of string");
        if (ctx.limits().max_string_size && total > ctx.limits().max_string_size)
          return ctx.fail(ErrorKind::DataTooLarge, "Length of string");
        std::string s;
        s.reserve(total);
        for (std::int64_t i = 0; i < n; ++i) s += a[0]->str();
        out = Value::string(std::move(s));
        return true;
      });
  ms.fn(
      "reverse", {S}, RHAI_FN {
        (void)ctx;
        std::vector<char32_t> cs;
        std::size_t pos = 0;
        char32_t c = 0;
        while (text::next_char(a[0]->str(), pos, c)) cs.push_back(c);
        std::string s;
        for (auto it = cs.rbegin(); it != cs.rend(); ++it) append_utf8(s, *it);
        out = Value::string(std::move(s));
        return true;
      });
}

}  // namespace tesmar::rhai::stdlib
