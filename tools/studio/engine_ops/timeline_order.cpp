#include "studio/engine_ops/timeline_order.hpp"

namespace tesmar::studio::engine_ops {

std::strong_ordering studio_timeline_sort_key_cmp(const StudioTimelineSortKey& left,
                                                  const StudioTimelineSortKey& right) {
  if (auto c = right.head <=> left.head; c != 0) return c;
  if (left.semantic_group.has_value() != right.semantic_group.has_value()) {
    return left.semantic_group.has_value() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (left.semantic_group) {
    // Byte order, descending: std::string compares as unsigned bytes.
    if (auto c = right.semantic_group->compare(*left.semantic_group); c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  if (auto c = left.phase <=> right.phase; c != 0) return c;
  if (auto c = left.ordinal <=> right.ordinal; c != 0) return c;
  const int c = left.id.compare(right.id);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace tesmar::studio::engine_ops
