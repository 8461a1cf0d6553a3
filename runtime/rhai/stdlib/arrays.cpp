// Standard library: arrays. Functions taking a callback accept a function pointer,
// a closure or a function name; the callback gets the item and, if it takes two
// parameters, the item's index.
#include <algorithm>

#include "rhai/eval/interpreter.hpp"
#include "rhai/stdlib/register.hpp"

namespace tesmar::rhai::stdlib {

namespace {

bool norm(std::int64_t i, std::size_t len, std::size_t& out) {
  auto n = static_cast<std::int64_t>(len);
  if (i < 0) i += n;
  if (i < 0 || i >= n) return false;
  out = static_cast<std::size_t>(i);
  return true;
}

// (start, len) window clamped to the array.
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

bool pred(CallContext& ctx, const Value& fp, const Value& item, std::size_t i, bool& r) {
  Value v;
  if (!call_callback(ctx, fp, item, static_cast<std::int64_t>(i), v)) return false;
  return truthy(ctx, v, r);
}

// Comparison used by sort() without a callback: numbers, strings, chars, bools.
bool natural_less(const Value& a, const Value& b, bool& ok) {
  if (a.is_int() && b.is_int()) return a.as_int() < b.as_int();
  if ((a.is_int() || a.is_float()) && (b.is_int() || b.is_float())) {
    double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
    double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
    return x < y;
  }
  if (a.is_string() && b.is_string()) return a.str() < b.str();
  if (a.is_char() && b.is_char()) return a.as_char() < b.as_char();
  if (a.is_bool() && b.is_bool()) return !a.as_bool() && b.as_bool();
  if (a.type() != b.type()) {
    ok = false;
    return false;
  }
  ok = false;
  return false;
}

// Stable bottom-up merge sort. Unlike std::stable_sort it needs no temporary-buffer
// API, and a comparer that is inconsistent (or that failed and keeps answering false)
// cannot make it misbehave.
template <class Less>
void merge_sort(Array& v, Less less) {
  const std::size_t n = v.size();
  Array tmp(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

bool do_map(CallContext& ctx, Value** a, Value& out) {
  Value keep = *a[0];
  const Array& src = keep.arr();
  Array r;
  r.reserve(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    Value v;
    if (!call_callback(ctx, *a[1], src[i], static_cast<std::int64_t>(i), v)) return false;
    r.push_back(std::move(v));
  }
  out = Value::array(std::move(r));
  return true;
}

bool do_filter(CallContext& ctx, Value** a, Value& out) {
  Value keep = *a[0];
  const Array& src = keep.arr();
  Array r;
  for (std::size_t i = 0; i < src.size(); ++i) {
    bool ok;
    if (!pred(ctx, *a[1], src[i], i, ok)) return false;
    if (ok) r.push_back(src[i]);
  }
  out = Value::array(std::move(r));
  return true;
}

bool do_reduce(CallContext& ctx, const Value& arr, const Value& fp, Value acc, bool rev, Value& out) {
  Value keep = arr;
  const Array& src = keep.arr();
  for (std::size_t k = 0; k < src.size(); ++k) {
    std::size_t i = rev ? src.size() - 1 - k : k;
    Value args[3] = {acc, src[i], Value::integer(static_cast<std::int64_t>(i))};
    Value f = fp.is_string() ? Value::fn_ptr(fp.str()) : fp;
    if (!f.is_fn_ptr())
      return ctx.fail(ErrorKind::MismatchDataType,
                      "Data type incorrect: " + std::string(fp.type_name()) + " (expecting Fn)");
    std::size_t n = 2;
    const ScriptData& sd = ctx.interpreter()->script();
    if (!sd.find_fn(f.fn().name, f.fn().curry.size() + 2) && sd.find_fn(f.fn().name, f.fn().curry.size() + 3)) n = 3;
    Value v;
    if (!ctx.call_fn_ptr(f, std::span<Value>(args, n), v)) return false;
    acc = std::move(v);
  }
  out = std::move(acc);
  return true;
}

enum class Quant { Some, All, None };
bool do_quant(CallContext& ctx, Value** a, Value& out, Quant q) {
  Value keep = *a[0];
  const Array& src = keep.arr();
  for (std::size_t i = 0; i < src.size(); ++i) {
    bool r;
    if (!pred(ctx, *a[1], src[i], i, r)) return false;
    if (q == Quant::Some && r) {
      out = Value::boolean(true);
      return true;
    }
    if (q == Quant::All && !r) {
      out = Value::boolean(false);
      return true;
    }
    if (q == Quant::None && r) {
      out = Value::boolean(false);
      return true;
    }
  }
  out = Value::boolean(q != Quant::Some);
  return true;
}

bool do_find(CallContext& ctx, Value** a, std::int64_t start, Value& out, bool want_index, bool find_map) {
  Value keep = *a[0];
  const Array& src = keep.arr();
  std::size_t from = 0;
  if (start < 0) start = std::max<std::int64_t>(0, start + static_cast<std::int64_t>(src.size()));
  from = static_cast<std::size_t>(start);
  for (std::size_t i = from; i < src.size(); ++i) {
    if (find_map) {
      Value v;
      if (!call_callback(ctx, *a[1], src[i], static_cast<std::int64_t>(i), v)) return false;
      if (!v.is_unit()) {
        out = std::move(v);
        return true;
      }
      continue;
    }
    bool r;
    if (!pred(ctx, *a[1], src[i], i, r)) return false;
    if (r) {
      out = want_index ? Value::integer(static_cast<std::int64_t>(i)) : src[i];
      return true;
    }
  }
  out = want_index ? Value::integer(-1) : Value();
  return true;
}

// retain (keep matching) or drain (remove matching); returns the removed items.
bool do_partition(CallContext& ctx, Value** a, Value& out, bool keep_matching) {
  Array src = a[0]->arr();
  Array kept, removed;
  for (std::size_t i = 0; i < src.size(); ++i) {
    bool r;
    if (!pred(ctx, *a[1], src[i], i, r)) return false;
    if (r == keep_matching)
      kept.push_back(src[i]);
    else
      removed.push_back(src[i]);
  }
  a[0]->arr_mut() = std::move(kept);
  out = Value::array(std::move(removed));
  return true;
}

bool do_sort_fn(CallContext& ctx, Value** a, Value& out) {
  Array v = a[0]->arr();
  // Merge sort driven by the script comparer; a comparer error stops the sort.
  bool failed = false;
  auto less = [&](const Value& x, const Value& y) {
    if (failed) return false;
    Value r;
    if (!call_callback2(ctx, *a[1], x, y, r)) {
      failed = true;
      return false;
    }
    if (!r.is_int()) {
      failed = !ctx.fail(ErrorKind::MismatchDataType,
                         "Data type incorrect: " + std::string(r.type_name()) + " (expecting i64)");
      return false;
    }
    return r.as_int() < 0;
  };
  merge_sort(v, less);
  if (failed) return false;
  a[0]->arr_mut() = std::move(v);
  out = Value();
  return true;
}

bool do_dedup(CallContext& ctx, Value** a, const Value* fp, Value& out) {
  Array src = a[0]->arr();
  Array r;
  for (auto& v : src) {
    bool same = false;
    if (!r.empty()) {
      if (fp) {
        Value res;
        if (!call_callback2(ctx, *fp, r.back(), v, res)) return false;
        if (!truthy(ctx, res, same)) return false;
      } else {
        same = values_equal(r.back(), v) && r.back().type() == v.type();
      }
    }
    if (!same) r.push_back(v);
  }
  a[0]->arr_mut() = std::move(r);
  out = Value();
  return true;
}

}  // namespace

void register_arrays(FnTable& t) {
  Registrar r{t, package::kBasicArray};
  r.fn(
      "len", {A}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->arr().size()));
        return true;
      });
  r.fn(
      "get$len", {A}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->arr().size()));
        return true;
      });
  r.fn(
      "is_empty", {A}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->arr().empty());
        return true;
      });
  r.fn(
      "get$is_empty", {A}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->arr().empty());
        return true;
      });
  r.method(
      "push", {A, X}, RHAI_FN {
        (void)ctx;
        a[0]->arr_mut().push_back(*a[1]);
        out = Value();
        return true;
      });
  r.method(
      "append", {A, A}, RHAI_FN {
        (void)ctx;
        Value add = *a[1];
        auto& v = a[0]->arr_mut();
        v.insert(v.end(), add.arr().begin(), add.arr().end());
        out = Value();
        return true;
      });
  r.method(
      "append", {A, X}, RHAI_FN {
        (void)ctx;
        a[0]->arr_mut().push_back(*a[1]);
        out = Value();
        return true;
      });
  r.method(
      "insert", {A, I, X}, RHAI_FN {
        (void)ctx;
        auto& v = a[0]->arr_mut();
        auto i = a[1]->as_int();
        auto n = static_cast<std::int64_t>(v.size());
        if (i < 0) i = std::max<std::int64_t>(0, i + n);
        if (i > n) i = n;
        v.insert(v.begin() + i, *a[2]);
        out = Value();
        return true;
      });
  r.method(
      "pop", {A}, RHAI_FN {
        (void)ctx;
        auto& v = a[0]->arr_mut();
        if (v.empty()) {
          out = Value();
          return true;
        }
        out = std::move(v.back());
        v.pop_back();
        return true;
      });
  r.method(
      "shift", {A}, RHAI_FN {
        (void)ctx;
        auto& v = a[0]->arr_mut();
        if (v.empty()) {
          out = Value();
          return true;
        }
        out = std::move(v.front());
        v.erase(v.begin());
        return true;
      });
  r.method(
      "remove", {A, I}, RHAI_FN {
        (void)ctx;
        std::size_t i;
        if (!norm(a[1]->as_int(), a[0]->arr().size(), i)) {
          out = Value();
          return true;
        }
        auto& v = a[0]->arr_mut();
        out = std::move(v[i]);
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      });
  r.method(
      "clear", {A}, RHAI_FN {
        (void)ctx;
        a[0]->arr_mut().clear();
        out = Value();
        return true;
      });
  r.method(
      "truncate", {A, I}, RHAI_FN {
        (void)ctx;
        auto n = std::max<std::int64_t>(0, a[1]->as_int());
        if (static_cast<std::size_t>(n) < a[0]->arr().size()) a[0]->arr_mut().resize(static_cast<std::size_t>(n));
        out = Value();
        return true;
      });
  r.method(
      "chop", {A, I}, RHAI_FN {
        (void)ctx;
        auto n = std::max<std::int64_t>(0, a[1]->as_int());
        auto& v = a[0]->arr_mut();
        if (static_cast<std::size_t>(n) < v.size()) v.erase(v.begin(), v.end() - n);
        out = Value();
        return true;
      });
  r.method(
      "reverse", {A}, RHAI_FN {
        (void)ctx;
        auto& v = a[0]->arr_mut();
        std::reverse(v.begin(), v.end());
        out = Value();
        return true;
      });
  r.method(
      "pad", {A, I, X}, RHAI_FN {
        auto n = a[1]->as_int();
        if (n > 0 && ctx.limits().max_array_size && static_cast<std::size_t>(n) > ctx.limits().max_array_size)
          return ctx.fail(ErrorKind::DataTooLarge, "Size of array");
        if (n > 0 && static_cast<std::size_t>(n) > a[0]->arr().size())
          a[0]->arr_mut().resize(static_cast<std::size_t>(n), *a[2]);
        out = Value();
        return true;
      });
  r.fn(
      "get", {A, I}, RHAI_FN {
        (void)ctx;
        std::size_t i;
        out = norm(a[1]->as_int(), a[0]->arr().size(), i) ? a[0]->arr()[i] : Value();
        return true;
      });
  r.method(
      "set", {A, I, X}, RHAI_FN {
        (void)ctx;
        std::size_t i;
        if (norm(a[1]->as_int(), a[0]->arr().size(), i)) a[0]->arr_mut()[i] = *a[2];
        out = Value();
        return true;
      });
  r.fn(
      "extract", {A, I}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), static_cast<std::int64_t>(a[0]->arr().size()), a[0]->arr().size(), s, n);
        out = Value::array(Array(a[0]->arr().begin() + static_cast<std::ptrdiff_t>(s),
                                 a[0]->arr().begin() + static_cast<std::ptrdiff_t>(s + n)));
        return true;
      });
  r.fn(
      "extract", {A, I, I}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), a[2]->as_int(), a[0]->arr().size(), s, n);
        out = Value::array(Array(a[0]->arr().begin() + static_cast<std::ptrdiff_t>(s),
                                 a[0]->arr().begin() + static_cast<std::ptrdiff_t>(s + n)));
        return true;
      });
  r.fn(
      "extract", {A, R}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        range_window(a[1]->range(), a[0]->arr().size(), s, n);
        out = Value::array(Array(a[0]->arr().begin() + static_cast<std::ptrdiff_t>(s),
                                 a[0]->arr().begin() + static_cast<std::ptrdiff_t>(s + n)));
        return true;
      });
  r.method(
      "split", {A, I}, RHAI_FN {
        (void)ctx;
        auto& v = a[0]->arr_mut();
        auto i = a[1]->as_int();
        auto n = static_cast<std::int64_t>(v.size());
        if (i < 0) i = std::max<std::int64_t>(0, i + n);
        if (i > n) i = n;
        out = Value::array(Array(v.begin() + i, v.end()));
        v.resize(static_cast<std::size_t>(i));
        return true;
      });
  r.method(
      "drain", {A, I, I}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), a[2]->as_int(), a[0]->arr().size(), s, n);
        auto& v = a[0]->arr_mut();
        out = Value::array(
            Array(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n)));
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n));
        return true;
      });
  r.method(
      "drain", {A, R}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        range_window(a[1]->range(), a[0]->arr().size(), s, n);
        auto& v = a[0]->arr_mut();
        out = Value::array(
            Array(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n)));
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n));
        return true;
      });
  r.method(
      "retain", {A, I, I}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), a[2]->as_int(), a[0]->arr().size(), s, n);
        auto& v = a[0]->arr_mut();
        Array kept(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n));
        Array removed(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(s));
        removed.insert(removed.end(), v.begin() + static_cast<std::ptrdiff_t>(s + n), v.end());
        v = std::move(kept);
        out = Value::array(std::move(removed));
        return true;
      });
  r.method(
      "retain", {A, R}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        range_window(a[1]->range(), a[0]->arr().size(), s, n);
        auto& v = a[0]->arr_mut();
        Array kept(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n));
        Array removed(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(s));
        removed.insert(removed.end(), v.begin() + static_cast<std::ptrdiff_t>(s + n), v.end());
        v = std::move(kept);
        out = Value::array(std::move(removed));
        return true;
      });
  r.method(
      "splice", {A, I, I, A}, RHAI_FN {
        (void)ctx;
        std::size_t s, n;
        window(a[1]->as_int(), a[2]->as_int(), a[0]->arr().size(), s, n);
        Value add = *a[3];
        auto& v = a[0]->arr_mut();
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(s), v.begin() + static_cast<std::ptrdiff_t>(s + n));
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(s), add.arr().begin(), add.arr().end());
        out = Value();
        return true;
      });
  r.fn(
      "contains", {A, X}, RHAI_FN {
        (void)ctx;
        bool found = false;
        for (const auto& e : a[0]->arr())
          if (values_equal(e, *a[1])) {
            found = true;
            break;
          }
        out = Value::boolean(found);
        return true;
      });

  // Callback-taking functions: a function pointer, or a function name.
  for (const ParamSpec& cb : {P, S}) {
    r.fn("map", {A, cb}, do_map);
    r.fn("filter", {A, cb}, do_filter);
    r.fn(
        "reduce", {A, cb}, RHAI_FN { return do_reduce(ctx, *a[0], *a[1], Value(), false, out); });
    r.fn(
        "reduce", {A, cb, X}, RHAI_FN { return do_reduce(ctx, *a[0], *a[1], *a[2], false, out); });
    r.fn(
        "reduce_rev", {A, cb}, RHAI_FN { return do_reduce(ctx, *a[0], *a[1], Value(), true, out); });
    r.fn(
        "reduce_rev", {A, cb, X}, RHAI_FN { return do_reduce(ctx, *a[0], *a[1], *a[2], true, out); });
    r.fn(
        "some", {A, cb}, RHAI_FN { return do_quant(ctx, a, out, Quant::Some); });
    r.fn(
        "all", {A, cb}, RHAI_FN { return do_quant(ctx, a, out, Quant::All); });
    r.fn(
        "none", {A, cb}, RHAI_FN { return do_quant(ctx, a, out, Quant::None); });
    r.fn(
        "find", {A, cb}, RHAI_FN { return do_find(ctx, a, 0, out, false, false); });
    r.fn(
        "find", {A, cb, I}, RHAI_FN { return do_find(ctx, a, a[2]->as_int(), out, false, false); });
    r.fn(
        "find_map", {A, cb}, RHAI_FN { return do_find(ctx, a, 0, out, false, true); });
    r.method(
        "retain", {A, cb}, RHAI_FN { return do_partition(ctx, a, out, true); });
    r.method(
        "drain", {A, cb}, RHAI_FN { return do_partition(ctx, a, out, false); });
    r.method("sort", {A, cb}, do_sort_fn);
    r.method(
        "dedup", {A, cb}, RHAI_FN { return do_dedup(ctx, a, a[1], out); });
    r.fn(
        "for_each", {A, cb}, RHAI_FN {
          Value keep = *a[0];
          for (std::size_t i = 0; i < keep.arr().size(); ++i) {
            Value v;
            if (!call_callback(ctx, *a[1], keep.arr()[i], static_cast<std::int64_t>(i), v)) return false;
          }
          out = Value();
          return true;
        });
  }
  r.fn(
      "index_of", {A, P}, RHAI_FN { return do_find(ctx, a, 0, out, true, false); });
  r.fn(
      "index_of", {A, P, I}, RHAI_FN { return do_find(ctx, a, a[2]->as_int(), out, true, false); });
  r.fn(
      "index_of", {A, X}, RHAI_FN {
        (void)ctx;
        const Array& v = a[0]->arr();
        for (std::size_t i = 0; i < v.size(); ++i)
          if (values_equal(v[i], *a[1])) {
            out = Value::integer(static_cast<std::int64_t>(i));
            return true;
          }
        out = Value::integer(-1);
        return true;
      });
  r.fn(
      "index_of", {A, X, I}, RHAI_FN {
        (void)ctx;
        const Array& v = a[0]->arr();
        auto s = a[2]->as_int();
        if (s < 0) s = std::max<std::int64_t>(0, s + static_cast<std::int64_t>(v.size()));
        for (std::size_t i = static_cast<std::size_t>(s); i < v.size(); ++i)
          if (values_equal(v[i], *a[1])) {
            out = Value::integer(static_cast<std::int64_t>(i));
            return true;
          }
        out = Value::integer(-1);
        return true;
      });
  r.method(
      "sort", {A}, RHAI_FN {
        Array v = a[0]->arr();
        bool ok = true;
        merge_sort(v, [&](const Value& x, const Value& y) { return natural_less(x, y, ok); });
        if (!ok) return ctx.fail(ErrorKind::FunctionNotFound, "sort (array) on items that cannot be compared");
        a[0]->arr_mut() = std::move(v);
        out = Value();
        return true;
      });
  r.method(
      "dedup", {A}, RHAI_FN { return do_dedup(ctx, a, nullptr, out); });
  r.fn(
      "zip", {A, A, P}, RHAI_FN {
        Value x = *a[0], y = *a[1];
        Array res;
        std::size_t n = std::min(x.arr().size(), y.arr().size());
        for (std::size_t i = 0; i < n; ++i) {
          Value v;
          if (!call_callback2(ctx, *a[2], x.arr()[i], y.arr()[i], v)) return false;
          res.push_back(std::move(v));
        }
        out = Value::array(std::move(res));
        return true;
      });
}

}  // namespace tesmar::rhai::stdlib
