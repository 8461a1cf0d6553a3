// Control flow: conditionals, switch, loops and try/catch.
#include "rhai/eval/interpreter.hpp"

#include <cmath>

#include "rhai/eval/eval_util.hpp"
#include "rhai/eval/text.hpp"

namespace tesmar::rhai {

using namespace detail;

// ---------------------------------------------------------------- statements

bool Interpreter::eval_if(const Node* n, Value& out) {
  bool c;
  if (!cond(n->a, c)) return false;
  if (c) return eval(n->b, out);
  if (n->c) return eval(n->c, out);
  out = Value();
  return true;
}

bool Interpreter::eval_switch(const Node* n, Value& out) {
  Value subject;
  if (!eval(n->a, subject)) return false;
  const Value& s = subject.deref();
  for (const Node* sc : n->list) {
    bool matched = sc->list.empty();  // `_ if guard`
    for (const Node* pat : sc->list) {
      if (pat->kind == NodeKind::RangeLit) {
        Value lo, hi;
        if (!eval(pat->a, lo) || !eval(pat->b, hi)) return false;
        if (s.is_int() && lo.is_int() && hi.is_int()) {
          std::int64_t x = s.as_int();
          matched = x >= lo.as_int() && (pat->flag ? x <= hi.as_int() : x < hi.as_int());
        }
      } else {
        Value pv;
        if (!eval(pat, pv)) return false;
        matched = pv.type() == s.type() && values_equal(pv, s);
      }
      if (matched) break;
    }
    if (!matched) continue;
    if (sc->a) {
      bool g;
      if (!cond(sc->a, g)) return false;
      if (!g) continue;
    }
    return eval(sc->b, out);
  }
  if (n->c) return eval(n->c, out);
  out = Value();
  return true;
}

bool Interpreter::eval_while(const Node* n, Value& out) {
  Value tmp;
  while (true) {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = n->pos;
      return false;
    }
    if (n->a) {
      bool c;
      if (!cond(n->a, c)) return false;
      if (!c) break;
    }
    if (!eval_block(n->b, tmp)) {
      if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        out = std::move(ret_);
        ret_ = Value();
        return true;
      }
      if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
        continue;
      }
      return false;
    }
  }
  out = Value();
  return true;
}

bool Interpreter::eval_do(const Node* n, Value& out) {
  Value tmp;
  while (true) {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = n->pos;
      return false;
    }
    if (!eval_block(n->b, tmp)) {
      if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        out = std::move(ret_);
        ret_ = Value();
        return true;
      }
      if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
      } else {
        return false;
      }
    }
    bool c;
    if (!cond(n->a, c)) return false;
    if (c == n->flag) break;  // `while` stops on false, `until` on true
  }
  out = Value();
  return true;
}

bool Interpreter::eval_for(const Node* n, Value& out) {
  Value tmp;
  std::int64_t counter = 0;
  // Runs the body once; returns 1 to go on, 0 to stop normally, -1 on failure.
  auto body = [&](Value item) -> int {
    if (!tick()) {
      if (err_.pos.none()) err_.pos = n->pos;
      return -1;
    }
    fp_[n->slot] = std::move(item);
    if (n->slot2 >= 0) fp_[n->slot2] = Value::integer(counter);
    ++counter;
    if (!eval_block(n->b, tmp)) {
      if (flow_ == Flow::Break) {
        flow_ = Flow::Normal;
        out = std::move(ret_);
        ret_ = Value();
        return 0;
      }
      if (flow_ == Flow::Continue) {
        flow_ = Flow::Normal;
        return 1;
      }
      return -1;
    }
    return 1;
  };
  out = Value();
  auto int_range = [&](std::int64_t a, std::int64_t b, bool incl, std::int64_t step) -> bool {
    if (step == 0) return error(ErrorKind::Arithmetic, "Range step cannot be zero", n->pos);
    if (step > 0) {
      for (std::int64_t i = a; incl ? i <= b : i < b;) {
        int r = body(Value::integer(i));
        if (r <= 0) return r == 0;
        if (__builtin_add_overflow(i, step, &i)) break;
      }
    } else {
      for (std::int64_t i = a; incl ? i >= b : i > b;) {
        int r = body(Value::integer(i));
        if (r <= 0) return r == 0;
        if (__builtin_add_overflow(i, step, &i)) break;
      }
    }
    return true;
  };
  if (n->a->kind == NodeKind::RangeLit) {
    Value a, b;
    if (!eval(n->a->a, a) || !eval(n->a->b, b)) return false;
    if (!a.is_int()) return type_mismatch("i64", a, n->a->a->pos);
    if (!b.is_int()) return type_mismatch("i64", b, n->a->b->pos);
    return int_range(a.as_int(), b.as_int(), n->a->flag, 1);
  }
  Value it;
  if (!eval(n->a, it)) return false;
  const Value& v = it.deref();
  switch (v.type()) {
    case Type::Range: {
      const auto& r = v.range();
      return int_range(r.start, r.end, r.inclusive, r.step);
    }
    case Type::Array: {
      Value keep = v;  // iterate over the array as it was when the loop started
      const Array& arr = keep.arr();
      for (std::size_t i = 0; i < arr.size(); ++i) {
        int r = body(arr[i]);
        if (r <= 0) return r == 0;
      }
      return true;
    }
    case Type::String: {
      Value keep = v;
      const std::string& s = keep.str();
      std::size_t pos = 0;
      char32_t c = 0;
      while (text::next_char(s, pos, c)) {
        int r = body(Value::character(c));
        if (r <= 0) return r == 0;
      }
      return true;
    }
    default:
      break;
  }
  return error(ErrorKind::For, std::string(v.type_name()), n->a->pos);
}

Value Interpreter::error_to_value(const EvalError& e) const {
  if (e.kind == ErrorKind::Runtime) return e.value;
  Map m;
  m["message"] = Value::string(describe(e));
  if (!e.pos.none()) {
    m["line"] = Value::integer(e.pos.line);
    m["position"] = Value::integer(e.pos.col);
  }
  if (!e.source.empty()) m["source"] = Value::string(e.source);
  return Value::make_map(std::move(m));
}

bool Interpreter::eval_try(const Node* n, Value& out) {
  std::size_t depth = call_depth_;
  std::int32_t nd = native_depth_;
  if (eval(n->a, out)) return true;
  if (flow_ != Flow::Error || !err_.is_catchable()) return false;
  call_depth_ = depth;
  native_depth_ = nd;
  Value ev = error_to_value(err_);
  err_ = EvalError();
  flow_ = Flow::Normal;
  if (n->slot >= 0) fp_[n->slot] = std::move(ev);
  return eval(n->b, out);
}

}  // namespace tesmar::rhai
