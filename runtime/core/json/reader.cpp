#include "core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"

namespace tesmar::core::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The nearest double of a JSON number text; nothing when its magnitude overflows the double
// range (an underflow gives a zero of the same sign). `mantissa` is the text without sign and
// exponent, `exponent` the (saturated) decimal exponent.
std::optional<double> decimal_to_double(std::string_view number, std::string_view mantissa, long long exponent) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  double d = 0;
  auto r = std::from_chars(number.data(), number.data() + number.size(), d);
  if (r.ec == std::errc()) return d;
  double m = 0;
  std::from_chars(mantissa.data(), mantissa.data() + mantissa.size(), m);
  if (std::isfinite(m) && m != 0 && std::log10(m) + static_cast<double>(exponent) < 0)
    return number.front() == '-' ? -0.0 : 0.0;
  return std::nullopt;
#else
  // Standard libraries without floating-point from_chars (the WebAssembly guest's) use strtod,
  // whose locale there is always "C".
  (void)mantissa;
  (void)exponent;
  std::string buf(number);
  double d = std::strtod(buf.c_str(), nullptr);
  if (std::isinf(d)) return std::nullopt;
  return d;
#endif
}

class Parser {
 public:
  Parser(std::string_view text, ReadOptions options) : s_(text), opt_(options) {}

  std::expected<Value, Error> run();

 private:
  struct Frame {
    bool object;
    Value container;
    Value* slot = nullptr;  // objects: the member whose value is being read
  };

  // Error at byte `at` (its 1-based column) or, for the end of input, at the last byte read.
  Error error_at(std::size_t at, std::string text) const {
    std::size_t line = 1, line_start = 0;
    std::size_t end = at < s_.size() ? at : s_.size();
    for (std::size_t i = 0; i < end; ++i)
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    std::size_t column = at < s_.size() ? at - line_start + 1 : s_.size() - line_start;
    return Error{std::move(text), line, column};
  }
  Error eof(std::string text) const { return error_at(s_.size(), std::move(text)); }

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }

  std::expected<std::string, Error> read_string();
  std::expected<Value, Error> read_number();
  std::expected<void, Error> read_key();

  std::string_view s_;
  ReadOptions opt_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
};

