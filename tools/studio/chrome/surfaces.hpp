// The twelve surfaces of the Studio's default interface, in their fixed order. The chrome (the
// bottom bar's switcher, the top bar's and the menus' navigation) carries them in its messages
// and never changes them; the first five have surfaces of their own, the others a placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tesmar::studio {

enum class V1Surface : std::uint8_t {
  Home,
  Cloud,
  Activity,
  Agents,
  Ontology,
  Projections,
  Facts,
  Intents,
  Effects,
  Events,
  Provenance,
  Commands,
};

inline constexpr std::array<V1Surface, 12> kV1Surfaces{
    V1Surface::Home,     V1Surface::Cloud,       V1Surface::Activity,   V1Surface::Agents,
    V1Surface::Ontology, V1Surface::Projections, V1Surface::Facts,      V1Surface::Intents,
    V1Surface::Effects,  V1Surface::Events,      V1Surface::Provenance, V1Surface::Commands,
};

// The surface's title, such as "Home" or "Provenance".
std::string_view surface_title(V1Surface surface);

}  // namespace tesmar::studio
