// The typed face of the widget tree. `Element<Msg>` is a widget whose messages are `Msg`;
// builders (`row`, `column`, `container`, `button`, `text`, ...) return small builder objects
// with chainable setters that turn into elements. Message-free builders (text, space, svg)
// turn into an element of any message type. `Element::map` wraps an element so that its
// messages become the parent's.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "studio-ui/text_editor.hpp"
#include "studio-ui/text_input.hpp"
#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

template <class Msg>
class Element {
 public:
  using Message = Msg;
  Element() = default;
  explicit Element(WidgetPtr widget) : widget_(std::move(widget)) {}
  const WidgetPtr& widget() const { return widget_; }
  explicit operator bool() const { return static_cast<bool>(widget_); }

  template <class F>
  auto map(F f) const -> Element<std::invoke_result_t<F, Msg>> {
    using Out = std::invoke_result_t<F, Msg>;
    return Element<Out>(std::make_shared<MapWidget>(
        widget_, [f = std::move(f)](AnyMessage m) -> AnyMessage { return Out(f(std::any_cast<Msg>(std::move(m)))); }));
  }

 private:
  WidgetPtr widget_;
};

namespace detail {

template <class W>
class MessageFree {
 public:
  MessageFree() : w_(std::make_shared<W>()) {}
  template <class Msg>
  operator Element<Msg>() const {
    return Element<Msg>(w_);
  }
  std::shared_ptr<W> w_;
};

}  // namespace detail

// ---- message-free widgets ----

class Text : public detail::MessageFree<TextWidget> {
 public:
  explicit Text(std::string content) { w_->content = std::move(content); }
  Text& size(float s) { return w_->size = s, *this; }
  Text& line_height(float lh) { return w_->line_height = lh, *this; }
  Text& font(Font f) { return w_->font = std::move(f), *this; }
  Text& color(Color c) { return w_->color = c, *this; }
  Text& color(ColorFn f) { return w_->color_fn = std::move(f), *this; }
  Text& width(Length l) { return w_->w = l, *this; }
  Text& height(Length l) { return w_->h = l, *this; }
  Text& align_x(Align a) { return w_->align_x = a, *this; }
  Text& align_y(Align a) { return w_->align_y = a, *this; }
  Text& wrapping(Wrapping wr) { return w_->wrapping = wr, *this; }
};
inline Text text(std::string content) { return Text(std::move(content)); }

class Space : public detail::MessageFree<SpaceWidget> {
 public:
  Space(Length w, Length h) { w_->w = w, w_->h = h; }
};
inline Space space(Length w, Length h) { return Space(w, h); }
inline Space horizontal_space() { return Space(kFill, kShrink); }
inline Space vertical_space() { return Space(kShrink, kFill); }

class Svg : public detail::MessageFree<SvgWidget> {
 public:
  explicit Svg(std::string_view data) { w_->data = data; }
  Svg& width(Length l) { return w_->w = l, *this; }
  Svg& height(Length l) { return w_->h = l, *this; }
  Svg& size(float s) { return w_->w = w_->h = Length::fixed(s), *this; }
  Svg& tint(Color c) { return w_->tint = c, *this; }
  Svg& tint(ColorFn f) { return w_->tint_fn = std::move(f), *this; }
  Svg& opacity(float o) { return w_->opacity = o, *this; }
};
inline Svg svg(std::string_view data) { return Svg(data); }

// ---- layout ----

template <class Msg>
class Flex {
 public:
  Flex(Axis axis, std::vector<Element<Msg>> items) : w_(std::make_shared<FlexWidget>(axis)) {
    for (auto& e : items) {
      if (e) w_->items.push_back(e.widget());
    }
  }
  Flex& push(Element<Msg> e) {
    if (e) w_->items.push_back(e.widget());
    return *this;
  }
  Flex& spacing(float s) { return w_->spacing = s, *this; }
  Flex& padding(Padding p) { return w_->padding = p, *this; }
  Flex& width(Length l) { return w_->sizing.width = l, *this; }
  Flex& height(Length l) { return w_->sizing.height = l, *this; }
  Flex& align(Align a) { return w_->align = a, *this; }
  Flex& clip(bool c = true) { return w_->clip = c, *this; }
  bool empty() const { return w_->items.empty(); }
  operator Element<Msg>() const { return Element<Msg>(w_); }
  Element<Msg> into() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<FlexWidget> w_;
};

