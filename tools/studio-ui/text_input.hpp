// The single-line text input. The value belongs to the view: every edit publishes the new text
// through `on_input` and the input shows whatever value the next view gives it. Cursor,
// selection, focus and horizontal scroll are the widget's state, kept across rebuilds by the
// input's id (or its place in the tree). Cursor movement and word boundaries come from Qt's
// text layout; copy, cut and paste use the system clipboard; input-method commits are typed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "studio-ui/style.hpp"
#include "studio-ui/text.hpp"
#include "studio-ui/widget.hpp"

namespace tesmar::studio_ui {

struct TextInputState final : WidgetState {
  std::size_t cursor = 0;  // in code points of the value
  std::size_t anchor = 0;  // selection runs from anchor to cursor
  float scroll_x = 0;
  std::string preedit;
  bool selecting = false;  // a pointer drag extends the selection
  bool pending_select_all = false;

  bool has_selection() const { return cursor != anchor; }
  std::size_t selection_start() const { return std::min(cursor, anchor); }
  std::size_t selection_end() const { return std::max(cursor, anchor); }
};

class TextInputWidget final : public Widget {
 public:
  std::string placeholder;
  std::string value;
  std::function<AnyMessage(std::string)> on_input;  // none: read-only
  std::optional<AnyMessage> on_submit;
  std::function<AnyMessage(std::string)> on_paste;  // none: a paste is an edit
  bool secure = false;
  std::optional<std::string> id;
  Font font;
  float size = 14;
  float line_height = 1.3f;
  Padding padding{5};
  Length w = kFill;
  TextInputStyleFn style;  // default_text_input_style when unset

  Length width() const override { return w; }
  Length height() const override { return kShrink; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override { return layout.bounds.contains(p); }
  MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const override;
  std::string_view state_kind() const override { return "text_input"; }
  const std::string* state_id() const override { return id ? &*id : nullptr; }
  std::unique_ptr<WidgetState> make_state() const override { return std::make_unique<TextInputState>(); }

  // The text shown for the value: the value, or one mask glyph per character when secure.
  std::string display_text() const;
};

}  // namespace tesmar::studio_ui
