#include "cli/lang/relation_namespace.hpp"

#include <array>

namespace tesmar::cli::lang::namespaces {

std::string relation_namespace(std::string_view name, std::string_view root_label) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(root_label);
  const std::string_view first = name.substr(0, dot);
  if (first != "decision") return std::string(first);
  const std::string_view rest = name.substr(dot + 1);
  const std::size_t outcome_end = rest.find('.');
  const std::string_view outcome = rest.substr(0, outcome_end);
  static constexpr std::array<std::string_view, 5> kOutcomes = {"accepted", "approved", "rejected", "refuted",
                                                                "requires_review"};
  bool known = false;
  for (const auto o : kOutcomes) known = known || o == outcome;
  if (known && outcome_end != std::string_view::npos) {
    const std::string_view after = rest.substr(outcome_end + 1);
    const std::string_view domain = after.substr(0, after.find('.'));
    if (!domain.empty()) return std::string(domain);
  }
  return "decision";
}

}  // namespace tesmar::cli::lang::namespaces
