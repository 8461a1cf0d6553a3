// JSON writing: the one float text, the minimal string escapes, and a streaming writer.
// The streaming `Writer` lets a record write its keys in declaration order, either as compact
// text (no whitespace: the form that is digested), as pretty text (two-space indentation, one
// member or element per line, ": " after keys, {} and [] when empty) or as a value tree (whose
// objects then list keys in byte order). `write_compact`/`write_pretty` write a whole value tree.
// Every record of the runtime writes itself through this file; nothing else formats JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tesmar::core::json {

enum class Layout { Compact, Pretty };

// The canonical text of a double: shortest round-trip digits; positional with at least one
// digit after the point when the decimal exponent is in [-5, 15] (1.0, 1000000000000000.0,
// 0.00001, -0.0), otherwise d[.ddd]e±X (1e+16, 1e-6, 5e-324); NaN and infinities as null.
std::string float_text(double d);
void append_float_text(std::string& out, double d);

// `s` as a JSON string with quotes: only ", \, and characters below U+0020 are escaped
// (\b \t \n \f \r, else \u00xx in lower-case hex); everything else is copied byte for byte.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
std::string write(const Value& v, Layout layout);

// Streaming writer. Calls must form one well-nested JSON value; inside an object every value is
// preceded by key(). Misuse is a programming error and is not diagnosed beyond debug asserts.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout), tree_(false) {}
  // A writer that builds a value tree instead of text (see take_value()).
  static Writer tree() {
    Writer w;
    w.tree_ = true;
    return w;
  }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void number(double d);
  void string(std::string_view s);
  void value(const Value& v);  // a whole value tree, its objects in byte order of keys

  // key(k) followed by the value.
  void member(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void member(std::string_view k, const char* s) {
    key(k);
    string(s);
  }
  void member(std::string_view k, const std::string& s) {
    key(k);
    string(s);
  }
  void member(std::string_view k, const Value& v) {
    key(k);
    value(v);
  }

  std::string take_text() { return std::move(out_); }
  Value take_value() { return std::move(root_); }

 private:
  struct Frame {
    bool object = false;
    bool empty = true;
    Value container;  // tree mode only
    std::string key;  // tree mode only: key of the pending member
  };
  void before_value();
  void put_scalar(Value v, std::string_view text);
  void place(Value v);
  void newline_indent(std::size_t depth);

  Layout layout_;
  bool tree_;
  std::string out_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  bool has_key_ = false;
  Value root_;
};

}  // namespace tesmar::core::json
