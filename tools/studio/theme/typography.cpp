#include "studio/theme/typography.hpp"

#include "studio/theme/themes.hpp"

namespace tesmar::studio::typography {

TextStyle style_for_tone(const studio_ui::Theme& theme, std::uint8_t tone) {
  themes::Palette p = themes::palette_for_theme(theme);
  constexpr std::size_t kText = 21;
  std::size_t position = std::min<std::size_t>(kText + tone, themes::Palette::kSize - 1);
  return {p.at(position)};
}

}  // namespace tesmar::studio::typography
