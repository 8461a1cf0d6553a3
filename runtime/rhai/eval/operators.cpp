// Operators: checked integer arithmetic, float arithmetic, comparison and membership.
#include "rhai/eval/interpreter.hpp"

#include <cmath>

#include "rhai/eval/eval_util.hpp"
#include "rhai/eval/text.hpp"

namespace tesmar::rhai {

using namespace detail;

bool Interpreter::eval_binary(const Node* n, Value& out) {
  if (n->a->kind == NodeKind::Binary) {
    // A left-leaning chain (a + b + c ...): walk down its spine and evaluate upwards
    // in a loop, so that a long chain does not recurse.
    const Node* small[16];
    std::vector<const Node*> big;
    std::size_t count = 0;
    const Node* x = n;
    while (x->kind == NodeKind::Binary) {
      if (count < 16) {
        small[count] = x;
      } else {
        if (count == 16) big.assign(small, small + 16);
        big.push_back(x);
      }
      ++count;
      x = x->a;
    }
    const Node* const* spine = count <= 16 ? small : big.data();
    Value acc;
    if (!eval(x, acc)) return false;
    for (std::size_t i = count; i-- > 0;) {
      const Node* s = spine[i];
      Value bv;
      const Value* b = &bv;
      if (s->b->kind == NodeKind::Literal)
        b = &s->b->lit;
      else if (s->b->kind == NodeKind::Local)
        b = &fp_[s->b->slot].deref();
      else if (!eval(s->b, bv))
        return false;
      Value r;
      if (!binary_op(s->op, acc, *b, r, s->pos)) return false;
      acc = std::move(r);
    }
    out = std::move(acc);
    return true;
  }
  Value av, bv;
  const Value* a = &av;
  const Value* b = &bv;
  if (n->a->kind == NodeKind::Local)
    a = &fp_[n->a->slot].deref();
  else if (n->a->kind == NodeKind::Literal)
    a = &n->a->lit;
  else if (!eval(n->a, av))
    return false;
  if (n->b->kind == NodeKind::Literal)
    b = &n->b->lit;
  else if (n->b->kind == NodeKind::Local)
    b = &fp_[n->b->slot].deref();
  else {
    if (a != &av && n->a->kind == NodeKind::Local) {
      // The right side may change the variable: keep the left value.
      av = *a;
      a = &av;
    }
    if (!eval(n->b, bv)) return false;
  }
  return binary_op(n->op, *a, *b, out, n->pos);
}

bool Interpreter::binary_op(Op op, const Value& a, const Value& b, Value& out, Position pos) {
  if (a.is_int() && b.is_int()) {
    std::int64_t x = a.as_int(), y = b.as_int(), r = 0;
    switch (op) {
      case Op::Add:
        if (__builtin_add_overflow(x, y, &r)) return arith("Addition overflow: " + i2s(x) + " + " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Sub:
        if (__builtin_sub_overflow(x, y, &r)) return arith("Subtraction overflow: " + i2s(x) + " - " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Mul:
        if (__builtin_mul_overflow(x, y, &r)) return arith("Multiplication overflow: " + i2s(x) + " * " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Div:
        if (y == 0) return arith("Division by zero: " + i2s(x) + " / " + i2s(y), pos);
        if (x == INT64_MIN && y == -1) return arith("Division overflow: " + i2s(x) + " / " + i2s(y), pos);
        out = Value::integer(x / y);
        return true;
      case Op::Mod:
        if (y == 0) return arith("Modulo division by zero: " + i2s(x) + " % " + i2s(y), pos);
        if (x == INT64_MIN && y == -1) {
          out = Value::integer(0);
          return true;
        }
        out = Value::integer(x % y);
        return true;
      case Op::Pow:
        if (y < 0) return arith("Integer raised to a negative power: " + i2s(x) + " ** " + i2s(y), pos);
        if (!int_pow(x, y, r)) return arith("Exponential overflow: " + i2s(x) + " ** " + i2s(y), pos);
        out = Value::integer(r);
        return true;
      case Op::Shl:
      case Op::Shr: {
        bool left = op == Op::Shl;
        std::int64_t s = y;
        if (s < 0) {
          if (s == INT64_MIN)
            return arith("Shift by too many bits: " + i2s(x) + (left ? " << " : " >> ") + i2s(y), pos);
          left = !left;
          s = -s;
        }
        if (s >= 64) {
          return arith(std::string(left ? "Left-shift" : "Right-shift") + " by too many bits: " + i2s(x) +
                           (op == Op::Shl ? " << " : " >> ") + i2s(y),
                       pos);
        }
        out = Value::integer(left ? static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << s) : (x >> s));
        return true;
      }
      case Op::BitAnd:
        out = Value::integer(x & y);
        return true;
      case Op::BitOr:
        out = Value::integer(x | y);
        return true;
      case Op::BitXor:
        out = Value::integer(x ^ y);
        return true;
      case Op::Eq:
        out = Value::boolean(x == y);
        return true;
      case Op::Ne:
        out = Value::boolean(x != y);
        return true;
      case Op::Lt:
        out = Value::boolean(x < y);
        return true;
      case Op::Le:
        out = Value::boolean(x <= y);
        return true;
      case Op::Gt:
        out = Value::boolean(x > y);
        return true;
      case Op::Ge:
        out = Value::boolean(x >= y);
        return true;
      default:
        break;
    }
  }
  return binary_slow(op, a, b, out, pos);
}

namespace {
const char* op_name(Op op) {
  switch (op) {
    case Op::Add:
      return "+";
    case Op::Sub:
      return "-";
    case Op::Mul:
      return "*";
    case Op::Div:
      return "/";
    case Op::Mod:
      return "%";
    case Op::Pow:
      return "**";
    case Op::Shl:
      return "<<";
    case Op::Shr:
      return ">>";
    case Op::BitAnd:
      return "&";
    case Op::BitOr:
      return "|";
    case Op::BitXor:
      return "^";
    case Op::Eq:
      return "==";
    case Op::Ne:
      return "!=";
    case Op::Lt:
      return "<";
    case Op::Le:
      return "<=";
    case Op::Gt:
      return ">";
    case Op::Ge:
      return ">=";
    case Op::Neg:
      return "-";
    case Op::Not:
      return "!";
    case Op::Plus:
      return "+";
    default:
      return "?";
  }
}

bool is_number(const Value& v) { return v.is_int() || v.is_float(); }
double num(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.as_float(); }

template <class T>
bool compare(Op op, const T& x, const T& y) {
  switch (op) {
    case Op::Eq:
      return x == y;
    case Op::Ne:
      return x != y;
    case Op::Lt:
      return x < y;
    case Op::Le:
      return x <= y;
    case Op::Gt:
      return x > y;
    case Op::Ge:
      return x >= y;
    default:
      return false;
  }
}
}  // namespace

bool Interpreter::binary_slow(Op op, const Value& av, const Value& bv, Value& out, Position pos) {
  const Value& a = av.deref();
  const Value& b = bv.deref();
  bool is_cmp = op >= Op::Eq && op <= Op::Ge;
  if (a.is_int() && b.is_int()) return binary_op(op, a, b, out, pos);
  if (is_number(a) && is_number(b)) {
    double x = num(a), y = num(b);
    switch (op) {
      case Op::Add:
        out = Value::floating(x + y);
        return true;
      case Op::Sub:
        out = Value::floating(x - y);
        return true;
      case Op::Mul:
        out = Value::floating(x * y);
        return true;
      case Op::Div:
        out = Value::floating(x / y);
        return true;
      case Op::Mod:
        out = Value::floating(std::fmod(x, y));
        return true;
      case Op::Pow:
        out = Value::floating(std::pow(x, y));
        return true;
      default:
        if (is_cmp) {
          out = Value::boolean(compare(op, x, y));
          return true;
        }
        break;
    }
  }
  // Host operators for custom types come first.
  Value* args[2] = {const_cast<Value*>(&a), const_cast<Value*>(&b)};
  if ((a.is_custom() || b.is_custom()) && !cfg_.host_fns.empty()) {
    if (const NativeFn* f = find_native(fn_hash(op_name(op), 2), "", op_name(op), args, 2))
      return call_native(f, args, out, pos);
  }
  if (is_cmp) {
    if (a.type() == b.type()) {
      switch (a.type()) {
        case Type::String:
          out = Value::boolean(compare(op, a.str(), b.str()));
          return true;
        case Type::Char:
          out = Value::boolean(compare(op, a.as_char(), b.as_char()));
          return true;
        case Type::Bool:
          out = Value::boolean(compare(op, a.as_bool(), b.as_bool()));
          return true;
        default:
          break;
      }
    }
    if (op == Op::Eq || op == Op::Ne) {
      bool eq = values_equal(a, b);
      out = Value::boolean(op == Op::Eq ? eq : !eq);
      return true;
    }
    if (a.is_unit() && b.is_unit()) {
      out = Value::boolean(op == Op::Le || op == Op::Ge);
      return true;
    }
    // Ordering across types (or of containers) is false.
    out = Value::boolean(false);
    return true;
  }
  switch (op) {
    case Op::Add:
      if (a.is_string() || b.is_string() || (a.is_char() && b.is_char())) {
        if (a.is_array() || b.is_array() || a.is_map() || b.is_map()) break;
        std::string s;
        if (a.is_string() && b.is_string()) {
          s.reserve(a.str().size() + b.str().size());
          s += a.str();
          s += b.str();
        } else {
          s = a.is_string() ? a.str() : to_display(a);
          if (b.is_string())
            s += b.str();
          else
            s += to_display(b);
        }
        out = Value::string(std::move(s));
        return check_size(out, pos);
      }
      if (a.is_array() && b.is_array()) {
        Array r = a.arr();
        r.insert(r.end(), b.arr().begin(), b.arr().end());
        out = Value::array(std::move(r));
        return check_size(out, pos);
      }
      if (a.is_map() && b.is_map()) {
        Map r = a.map();
        for (const auto& [k, v] : b.map()) r.insert_or_assign(k, v);
        out = Value::make_map(std::move(r));
        return check_size(out, pos);
      }
      break;
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor:
      if (a.is_bool() && b.is_bool()) {
        bool x = a.as_bool(), y = b.as_bool();
        out = Value::boolean(op == Op::BitAnd ? (x && y) : op == Op::BitOr ? (x || y) : (x != y));
        return true;
      }
      break;
    default:
      break;
  }
  return not_found(op_name(op), args, 2, pos);
}

bool Interpreter::eval_unary(const Node* n, Value& out) {
  Value v;
  if (!eval(n->a, v)) return false;
  switch (n->op) {
    case Op::Neg:
      if (v.is_int()) {
        if (v.as_int() == INT64_MIN) return arith("Negation overflow: -" + i2s(v.as_int()), n->pos);
        out = Value::integer(-v.as_int());
        return true;
      }
      if (v.is_float()) {
        out = Value::floating(-v.as_float());
        return true;
      }
      break;
    case Op::Plus:
      if (v.is_int() || v.is_float()) {
        out = std::move(v);
        return true;
      }
      break;
    case Op::Not:
      if (v.is_bool()) {
        out = Value::boolean(!v.as_bool());
        return true;
      }
      break;
    default:
      break;
  }
  Value* args[1] = {&v};
  if (v.is_custom() && !cfg_.host_fns.empty()) {
    if (const NativeFn* f = find_native(fn_hash(op_name(n->op), 1), "", op_name(n->op), args, 1))
      return call_native(f, args, out, n->pos);
  }
  return not_found(op_name(n->op), args, 1, n->pos);
}

bool Interpreter::eval_in(const Node* n, Value& out) {
  Value a, b;
  if (!eval(n->a, a) || !eval(n->b, b)) return false;
  const Value& x = a.deref();
  const Value& c = b.deref();
  bool r = false;
  switch (c.type()) {
    case Type::Array:
      for (const auto& e : c.arr())
        if (values_equal(e, x)) {
          r = true;
          break;
        }
      break;
    case Type::String:
      if (x.is_string())
        r = c.str().find(x.str()) != std::string::npos;
      else if (x.is_char()) {
        std::string s;
        append_utf8(s, x.as_char());
        r = c.str().find(s) != std::string::npos;
      } else {
        Value* args[2] = {&b, &a};
        return not_found("contains", args, 2, n->pos);
      }
      break;
    case Type::Map:
      if (x.is_string())
        r = c.map().count(x.str()) != 0;
      else if (x.is_char()) {
        std::string s;
        append_utf8(s, x.as_char());
        r = c.map().count(s) != 0;
      } else {
        Value* args[2] = {&b, &a};
        return not_found("contains", args, 2, n->pos);
      }
      break;
    case Type::Range: {
      if (!x.is_int()) {
        Value* args[2] = {&b, &a};
        return not_found("contains", args, 2, n->pos);
      }
      const auto& rg = c.range();
      r = x.as_int() >= rg.start && (rg.inclusive ? x.as_int() <= rg.end : x.as_int() < rg.end);
      break;
    }
    default: {
      Value* args[2] = {&b, &a};
      if (const NativeFn* f = find_native(fn_hash("contains", 2), "", "contains", args, 2)) {
        Value res;
        if (!call_native(f, args, res, n->pos)) return false;
        r = res.is_bool() && res.as_bool();
        break;
      }
      return not_found("contains", args, 2, n->pos);
    }
  }
  out = Value::boolean(r);
  return true;
}

}  // namespace tesmar::rhai