std::expected<std::string, Error> Parser::read_string() {
  // s_[pos_] is the opening quote.
  ++pos_;
  std::string out;
  while (true) {
    std::size_t run = pos_;
    while (pos_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(s_.substr(run, pos_ - run));
    if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20)
      return std::unexpected(error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      std::size_t len = text::utf8_sequence_length(s_.substr(pos_));
      if (len == 0) return std::unexpected(error_at(pos_, "invalid unicode code point"));
      out.append(s_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    // Backslash escape.
    ++pos_;
    if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a string"));
    char e = s_[pos_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto read_hex4 = [&]() -> std::expected<std::uint32_t, Error> {
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a string"));
            int h = hex_value(s_[pos_]);
            if (h < 0) return std::unexpected(error_at(pos_, "invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
          }
          return v;
        };
        auto first = read_hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return std::unexpected(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
            if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a string"));
            return std::unexpected(error_at(pos_, "unexpected end of hex escape"));
          }
          pos_ += 2;
          auto second = read_hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF)
            return std::unexpected(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        return std::unexpected(error_at(pos_ - 1, "invalid escape"));
    }
  }
}

std::expected<Value, Error> Parser::read_number() {
  std::size_t start = pos_;
  bool negative = false;
  if (s_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a value"));
  if (!is_digit(s_[pos_])) return std::unexpected(error_at(pos_, "invalid number"));
  std::size_t int_start = pos_;
  if (s_[pos_] == '0') {
    ++pos_;
    if (pos_ < s_.size() && is_digit(s_[pos_])) return std::unexpected(error_at(pos_, "invalid number"));
  } else {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < s_.size() && s_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(s_[pos_])) return std::unexpected(error_at(pos_, "invalid number"));
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  std::size_t mantissa_end = pos_;
  long long exponent = 0;
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
      exp_negative = s_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a value"));
    if (!is_digit(s_[pos_])) return std::unexpected(error_at(pos_, "invalid number"));
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  std::string_view digits = s_.substr(int_start, int_end - int_start);
  if (!is_float) {
    if (negative) {
      if (digits == "0") return Value(-0.0);
      std::int64_t v = 0;
      auto r = std::from_chars(s_.data() + start, s_.data() + int_end, v);
      if (r.ec == std::errc()) return Value(v);
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec == std::errc()) return Value(v);
    }
    // Beyond the 64-bit ranges: the nearest double.
  }
  auto d = decimal_to_double(s_.substr(start, pos_ - start), s_.substr(int_start, mantissa_end - int_start), exponent);
  if (d) return Value(*d);
  return std::unexpected(error_at(pos_ - 1, "number out of range"));
}

std::expected<void, Error> Parser::read_key() {
  skip_ws();
  if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing an object"));
  if (s_[pos_] != '"') return std::unexpected(error_at(pos_, "key must be a string"));
  auto key = read_string();
  if (!key) return std::unexpected(key.error());
  Frame& top = stack_.back();
  auto [it, inserted] = top.container.as_object().try_emplace(std::move(*key));
  if (!inserted && opt_.duplicates == DuplicateKeys::Refuse)
    return std::unexpected(error_at(pos_ - 1, "duplicate field `" + it->first + "`"));
  top.slot = &it->second;  // a later duplicate (LaterWins) overwrites this slot
  skip_ws();
  if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing an object"));
  if (s_[pos_] != ':') return std::unexpected(error_at(pos_, "expected `:`"));
  ++pos_;
  return {};
}

std::expected<Value, Error> Parser::run() {
  while (true) {
    // Read the start of one value; a scalar or an empty container completes at once.
    skip_ws();
    if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a value"));
    Value done;
    char c = s_[pos_];
    if (c == '{' || c == '[') {
      if (stack_.size() + 1 >= opt_.max_depth) return std::unexpected(error_at(pos_, "recursion limit exceeded"));
      bool object = c == '{';
      ++pos_;
      skip_ws();
      char close = object ? '}' : ']';
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        done = object ? Value(Object{}) : Value(Array{});
      } else {
        stack_.push_back(Frame{object, object ? Value(Object{}) : Value(Array{}), nullptr});
        if (object) {
          auto k = read_key();
          if (!k) return std::unexpected(k.error());
        } else if (pos_ >= s_.size()) {
          return std::unexpected(eof("EOF while parsing a list"));
        }
        continue;
      }
    } else if (c == '"') {
      auto str = read_string();
      if (!str) return std::unexpected(str.error());
      done = Value(std::move(*str));
    } else if (c == '-' || is_digit(c)) {
      auto num = read_number();
      if (!num) return std::unexpected(num.error());
      done = std::move(*num);
    } else if (c == 't' || c == 'f' || c == 'n') {
      std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
        if (pos_ >= s_.size()) return std::unexpected(eof("EOF while parsing a value"));
        if (s_[pos_] != word[i]) return std::unexpected(error_at(pos_, "expected ident"));
      }
      done = c == 't' ? Value(true) : c == 'f' ? Value(false) : Value();
    } else {
      return std::unexpected(error_at(pos_, "expected value"));
    }

    // Hand the completed value to its container; close containers as long as they end here.
    bool need_value = false;
    while (!need_value) {
      if (stack_.empty()) {
        skip_ws();
        if (pos_ < s_.size()) return std::unexpected(error_at(pos_, "trailing characters"));
        return done;
      }
      Frame& top = stack_.back();
      if (top.object)
        *top.slot = std::move(done);
      else
        top.container.as_array().push_back(std::move(done));
      skip_ws();
      if (pos_ >= s_.size())
        return std::unexpected(eof(top.object ? "EOF while parsing an object" : "EOF while parsing a list"));
      char n = s_[pos_];
      char close = top.object ? '}' : ']';
      if (n == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == close) return std::unexpected(error_at(pos_, "trailing comma"));
        if (top.object) {
          auto k = read_key();
          if (!k) return std::unexpected(k.error());
        }
        need_value = true;
      } else if (n == close) {
        ++pos_;
        done = std::move(top.container);
        stack_.pop_back();
      } else {
        return std::unexpected(error_at(pos_, top.object ? "expected `,` or `}`" : "expected `,` or `]`"));
      }
    }
  }
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text, ReadOptions options) {
  Parser p(text, options);
  return p.run();
}

}  // namespace tesmar::core::json