template <class Msg>
Flex<Msg> row(std::vector<Element<Msg>> items = {}) {
  return Flex<Msg>(Axis::Horizontal, std::move(items));
}
template <class Msg>
Flex<Msg> column(std::vector<Element<Msg>> items = {}) {
  return Flex<Msg>(Axis::Vertical, std::move(items));
}

template <class Msg>
class Container {
 public:
  explicit Container(Element<Msg> content) : w_(std::make_shared<ContainerWidget>()) {
    w_->child.push_back(content ? content.widget() : Element<Msg>(Space(kShrink, kShrink)).widget());
  }
  Container& width(Length l) { return w_->sizing.width = l, *this; }
  Container& height(Length l) { return w_->sizing.height = l, *this; }
  Container& max_width(float v) { return w_->max_width = v, *this; }
  Container& max_height(float v) { return w_->max_height = v, *this; }
  Container& padding(Padding p) { return w_->padding = p, *this; }
  Container& align_x(Align a) { return w_->align_x = a, *this; }
  Container& align_y(Align a) { return w_->align_y = a, *this; }
  Container& center_x() { return w_->align_x = Align::Center, *this; }
  Container& center_y() { return w_->align_y = Align::Center, *this; }
  Container& center() { return w_->align_x = w_->align_y = Align::Center, *this; }
  Container& style(ContainerStyleFn f) { return w_->style = std::move(f), *this; }
  Container& clip(bool c = true) { return w_->clip = c, *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }
  Element<Msg> into() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<ContainerWidget> w_;
};

template <class Msg>
Container<Msg> container(Element<Msg> content) {
  return Container<Msg>(std::move(content));
}

