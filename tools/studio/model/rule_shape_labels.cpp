#include <algorithm>

#include "studio/model/analysis.hpp"

namespace tesmar::studio::model {
namespace {

int label_rank(std::string_view label) {
  if (label == "unconstrained") return 0;
  if (label == "guarded") return 1;
  if (label == "frontier_guarded") return 2;
  if (label == "acyclic") return 3;
  if (label == "star_join_friendly") return 4;
  return 5;
}

}  // namespace

std::vector<std::string> ModelTheorySummary::rule_shape_labels_for_relation(std::string_view relation) const {
  std::vector<std::string> labels;
  for (const auto& shape : rule_shapes) {
    if (shape.head_relation != relation) continue;
    labels.insert(labels.end(), shape.labels.begin(), shape.labels.end());
  }
  std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    const int ra = label_rank(a), rb = label_rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

}  // namespace tesmar::studio::model
