// Script values: the dynamic value every Rhai expression produces.
//
// A Value is 16 bytes: a type tag and either an immediate (unit, bool, integer, float,
// char) or a pointer to a reference-counted heap object (string, array, object map,
// function pointer, range, custom host value, shared cell). Counts are not atomic: a
// value belongs to one thread. Containers have value semantics through copy-on-write:
// copying a value shares the object, and the first mutation through `*_mut()` clones it
// when it is shared. Releasing a nested container never recurses on the native stack.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/utf8.hpp"

namespace tesmar::rhai {

enum class Type : std::uint8_t {
  Unit,
  Bool,
  Int,
  Float,
  Char,
  // Heap-backed types from here on.
  String,
  Array,
  Map,
  FnPtr,
  Range,
  Custom,
  Shared,
};

class Value;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

struct HeapObj {
  std::uint32_t rc = 1;
  Type type;
  explicit HeapObj(Type t) : type(t) {}
};

// Base of host-defined values. The host derives from it; the interpreter only needs a
// stable type key (for function overload matching), a type name and a debug text.
struct CustomObj : HeapObj {
  CustomObj() : HeapObj(Type::Custom) {}
  virtual ~CustomObj() = default;
  virtual const void* type_key() const = 0;
  virtual std::string_view type_name() const = 0;
  virtual std::string debug_text() const { return std::string(type_name()); }
};

// The key identifying custom type T (its address is unique per type, no RTTI needed).
template <class T>
const void* custom_type_key() {
  static const char key = 0;
  return &key;
}

class Value {
 public:
  Value() noexcept : t_(Type::Unit) { u_.i = 0; }
  Value(const Value& o) noexcept : t_(o.t_), u_(o.u_) {
    if (is_heap()) ++u_.p->rc;
  }
  Value(Value&& o) noexcept : t_(o.t_), u_(o.u_) { o.t_ = Type::Unit; }
  Value& operator=(const Value& o) noexcept {
    // Take the new content first: `o` may live inside the value being replaced.
    Type t = o.t_;
    auto u = o.u_;
    if (t >= Type::String) ++u.p->rc;
    Value old(std::move(*this));
    t_ = t;
    u_ = u;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Type t = o.t_;
      auto u = o.u_;
      o.t_ = Type::Unit;
      Value old(std::move(*this));
      t_ = t;
      u_ = u;
    }
    return *this;
  }
  ~Value() {
    if (is_heap()) release();
  }

  static Value boolean(bool b) {
    Value v;
    v.t_ = Type::Bool;
    v.u_.b = b;
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v;
    v.t_ = Type::Int;
    v.u_.i = i;
    return v;
  }
  static Value floating(double f) {
    Value v;
    v.t_ = Type::Float;
    v.u_.f = f;
    return v;
  }
  static Value character(char32_t c) {
    Value v;
    v.t_ = Type::Char;
    v.u_.c = c;
    return v;
  }
  static Value string(std::string s);
  static Value array(Array a = {});
  static Value make_map(Map m = {});
  static Value fn_ptr(std::string name, Array curry = {}, Array captures = {});
  static Value range(std::int64_t start, std::int64_t end, bool inclusive, std::int64_t step = 1);
  static Value shared(Value inner);
  // Takes over one reference of a freshly allocated custom object.
  static Value custom(CustomObj* obj) {
    Value v;
    v.t_ = Type::Custom;
    v.u_.p = obj;
    return v;
  }

  Type type() const { return t_; }
  bool is_heap() const { return t_ >= Type::String; }
  bool is_unit() const { return t_ == Type::Unit; }
  bool is_bool() const { return t_ == Type::Bool; }
  bool is_int() const { return t_ == Type::Int; }
  bool is_float() const { return t_ == Type::Float; }
  bool is_char() const { return t_ == Type::Char; }
  bool is_string() const { return t_ == Type::String; }
  bool is_array() const { return t_ == Type::Array; }
  bool is_map() const { return t_ == Type::Map; }
  bool is_fn_ptr() const { return t_ == Type::FnPtr; }
  bool is_range() const { return t_ == Type::Range; }
  bool is_custom() const { return t_ == Type::Custom; }
  bool is_shared() const { return t_ == Type::Shared; }

  bool as_bool() const { return u_.b; }
  std::int64_t as_int() const { return u_.i; }
  double as_float() const { return u_.f; }
  char32_t as_char() const { return u_.c; }
  const std::string& str() const;
  std::string& str_mut();
  const Array& arr() const;
  Array& arr_mut();
  const Map& map() const;
  Map& map_mut();
  struct FnData;
  const FnData& fn() const;
  struct RangeData {
    std::int64_t start, end;
    bool inclusive;
    std::int64_t step;
  };
  const RangeData& range() const;
  const CustomObj& custom() const { return *static_cast<const CustomObj*>(u_.p); }
  CustomObj& custom_mut() { return *static_cast<CustomObj*>(u_.p); }
  // Shared cells (variables captured by closures).
  Value& shared_inner() const;
  // The value itself, or the content of a shared cell.
  const Value& deref() const { return t_ == Type::Shared ? shared_inner() : *this; }
  Value& deref_mut() { return t_ == Type::Shared ? shared_inner() : *this; }

  // The script's name of the value's type (`type_of`).
  std::string_view type_name() const;
  // True when the custom value's type is T.
  template <class T>
  bool is_custom_of() const {
    return t_ == Type::Custom && custom().type_key() == custom_type_key<T>();
  }
  template <class T>
  const T& custom_as() const {
    return static_cast<const T&>(custom());
  }

 private:
  void release() noexcept;
  Type t_;
  union {
    bool b;
    std::int64_t i;
    double f;
    char32_t c;
    HeapObj* p;
  } u_;
  friend struct ValueAccess;
};

struct Value::FnData {
  std::string name;
  Array curry;     // arguments bound by `curry`, passed first
  Array captures;  // shared cells captured by a closure
};

struct StrObj : HeapObj {
  std::string s;
  explicit StrObj(std::string v) : HeapObj(Type::String), s(std::move(v)) {}
};
struct ArrObj : HeapObj {
  Array v;
  explicit ArrObj(Array a) : HeapObj(Type::Array), v(std::move(a)) {}
};
struct MapObj : HeapObj {
  Map m;
  explicit MapObj(Map a) : HeapObj(Type::Map), m(std::move(a)) {}
};
struct FnObj : HeapObj {
  Value::FnData d;
  explicit FnObj(Value::FnData x) : HeapObj(Type::FnPtr), d(std::move(x)) {}
};
struct RangeObj : HeapObj {
  Value::RangeData r;
  explicit RangeObj(Value::RangeData x) : HeapObj(Type::Range), r(x) {}
};
struct SharedObj : HeapObj {
  Value v;
  explicit SharedObj(Value x) : HeapObj(Type::Shared), v(std::move(x)) {}
};

// Text forms. `to_display` is what `print` and string concatenation show; `to_debug`
// quotes strings and characters. Both stop descending past a fixed nesting depth.
std::string to_display(const Value& v);
std::string to_debug(const Value& v);
// Float text as the script language writes it (always with a fraction or exponent).
std::string float_text(double f);
using core::text::append_utf8;

// Structural equality as the `==` operator sees it (ints and floats compare by value;
// other types must match).
bool values_equal(const Value& a, const Value& b);

}  // namespace tesmar::rhai
