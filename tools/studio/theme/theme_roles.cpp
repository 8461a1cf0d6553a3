#include "studio/theme/theme_roles.hpp"

#include <cstddef>

#include "studio/theme/themes.hpp"

namespace tesmar::studio::theme_roles {

namespace {

using studio_ui::Color;

struct Row {
  Color legacy;
  std::size_t position;  // field position in the palette
};

// The grey (0.62, 0.64, 0.70) is the dark value of both `neutral` (20) and `text_secondary`
// (22); both tables resolve it to `text_secondary`, which equals `neutral` in both palettes.
constexpr Row kShellRows[] = {
    {{0.93f, 0.94f, 0.96f, 1.0f}, 21},   {{0.62f, 0.64f, 0.70f, 1.0f}, 22},    {{0.42f, 0.44f, 0.50f, 1.0f}, 23},
    {{0.85f, 0.86f, 0.90f, 0.14f}, 24},  {{0.85f, 0.86f, 0.90f, 0.08f}, 25},   {{0.055f, 0.055f, 0.063f, 1.0f}, 3},
    {{0.102f, 0.102f, 0.122f, 1.0f}, 2}, {{0.133f, 0.133f, 0.157f, 1.0f}, 7},  {{0.173f, 0.173f, 0.204f, 1.0f}, 7},
    {{0.212f, 0.212f, 0.247f, 1.0f}, 7}, {{0.145f, 0.145f, 0.172f, 1.0f}, 11}, {{0.181f, 0.181f, 0.216f, 1.0f}, 12},
    {{0.22f, 0.22f, 0.258f, 1.0f}, 13},  {{0.769f, 0.71f, 0.992f, 1.0f}, 14},  {{0.427f, 0.157f, 0.851f, 1.0f}, 15},
    {{0.52f, 0.88f, 0.62f, 1.0f}, 17},   {{0.96f, 0.78f, 0.35f, 1.0f}, 18},    {{0.98f, 0.62f, 0.60f, 1.0f}, 19},
    {{0.98f, 0.62f, 0.60f, 0.12f}, 19},  {{0.50f, 0.51f, 0.55f, 1.0f}, 20},
};

constexpr Row kActivityRows[] = {
    {{0.52f, 0.88f, 0.62f, 1.0f}, 17}, {{0.98f, 0.62f, 0.60f, 1.0f}, 19},   {{0.96f, 0.78f, 0.35f, 1.0f}, 18},
    {{0.62f, 0.64f, 0.70f, 1.0f}, 22}, {{0.769f, 0.71f, 0.992f, 1.0f}, 14}, {{0.93f, 0.94f, 0.96f, 1.0f}, 21},
    {{0.42f, 0.44f, 0.50f, 1.0f}, 23}, {{0.85f, 0.86f, 0.90f, 0.08f}, 25},  {{0.85f, 0.86f, 0.90f, 0.14f}, 24},
};

template <std::size_t N>
Color resolve(const studio_ui::Theme& theme, Color legacy, const Row (&rows)[N]) {
  for (const Row& r : rows) {
    if (r.legacy == legacy) return themes::palette_for_theme(theme).at(r.position);
  }
  return legacy;
}

}  // namespace

Color color(const studio_ui::Theme& theme, Color legacy) { return resolve(theme, legacy, kShellRows); }
Color activity_color(const studio_ui::Theme& theme, Color legacy) { return resolve(theme, legacy, kActivityRows); }

}  // namespace tesmar::studio::theme_roles
