// Structural equality of two value trees, shared by the JSON value and the canonical value. Nested
// arrays and objects are walked with an explicit stack, so input-controlled depth never grows the call
// stack. `same_scalar` compares two nodes of the same kind that is neither an array nor an object.
#pragma once

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

namespace tesmar::core::json::detail {

template <auto ArrayKind, auto ObjectKind, typename V, typename SameScalar>
bool tree_equal(const V& a, const V& b, SameScalar same_scalar) {
  std::vector<std::pair<const V*, const V*>> work;
  const V* x = &a;
  const V* y = &b;
  while (true) {
    if (x->kind() != y->kind()) return false;
    if (x->kind() == ArrayKind) {
      const auto& p = x->as_array();
      const auto& q = y->as_array();
      if (p.size() != q.size()) return false;
      for (std::size_t i = p.size(); i-- > 0;) work.emplace_back(&p[i], &q[i]);
    } else if (x->kind() == ObjectKind) {
      const auto& p = x->as_object();
      const auto& q = y->as_object();
      if (p.size() != q.size()) return false;
      for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        work.emplace_back(&i->second, &j->second);
      }
    } else if (!same_scalar(*x, *y)) {
      return false;
    }
    if (work.empty()) return true;
    std::tie(x, y) = work.back();
    work.pop_back();
  }
}

}  // namespace tesmar::core::json::detail
