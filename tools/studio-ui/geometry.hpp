// Geometry of the kit's layout: logical pixels as floats, lengths that say how a widget takes
// space (fixed, fill, fill by portion, shrink to content), paddings, alignments and the limits a
// parent hands to a child. Pure values, no Qt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tesmar::studio_ui {

inline constexpr float kUnbounded = std::numeric_limits<float>::infinity();

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;

  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  Rect translated(float dx, float dy) const { return {x + dx, y + dy, width, height}; }
  // The overlap of two rectangles; an empty rectangle when they do not meet.
  Rect intersected(const Rect& o) const {
    float l = std::max(x, o.x), t = std::max(y, o.y);
    float r = std::min(x + width, o.x + o.width), b = std::min(y + height, o.y + o.height);
    if (r <= l || b <= t) return {l, t, 0, 0};
    return {l, t, r - l, b - t};
  }
};

// How a widget takes space along one axis.
struct Length {
  enum class Kind : std::uint8_t { Shrink, Fill, Fixed };
  Kind kind = Kind::Shrink;
  float value = 0;            // pixels for Fixed
  std::uint16_t portion = 1;  // share of the free space for Fill

  static constexpr Length shrink() { return {Kind::Shrink, 0, 1}; }
  static constexpr Length fill() { return {Kind::Fill, 0, 1}; }
  static constexpr Length fill_portion(std::uint16_t n) { return {Kind::Fill, 0, n}; }
  static constexpr Length fixed(float px) { return {Kind::Fixed, px, 1}; }
  constexpr bool is_fill() const { return kind == Kind::Fill; }
  friend bool operator==(const Length&, const Length&) = default;
};

// A length is also written as a bare number of pixels.
constexpr Length px(float v) { return Length::fixed(v); }
inline constexpr Length kFill = Length::fill();
inline constexpr Length kShrink = Length::shrink();

struct Padding {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  constexpr Padding() = default;
  constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}
  constexpr Padding(float vertical, float horizontal)
      : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
  constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}
  constexpr float horizontal() const { return left + right; }
  constexpr float vertical() const { return top + bottom; }
  friend bool operator==(const Padding&, const Padding&) = default;
};

enum class Align : std::uint8_t { Start, Center, End };

// The smallest and largest size a parent allows its child.
struct Limits {
  Size min;
  Size max{kUnbounded, kUnbounded};

  static Limits exact(Size s) { return {s, s}; }
  Limits shrink(const Padding& p) const {
    return {{std::max(0.f, min.width - p.horizontal()), std::max(0.f, min.height - p.vertical())},
            {std::max(0.f, max.width - p.horizontal()), std::max(0.f, max.height - p.vertical())}};
  }
  // Narrows the limits to what the lengths ask: a fixed length pins the axis (within the
  // limits), fill and shrink keep the limits.
  Limits with(Length width, Length height) const {
    Limits l = *this;
    if (width.kind == Length::Kind::Fixed) {
      float w = std::clamp(width.value, min.width, max.width);
      l.min.width = l.max.width = w;
    }
    if (height.kind == Length::Kind::Fixed) {
      float h = std::clamp(height.value, min.height, max.height);
      l.min.height = l.max.height = h;
    }
    return l;
  }
  // The size a widget of these lengths takes, given the size its content wants.
  Size resolve(Length width, Length height, Size content) const {
    auto axis = [](Length len, float lo, float hi, float want) {
      switch (len.kind) {
        case Length::Kind::Fixed:
          return std::clamp(len.value, lo, hi);
        case Length::Kind::Fill:
          return hi == kUnbounded ? std::max(lo, want) : hi;
        case Length::Kind::Shrink:
          break;
      }
      return std::clamp(want, lo, hi);
    };
    return {axis(width, min.width, max.width, content.width), axis(height, min.height, max.height, content.height)};
  }
};

}  // namespace tesmar::studio_ui