template <class Msg>
class Stack {
 public:
  explicit Stack(std::vector<Element<Msg>> layers) : w_(std::make_shared<StackWidget>()) {
    for (auto& e : layers) {
      if (e) w_->layers.push_back(e.widget());
    }
  }
  Stack& push(Element<Msg> e) {
    if (e) w_->layers.push_back(e.widget());
    return *this;
  }
  Stack& width(Length l) { return w_->sizing.width = l, *this; }
  Stack& height(Length l) { return w_->sizing.height = l, *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<StackWidget> w_;
};

template <class Msg>
Stack<Msg> stack(std::vector<Element<Msg>> layers) {
  return Stack<Msg>(std::move(layers));
}

template <class Msg>
class Scrollable {
 public:
  explicit Scrollable(Element<Msg> content) : w_(std::make_shared<ScrollableWidget>()) {
    w_->child.push_back(content.widget());
  }
  Scrollable& direction(ScrollDirection d) { return w_->direction = d, *this; }
  Scrollable& width(Length l) { return w_->sizing.width = l, *this; }
  Scrollable& height(Length l) { return w_->sizing.height = l, *this; }
  Scrollable& bar(float bar_width, float scroller_width, float margin = 0) {
    return w_->bar_width = bar_width, w_->scroller_width = scroller_width, w_->margin = margin, *this;
  }
  Scrollable& style(ScrollStyleFn f) { return w_->style = std::move(f), *this; }
  Scrollable& id(std::string i) { return w_->id = std::move(i), *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<ScrollableWidget> w_;
};

template <class Msg>
Scrollable<Msg> scrollable(Element<Msg> content) {
  return Scrollable<Msg>(std::move(content));
}

// ---- interaction ----

template <class Msg>
class Button {
 public:
  explicit Button(Element<Msg> content) : w_(std::make_shared<ButtonWidget>()) {
    w_->child.push_back(content.widget());
  }
  Button& on_press(Msg m) { return w_->on_press = AnyMessage(std::move(m)), *this; }
  Button& on_press_maybe(std::optional<Msg> m) {
    if (m)
      w_->on_press = AnyMessage(std::move(*m));
    else
      w_->on_press.reset();
    return *this;
  }
  Button& width(Length l) { return w_->sizing.width = l, *this; }
  Button& height(Length l) { return w_->sizing.height = l, *this; }
  Button& padding(Padding p) { return w_->padding = p, *this; }
  Button& style(ButtonStyleFn f) { return w_->style = std::move(f), *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<ButtonWidget> w_;
};

template <class Msg>
Button<Msg> button(Element<Msg> content) {
  return Button<Msg>(std::move(content));
}

template <class Msg>
class Tooltip {
 public:
  Tooltip(Element<Msg> content, Element<Msg> tip, TooltipPosition position) : w_(std::make_shared<TooltipWidget>()) {
    w_->child.push_back(content.widget());
    w_->child.push_back(tip.widget());
    w_->position = position;
  }
  Tooltip& gap(float g) { return w_->gap = g, *this; }
  Tooltip& padding(float p) { return w_->padding = p, *this; }
  Tooltip& style(ContainerStyleFn f) { return w_->style = std::move(f), *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<TooltipWidget> w_;
};

template <class Msg>
Tooltip<Msg> tooltip(Element<Msg> content, Element<Msg> tip, TooltipPosition position) {
  return Tooltip<Msg>(std::move(content), std::move(tip), position);
}

template <class Msg>
class MouseArea {
 public:
  explicit MouseArea(Element<Msg> content) : w_(std::make_shared<MouseAreaWidget>()) {
    w_->child.push_back(content.widget());
  }
  MouseArea& on_press(Msg m) { return w_->on_press = AnyMessage(std::move(m)), *this; }
  MouseArea& on_release(Msg m) { return w_->on_release = AnyMessage(std::move(m)), *this; }
  MouseArea& on_right_press(Msg m) { return w_->on_right_press = AnyMessage(std::move(m)), *this; }
  MouseArea& on_middle_press(Msg m) { return w_->on_middle_press = AnyMessage(std::move(m)), *this; }
  MouseArea& on_enter(Msg m) { return w_->on_enter = AnyMessage(std::move(m)), *this; }
  MouseArea& on_exit(Msg m) { return w_->on_exit = AnyMessage(std::move(m)), *this; }
  MouseArea& on_move(std::function<Msg(Point)> f) {
    w_->on_move = [f = std::move(f)](Point p) -> AnyMessage { return f(p); };
    return *this;
  }
  MouseArea& cursor(MouseCursor c) { return w_->cursor = c, *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<MouseAreaWidget> w_;
};

template <class Msg>
MouseArea<Msg> mouse_area(Element<Msg> content) {
  return MouseArea<Msg>(std::move(content));
}

template <class Msg>
class Canvas {
 public:
  Canvas() : w_(std::make_shared<CanvasWidget>()) {}
  Canvas& paint(std::function<void(QPainter&, const Rect&, const Theme&, Cursor)> f) {
    return w_->program.paint = std::move(f), *this;
  }
  // `f` answers an event (positions relative to the canvas) with a message or nothing.
  Canvas& on_event(std::function<std::optional<Msg>(const Event&, const Rect&, Cursor)> f) {
    w_->program.interactive = true;
    w_->program.handle = [f = std::move(f)](const Event& e, const Rect& r, Cursor c) -> std::optional<AnyMessage> {
      auto m = f(e, r, c);
      if (!m) return std::nullopt;
      return AnyMessage(std::move(*m));
    };
    return *this;
  }
  Canvas& width(Length l) { return w_->w = l, *this; }
  Canvas& height(Length l) { return w_->h = l, *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<CanvasWidget> w_;
};

template <class Msg>
Canvas<Msg> canvas() {
  return Canvas<Msg>();
}

template <class Msg>
class TextInput {
 public:
  TextInput(std::string placeholder, std::string value) : w_(std::make_shared<TextInputWidget>()) {
    w_->placeholder = std::move(placeholder);
    w_->value = std::move(value);
  }
  TextInput& on_input(std::function<Msg(std::string)> f) {
    w_->on_input = [f = std::move(f)](std::string s) -> AnyMessage { return f(std::move(s)); };
    return *this;
  }
  TextInput& on_submit(Msg m) { return w_->on_submit = AnyMessage(std::move(m)), *this; }
  TextInput& on_paste(std::function<Msg(std::string)> f) {
    w_->on_paste = [f = std::move(f)](std::string s) -> AnyMessage { return f(std::move(s)); };
    return *this;
  }
  TextInput& secure(bool s) { return w_->secure = s, *this; }
  TextInput& id(std::string i) { return w_->id = std::move(i), *this; }
  TextInput& font(Font f) { return w_->font = std::move(f), *this; }
  TextInput& size(float s) { return w_->size = s, *this; }
  TextInput& line_height(float lh) { return w_->line_height = lh, *this; }
  TextInput& padding(Padding p) { return w_->padding = p, *this; }
  TextInput& width(Length l) { return w_->w = l, *this; }
  TextInput& style(TextInputStyleFn f) { return w_->style = std::move(f), *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<TextInputWidget> w_;
};

template <class Msg>
TextInput<Msg> text_input(std::string placeholder, std::string value) {
  return TextInput<Msg>(std::move(placeholder), std::move(value));
}

template <class Msg>
class TextEditor {
 public:
  explicit TextEditor(TextEditorContent content) : w_(std::make_shared<TextEditorWidget>()) {
    w_->content = std::move(content);
  }
  TextEditor& on_action(std::function<Msg(EditorAction)> f) {
    w_->on_action = [f = std::move(f)](EditorAction a) -> AnyMessage { return f(std::move(a)); };
    return *this;
  }
  // `f` answers a key press with a message to send instead of editing, or none for the default.
  TextEditor& key_binding(std::function<std::optional<std::optional<Msg>>(const Event&)> f) {
    w_->key_binding = [f = std::move(f)](const Event& e) -> std::optional<KeyBinding> {
      auto b = f(e);
      if (!b) return std::nullopt;
      if (!*b) return KeyBinding{KeyBinding::Kind::Ignore, {}};
      return KeyBinding{KeyBinding::Kind::Message, AnyMessage(std::move(**b))};
    };
    return *this;
  }
  TextEditor& placeholder(std::string p) { return w_->placeholder = std::move(p), *this; }
  TextEditor& id(std::string i) { return w_->id = std::move(i), *this; }
  TextEditor& font(Font f) { return w_->font = std::move(f), *this; }
  TextEditor& size(float s) { return w_->size = s, *this; }
  TextEditor& line_height_px(float px_height) { return w_->line_height_px = px_height, *this; }
  TextEditor& padding(Padding p) { return w_->padding = p, *this; }
  TextEditor& width(Length l) { return w_->w = l, *this; }
  TextEditor& height(Length l) { return w_->h = l, *this; }
  TextEditor& min_height(float v) { return w_->min_height = v, *this; }
  TextEditor& wrapping(Wrapping wr) { return w_->wrapping = wr, *this; }
  TextEditor& style(TextEditorStyleFn f) { return w_->style = std::move(f), *this; }
  operator Element<Msg>() const { return Element<Msg>(w_); }

 private:
  std::shared_ptr<TextEditorWidget> w_;
};

template <class Msg>
TextEditor<Msg> text_editor(TextEditorContent content) {
  return TextEditor<Msg>(std::move(content));
}

// Content built for the width and height the layout offers (the limits' maximum).
template <class Msg>
Element<Msg> responsive(std::function<Element<Msg>(Size)> build, Length width = kFill, Length height = kShrink) {
  auto w = std::make_shared<ResponsiveWidget>();
  w->build = [b = std::move(build)](Size s) { return b(s).widget(); };
  w->w = width;
  w->h = height;
  return Element<Msg>(w);
}

}  // namespace tesmar::studio_ui
