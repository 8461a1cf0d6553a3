// Colours of the kit: straight (not premultiplied) RGBA as four floats in 0..1, kept as written
// (gamma-encoded). Equality is exact float equality, so a constant written as a float literal
// compares equal to the same literal anywhere. Pure, no Qt.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace tesmar::studio_ui {

struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  friend bool operator==(const Color&, const Color&) = default;

  static constexpr Color rgb(float r, float g, float b) { return {r, g, b, 1.0f}; }
  static constexpr Color rgba(float r, float g, float b, float a) { return {r, g, b, a}; }
  // The colour with its red, green and blue kept and its alpha replaced.
  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // 0.2126 R + 0.7152 G + 0.0722 B on the stored components, alpha ignored.
  constexpr float luminance() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
  // Each component rounded to 8 bits (in double precision, so 0.7f, just below 0.7, gives 178).
  std::array<std::uint8_t, 4> to_rgba8() const {
    auto c = [](float v) {
      double clamped = v < 0 ? 0 : (v > 1 ? 1 : v);
      return static_cast<std::uint8_t>(std::lround(clamped * 255.0));
    };
    return {c(r), c(g), c(b), c(a)};
  }
};

inline constexpr Color kTransparent{0, 0, 0, 0};
inline constexpr Color kBlack{0, 0, 0, 1};
inline constexpr Color kWhite{1, 1, 1, 1};

// Linear mix of two colours: t = 0 gives a, t = 1 gives b.
constexpr Color mix(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

}  // namespace tesmar::studio_ui
