// Fonts and text measuring. Texts are shaped and measured by Qt (QTextLayout) on a fixed
// 96-dpi reference device, so a size in logical pixels gives the same metrics on every screen
// and on the offscreen platform. Fonts are registered from bytes that the program embeds; a
// text that names no family takes the default font set with `set_default_font`.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "studio-ui/geometry.hpp"

class QFont;

namespace tesmar::studio_ui {

enum class Weight : std::uint16_t { Normal = 400, Medium = 500, Semibold = 600, Bold = 700 };

struct Font {
  std::string family;  // empty: the default family
  Weight weight = Weight::Normal;
  bool monospace = false;  // a hint used when the family is missing
  friend bool operator==(const Font&, const Font&) = default;

  static Font named(std::string family, Weight w = Weight::Normal) { return {std::move(family), w, false}; }
  Font with_weight(Weight w) const { return {family, w, monospace}; }
};

enum class Wrapping : std::uint8_t { None, Word, WordOrGlyph };

// Adds a font from its file bytes (TrueType or OpenType); the bytes must outlive the program.
// Returns the family name the font registered under.
std::expected<std::string, std::string> register_font(std::span<const std::uint8_t> bytes);
void set_default_font(Font font);
const Font& default_font();

// The Qt font for a family, weight and size in logical pixels (fractional sizes kept).
QFont qt_font(const Font& font, float size);

struct TextMetrics {
  Size size;                       // width of the widest line; lines × line height
  std::vector<std::string> lines;  // the text of each laid-out line
};

// Lays the text out in lines no wider than `max_width` (when wrapping) and measures it. A line
// is `size * line_height` high; an empty text is one line high and zero wide.
TextMetrics measure_text(std::string_view text, const Font& font, float size, float line_height, float max_width,
                         Wrapping wrapping);

// Width of a single line of text without wrapping.
float text_width(std::string_view text, const Font& font, float size);

}  // namespace tesmar::studio_ui

class QPainter;
class QPaintDevice;

namespace tesmar::studio_ui {

struct Color;

// Draws the text laid out as `measure_text` does, each line placed by `align_x` inside the
// bounds and the block by `align_y`, the glyphs vertically centred in their line height.
void paint_text(QPainter& painter, const Rect& bounds, std::string_view text, const Font& font, float size,
                float line_height, const Color& color, Align align_x, Align align_y, Wrapping wrapping);

// The reference paint device of all measuring (96 dpi).
QPaintDevice* reference_device();

}  // namespace tesmar::studio_ui
