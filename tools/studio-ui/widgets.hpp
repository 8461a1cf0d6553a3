// The kit's widgets as untyped nodes: rows and columns, containers, buttons, texts, spaces,
// layered stacks, scroll areas, tooltips, mouse areas, canvases, SVG images and the text input
// (in text_input.hpp). Their fields are the configuration the typed builders of element.hpp
// fill; layout, drawing and event handling are in the .cpp files. Lengths left unset follow the
// content: a parent whose child fills an axis fills it too.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "studio-ui/style.hpp"
#include "studio-ui/text.hpp"
#include "studio-ui/widget.hpp"

namespace tesmar::studio_ui {

// Width and height, each either set by the view or derived from the children.
struct Sizing {
  std::optional<Length> width;
  std::optional<Length> height;
  Length resolved_width(const std::vector<WidgetPtr>& kids) const;
  Length resolved_height(const std::vector<WidgetPtr>& kids) const;
};

enum class Axis : std::uint8_t { Horizontal, Vertical };

class FlexWidget final : public Widget {
 public:
  explicit FlexWidget(Axis axis) : axis(axis) {}
  Axis axis;
  std::vector<WidgetPtr> items;
  float spacing = 0;
  Padding padding;
  Sizing sizing;
  Align align = Align::Start;  // on the cross axis
  bool clip = false;

  Length width() const override { return sizing.resolved_width(items); }
  Length height() const override { return sizing.resolved_height(items); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  std::vector<WidgetPtr>* children() override { return &items; }
};

class SpaceWidget final : public Widget {
 public:
  Length w = kShrink;
  Length h = kShrink;
  Length width() const override { return w; }
  Length height() const override { return h; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext&, const LayoutNode&) const override {}
};

class TextWidget final : public Widget {
 public:
  std::string content;
  Font font;
  float size = 14;
  float line_height = 1.3f;
  std::optional<Color> color;
  ColorFn color_fn;  // wins over `color` when set
  Length w = kShrink;
  Length h = kShrink;
  Align align_x = Align::Start;
  Align align_y = Align::Start;
  Wrapping wrapping = Wrapping::Word;

  Length width() const override { return w; }
  Length height() const override { return h; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
};

class ContainerWidget final : public Widget {
 public:
  std::vector<WidgetPtr> child;  // exactly one
  Sizing sizing;
  float max_width = kUnbounded;
  float max_height = kUnbounded;
  Padding padding;
  Align align_x = Align::Start;
  Align align_y = Align::Start;
  ContainerStyleFn style;
  bool clip = false;

  Length width() const override { return sizing.resolved_width(child); }
  Length height() const override { return sizing.resolved_height(child); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  bool hit(const LayoutNode& layout, Point p) const override;
  std::vector<WidgetPtr>* children() override { return &child; }
};

struct ButtonState final : WidgetState {
  bool pressed = false;
};

class ButtonWidget final : public Widget {
 public:
  std::vector<WidgetPtr> child;
  std::optional<AnyMessage> on_press;  // none: disabled
  Sizing sizing;
  Padding padding{5, 10};
  ButtonStyleFn style;  // default_button_style when unset
  bool clip = true;

  Length width() const override { return sizing.resolved_width(child); }
  Length height() const override { return sizing.resolved_height(child); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override { return layout.bounds.contains(p); }
  MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const override;
  std::vector<WidgetPtr>* children() override { return &child; }
  std::string_view state_kind() const override { return "button"; }
  std::unique_ptr<WidgetState> make_state() const override { return std::make_unique<ButtonState>(); }

  ButtonStatus status(Cursor cursor, const LayoutNode& layout) const;
};

// Layers drawn over one another; the first is the bottom. A layer hides the pointer from the
// layers below where it takes pointer input itself, and catches their events there.
class StackWidget final : public Widget {
 public:
  std::vector<WidgetPtr> layers;
  Sizing sizing;

  Length width() const override { return sizing.resolved_width(layers); }
  Length height() const override { return sizing.resolved_height(layers); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  std::vector<WidgetPtr>* children() override { return &layers; }
};

// An SVG drawing scaled into its box. With a tint, every painted shape takes the tint's colour
// and keeps its own coverage (a one-colour silhouette).
class SvgWidget final : public Widget {
 public:
  std::string_view data;  // static bytes; never copied
  Length w = kFill;
  Length h = kShrink;
  std::optional<Color> tint;
  ColorFn tint_fn;  // wins over `tint`
  float opacity = 1.0f;

