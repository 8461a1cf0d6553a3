#include "studio/chrome/surfaces.hpp"

namespace tesmar::studio {

std::string_view surface_title(V1Surface surface) {
  constexpr std::string_view kTitles[] = {"Home",  "Cloud",   "Activity", "Agents", "Ontology",   "Projections",
                                          "Facts", "Intents", "Effects",  "Events", "Provenance", "Commands"};
  auto i = static_cast<std::size_t>(surface);
  return i < std::size(kTitles) ? kTitles[i] : kTitles[0];
}

}  // namespace tesmar::studio
