#include "rhai/engine/json.hpp"

#include "rhai/value/number.hpp"

#include <charconv>
#include <vector>

namespace tesmar::rhai {

namespace {

class JsonReader {
 public:
  JsonReader(std::string_view s, std::size_t max_depth) : s_(s), max_depth_(max_depth) {}

  std::expected<Value, std::string> run() {
    // Each open container is a frame; values are attached to the top frame when done.
    struct Frame {
      bool is_map;
      Value container;
      std::string key;
    };
    std::vector<Frame> stack;
    Value result;
    skip_ws();
    while (true) {
      Value v;
      // Read one value, or open a container.
      if (i_ >= s_.size()) return fail("unexpected end of input");
      char c = s_[i_];
      bool opened = false;
      if (c == '{' || c == '[') {
        if (stack.size() >= max_depth_) return fail("nesting too deep");
        ++i_;
        skip_ws();
        bool is_map = c == '{';
        stack.push_back(Frame{is_map, is_map ? Value::make_map() : Value::array(), {}});
        char close = is_map ? '}' : ']';
        if (i_ < s_.size() && s_[i_] == close) {
          ++i_;
          v = std::move(stack.back().container);
          stack.pop_back();
        } else {
          if (is_map && !read_key(stack.back().key)) return fail(err_);
          opened = true;
        }
      } else if (!read_scalar(v)) {
        return fail(err_);
      }
      if (opened) continue;
      // Attach the finished value, closing containers as far as they end here.
      while (true) {
        if (stack.empty()) {
          result = std::move(v);
          skip_ws();
          if (i_ != s_.size()) return fail("trailing characters after the JSON value");
          return result;
        }
        Frame& f = stack.back();
        if (f.is_map)
          f.container.map_mut().insert_or_assign(std::move(f.key), std::move(v));
        else
          f.container.arr_mut().push_back(std::move(v));
        skip_ws();
        if (i_ >= s_.size()) return fail("unexpected end of input");
        char close = f.is_map ? '}' : ']';
        if (s_[i_] == ',') {
          ++i_;
          skip_ws();
          if (f.is_map && !read_key(f.key)) return fail(err_);
          break;
        }
        if (s_[i_] != close) return fail(f.is_map ? "expected ',' or '}'" : "expected ',' or ']'");
        ++i_;
        v = std::move(f.container);
        stack.pop_back();
      }
    }
  }

 private:
  std::unexpected<std::string> fail(const std::string& what) {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < i_ && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return std::unexpected(what + " at line " + std::to_string(line) + " column " + std::to_string(col));
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool read_key(std::string& key) {
    if (i_ >= s_.size() || s_[i_] != '"') {
      err_ = "expected a string key";
      return false;
    }
    if (!read_string(key)) return false;
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != ':') {
      err_ = "expected ':'";
      return false;
    }
    ++i_;
    skip_ws();
    return true;
  }

  bool hex4(std::uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_++];
      int d = (h >= '0' && h <= '9')   ? h - '0'
              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  bool read_string(std::string& out) {
    ++i_;  // opening quote
    out.clear();
    while (true) {
      if (i_ >= s_.size()) {
        err_ = "unterminated string";
        return false;
      }
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) {
        err_ = "control character in string";
        return false;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) {
        err_ = "unterminated string";
        return false;
      }
      char e = s_[i_++];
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
          std::uint32_t cp;
          if (!hex4(cp)) {
            err_ = "invalid \\u escape";
            return false;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo;
            if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u' || (i_ += 2, !hex4(lo)) || lo < 0xDC00 ||
                lo > 0xDFFF) {
              err_ = "invalid surrogate pair";
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            err_ = "invalid surrogate pair";
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default:
          err_ = "invalid escape";
          return false;
      }
    }
  }

  bool read_scalar(Value& v) {
    char c = s_[i_];
    if (c == '"') {
      std::string s;
      if (!read_string(s)) return false;
      v = Value::string(std::move(s));
      return true;
    }
    auto word = [&](std::string_view w) { return s_.substr(i_, w.size()) == w; };
    if (word("true")) {
      i_ += 4;
      v = Value::boolean(true);
      return true;
    }
    if (word("false")) {
      i_ += 5;
      v = Value::boolean(false);
      return true;
    }
    if (word("null")) {
      i_ += 4;
      v = Value();
      return true;
    }
    // Number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t start = i_;
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
      std::size_t b = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - b;
    };
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (digits() == 0) {
      err_ = "unexpected character";
      i_ = start;
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      is_float = true;
      if (digits() == 0) {
        err_ = "invalid number";
        return false;
      }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      is_float = true;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) {
        err_ = "invalid number";
        return false;
      }
    }
    std::string_view t = s_.substr(start, i_ - start);
    if (!is_float) {
      std::int64_t n;
      auto r = std::from_chars(t.data(), t.data() + t.size(), n);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
        v = Value::integer(n);
        return true;
      }
    }
    double f = 0;
    if (!parse_double(t, f)) {
      err_ = "invalid number";
      return false;
    }
    v = Value::floating(f);
    return true;
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t i_ = 0;
  std::string err_;
};

}  // namespace

std::expected<Value, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  return JsonReader(text, max_depth).run();
}

}  // namespace tesmar::rhai