  Length width() const override { return w; }
  Length height() const override { return h; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
};

enum class ScrollDirection : std::uint8_t { Vertical, Horizontal, Both };

struct ScrollState final : WidgetState {
  Point offset;
  std::optional<float> drag_grab;  // pointer distance into the scroller while dragging
  Axis drag_axis = Axis::Vertical;
};

class ScrollableWidget final : public Widget {
 public:
  std::vector<WidgetPtr> child;
  ScrollDirection direction = ScrollDirection::Vertical;
  Sizing sizing;
  float bar_width = 10;
  float scroller_width = 10;
  float margin = 0;
  ScrollStyleFn style;  // default_scroll_style when unset
  std::optional<std::string> id;

  Length width() const override { return sizing.width.value_or(kShrink); }
  Length height() const override { return sizing.height.value_or(kShrink); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override { return layout.bounds.contains(p); }
  std::vector<WidgetPtr>* children() override { return &child; }
  std::string_view state_kind() const override { return "scrollable"; }
  const std::string* state_id() const override { return id ? &*id : nullptr; }
  std::unique_ptr<WidgetState> make_state() const override { return std::make_unique<ScrollState>(); }

  // Scrolls so that the offset is `offset`, kept inside the content.
  static void scroll_to(ScrollState& state, Point offset);
};

enum class TooltipPosition : std::uint8_t { Top, Bottom, Left, Right, FollowCursor };

class TooltipWidget final : public Widget {
 public:
  std::vector<WidgetPtr> child;  // [content, tip]
  TooltipPosition position = TooltipPosition::Bottom;
  float gap = 0;
  float padding = 0;
  ContainerStyleFn style;

  Length width() const override { return child[0]->width(); }
  Length height() const override { return child[0]->height(); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override { return child[0]->hit(layout.children[0], p); }
  MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const override {
    return child[0]->mouse_cursor(layout.children[0], cursor);
  }
  std::vector<WidgetPtr>* children() override { return &child; }
};

struct MouseAreaState final : WidgetState {
  bool hovered = false;
};

class MouseAreaWidget final : public Widget {
 public:
  std::vector<WidgetPtr> child;
  std::optional<AnyMessage> on_press;
  std::optional<AnyMessage> on_release;
  std::optional<AnyMessage> on_right_press;
  std::optional<AnyMessage> on_middle_press;
  std::optional<AnyMessage> on_enter;
  std::optional<AnyMessage> on_exit;
  std::function<AnyMessage(Point)> on_move;  // the pointer position relative to the area
  MouseCursor cursor = MouseCursor::Default;

  Length width() const override { return child[0]->width(); }
  Length height() const override { return child[0]->height(); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override;
  MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const override;
  std::vector<WidgetPtr>* children() override { return &child; }
  std::string_view state_kind() const override { return "mouse_area"; }
  std::unique_ptr<WidgetState> make_state() const override { return std::make_unique<MouseAreaState>(); }
};

// A free drawing surface. `paint` draws with Qt's painter inside `bounds`; `handle` turns an
// event (positions relative to the canvas) into a message or nothing.
struct CanvasProgram {
  std::function<void(QPainter&, const Rect& bounds, const Theme&, Cursor)> paint;
  std::function<std::optional<AnyMessage>(const Event&, const Rect& bounds, Cursor)> handle;
  bool interactive = false;  // takes pointer input over its whole area
};

class CanvasWidget final : public Widget {
 public:
  CanvasProgram program;
  Length w = kFill;
  Length h = kFill;

  Length width() const override { return w; }
  Length height() const override { return h; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override {
    return program.interactive && layout.bounds.contains(p);
  }
};

// A widget whose content is built for the size it is given, at every layout.
class ResponsiveWidget final : public Widget {
 public:
  std::function<WidgetPtr(Size)> build;
  std::vector<WidgetPtr> child;
  Length w = kFill;
  Length h = kShrink;

  Length width() const override { return w; }
  Length height() const override { return h; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  std::vector<WidgetPtr>* children() override { return &child; }
};

}  // namespace tesmar::studio_ui
