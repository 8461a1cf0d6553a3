// The untyped widget tree under the typed element builders. A view returns a tree of widgets;
// the runtime binds each stateful widget to its state (kept across rebuilds by widget id or by
// position in the tree), lays the tree out for the window size, draws it and offers it each
// input event. Widgets publish messages as type-erased values; `MapWidget` turns a child's
// messages into its parent's. Nothing here is generic over a message type, so the layout,
// drawing and event code lives in .cpp files.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio-ui/color.hpp"
#include "studio-ui/event.hpp"
#include "studio-ui/geometry.hpp"
#include "studio-ui/theme.hpp"

class QPainter;

namespace tesmar::studio_ui {

using AnyMessage = std::any;

class Widget;
using WidgetPtr = std::shared_ptr<Widget>;

struct LayoutNode {
  Rect bounds;  // absolute window coordinates once the runtime has placed the tree
  std::vector<LayoutNode> children;

  void translate(float dx, float dy);
};

// State a widget keeps across view rebuilds (focus, cursor, scroll offset, a held press).
struct WidgetState {
  virtual ~WidgetState() = default;
};

// What handling an event asks of the runtime.
class Shell {
 public:
  // Publishes a message from the widget being handled, through every enclosing map.
  void publish(AnyMessage message);
  void request_redraw() { redraw_ = true; }
  // Keyboard focus moves to the text input of this state; all others lose it.
  void focus(WidgetState* state) { focus_change_ = true, focused_ = state; }
  // The input of this state gives up focus, unless another one asked for it meanwhile.
  void blur(WidgetState* self) {
    if (!focus_change_ || focused_ == self) focus_change_ = true, focused_ = nullptr;
  }

  // Used by the runtime and by MapWidget.
  void push_map(const std::function<AnyMessage(AnyMessage)>* map) { maps_.push_back(map); }
  void pop_map() { maps_.pop_back(); }
  std::vector<AnyMessage> take_messages() { return std::exchange(messages_, {}); }
  bool redraw_requested() const { return redraw_; }
  bool focus_changed() const { return focus_change_; }
  WidgetState* focused() const { return focused_; }
  void reset_requests() { redraw_ = false, focus_change_ = false; }

 private:
  std::vector<const std::function<AnyMessage(AnyMessage)>*> maps_;
  std::vector<AnyMessage> messages_;
  bool redraw_ = false;
  bool focus_change_ = false;
  WidgetState* focused_ = nullptr;
};

// Where the pointer is, if it is over this part of the window (a higher stack layer or the
// outside of a scroll viewport hides it).
using Cursor = std::optional<Point>;

struct DrawContext {
  QPainter& painter;
  const Theme& theme;
  Color text_color;  // inherited by texts and icons that set none
  Cursor cursor;
  Rect viewport;  // the visible part of the window, for culling
  // Drawn after the whole tree (tooltips, menus), in order of registration.
  std::vector<std::function<void(QPainter&)>>* overlays = nullptr;
  WidgetState* focused = nullptr;
};

struct EventContext {
  Shell& shell;
  Cursor cursor;
  Rect viewport;
  WidgetState* focused = nullptr;
};

enum class MouseCursor : std::uint8_t { Default, Pointer, Text, Grab, Grabbing };

class Widget {
 public:
  virtual ~Widget() = default;

  virtual Length width() const { return kShrink; }
  virtual Length height() const { return kShrink; }
  // Child positions in the result are relative to this widget's origin.
  virtual LayoutNode layout(const Limits& limits) = 0;
  virtual void draw(DrawContext& ctx, const LayoutNode& layout) const = 0;
  virtual Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout);
  // Whether the pointer at `p` is over something that takes pointer input (for stack layers).
  virtual bool hit(const LayoutNode& layout, Point p) const;
  virtual MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const;

  virtual std::vector<WidgetPtr>* children() { return nullptr; }
  // Stateful widgets: a kind name, an optional id, and a fresh state.
  virtual std::string_view state_kind() const { return {}; }
  virtual const std::string* state_id() const { return nullptr; }
  virtual std::unique_ptr<WidgetState> make_state() const { return nullptr; }
  void bind_state(WidgetState* s) { state_ = s; }
  WidgetState* state() const { return state_; }

 protected:
  WidgetState* state_ = nullptr;
};

// Offers an event to each child in order and merges their statuses.
Status children_event(std::vector<WidgetPtr>& children, EventContext& ctx, const Event& event,
                      const LayoutNode& layout);
bool children_hit(const std::vector<WidgetPtr>& children, const LayoutNode& layout, Point p);
MouseCursor children_cursor(const std::vector<WidgetPtr>& children, const LayoutNode& layout, Cursor cursor);

// Turns the messages of its child into its parent's.
class MapWidget final : public Widget {
 public:
  MapWidget(WidgetPtr child, std::function<AnyMessage(AnyMessage)> map)
      : child_{std::move(child)}, map_(std::move(map)) {}
  Length width() const override { return child_[0]->width(); }
  Length height() const override { return child_[0]->height(); }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override { return child_[0]->hit(layout.children[0], p); }
  MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const override {
    return child_[0]->mouse_cursor(layout.children[0], cursor);
  }
  std::vector<WidgetPtr>* children() override { return &child_; }

 private:
  std::vector<WidgetPtr> child_;
  std::function<AnyMessage(AnyMessage)> map_;
};

}  // namespace tesmar::studio_ui
