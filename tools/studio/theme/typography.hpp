// Text tones of the kit: a tone picks the palette colour that many fields after `text`, so tone
// 0 is `text` and tone 1 `text_secondary` (the two the loading indicators use).
#pragma once

#include <cstdint>
#include <optional>

#include "studio-ui/color.hpp"
#include "studio-ui/theme.hpp"

namespace tesmar::studio::typography {

struct TextStyle {
  std::optional<studio_ui::Color> color;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A tone past the palette's last field gives `focus_ring`, the last colour.
TextStyle style_for_tone(const studio_ui::Theme& theme, std::uint8_t tone);

}  // namespace tesmar::studio::typography
