// The multi-line text editor. Its text lives in a `TextEditorContent` that the caller keeps in
// its state (a shared handle over Qt's text document and cursor); the widget shows the content
// and publishes every edit, cursor move and selection as an `EditorAction`, which the caller
// applies with `TextEditorContent::perform` in its update. A key binding decides per key press
// whether the widget acts as usual, sends a message instead, or ignores the key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "studio-ui/style.hpp"
#include "studio-ui/text.hpp"
#include "studio-ui/widget.hpp"

class QTextDocument;

namespace tesmar::studio_ui {

struct EditorAction {
  enum class Kind : std::uint8_t {
    Insert,     // `text` at the cursor, replacing the selection
    Backspace,  // the selection, else the character (word with `word`) before the cursor
    Delete,     // the selection, else the character (word) after the cursor
    Move,       // `motion`, extending the selection with `select`
    Click,      // the cursor to `position`, extending with `select`
    Drag,       // extends the selection to `position`
    SelectAll,
    SelectWord,  // the word at `position`
  };
  enum class Motion : std::uint8_t { Left, Right, Up, Down, WordLeft, WordRight, LineStart, LineEnd, Start, End };
  Kind kind = Kind::Insert;
  std::string text;
  Motion motion = Motion::Left;
  bool select = false;
  bool word = false;
  int position = 0;  // a document position (UTF-16 index)
  friend bool operator==(const EditorAction&, const EditorAction&) = default;

  static EditorAction of(Kind k) {
    EditorAction a;
    a.kind = k;
    return a;
  }
  static EditorAction insert(std::string t) {
    EditorAction a = of(Kind::Insert);
    a.text = std::move(t);
    return a;
  }
};

class TextEditorContent {
 public:
  TextEditorContent();
  explicit TextEditorContent(std::string text);
  std::string text() const;
  void set_text(const std::string& text);
  void perform(const EditorAction& action);
  int cursor_position() const;
  int anchor_position() const;
  QTextDocument& document() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

struct TextEditorStyle {
  std::optional<Color> background;
  Border border;
  Color placeholder = kBlack;
  Color value = kBlack;
  Color selection = kBlack;
  friend bool operator==(const TextEditorStyle&, const TextEditorStyle&) = default;
};
using TextEditorStyleFn = std::function<TextEditorStyle(const Theme&, TextInputStatus)>;

// What a key press does in the editor.
struct KeyBinding {
  enum class Kind : std::uint8_t { Default, Message, Ignore };
  Kind kind = Kind::Default;
  AnyMessage message;
};

struct TextEditorState final : WidgetState {
  bool dragging = false;
  float scroll_y = 0;  // keeps the cursor's line in view when the text is taller than the box
};

class TextEditorWidget final : public Widget {
 public:
  TextEditorContent content;
  std::optional<std::string> placeholder;
  std::optional<std::string> id;
  std::function<AnyMessage(EditorAction)> on_action;  // none: read-only
  std::function<std::optional<KeyBinding>(const Event&)> key_binding;
  Font font;
  float size = 14;
  float line_height_px = 0;  // a fixed line height in pixels; 0: 1.3 times the size
  Padding padding{5};
  Length w = kFill;
  Length h = kShrink;
  float min_height = 0;
  Wrapping wrapping = Wrapping::WordOrGlyph;
  TextEditorStyleFn style;

  Length width() const override { return w; }
  Length height() const override { return h; }
  LayoutNode layout(const Limits& limits) override;
  void draw(DrawContext& ctx, const LayoutNode& layout) const override;
  Status on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) override;
  bool hit(const LayoutNode& layout, Point p) const override { return layout.bounds.contains(p); }
  MouseCursor mouse_cursor(const LayoutNode& layout, Cursor cursor) const override;
  std::string_view state_kind() const override { return "text_editor"; }
  const std::string* state_id() const override { return id ? &*id : nullptr; }
  std::unique_ptr<WidgetState> make_state() const override { return std::make_unique<TextEditorState>(); }
};

}  // namespace tesmar::studio_ui
