// Buttons, mouse areas, tooltips and canvases: the widgets that turn pointer input into messages.
#include <algorithm>

#include <QPainter>

#include "studio-ui/paint.hpp"
#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

namespace {

LayoutNode padded_child(Widget& child, const Limits& limits, Length w, Length h, const Padding& padding) {
  Limits outer = limits.with(w, h);
  Limits inner = outer.shrink(padding);
  inner.min = {0, 0};
  if (child.width().is_fill()) inner.min.width = inner.max.width == kUnbounded ? 0 : inner.max.width;
  if (child.height().is_fill()) inner.min.height = inner.max.height == kUnbounded ? 0 : inner.max.height;
  LayoutNode c = child.layout(inner);
  Size content{c.bounds.width + padding.horizontal(), c.bounds.height + padding.vertical()};
  Size size = outer.resolve(w, h, content);
  c.bounds.x = padding.left;
  c.bounds.y = padding.top;
  LayoutNode node{{0, 0, size.width, size.height}, {}};
  node.children.push_back(std::move(c));
  return node;
}

bool over(const LayoutNode& layout, Cursor cursor) { return cursor && layout.bounds.contains(*cursor); }

}  // namespace

LayoutNode ButtonWidget::layout(const Limits& limits) {
  return padded_child(*child[0], limits, width(), height(), padding);
}

ButtonStatus ButtonWidget::status(Cursor cursor, const LayoutNode& layout) const {
  if (!on_press) return ButtonStatus::Disabled;
  bool hovered = over(layout, cursor);
  auto* st = static_cast<ButtonState*>(state_);
  if (hovered && st && st->pressed) return ButtonStatus::Pressed;
  return hovered ? ButtonStatus::Hovered : ButtonStatus::Active;
}

void ButtonWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  ButtonStatus s = status(ctx.cursor, layout);
  ButtonStyle bs = style ? style(ctx.theme, s) : default_button_style(ctx.theme, s);
  paint_box(ctx.painter, layout.bounds, bs.background, bs.border);
  Color inherited = ctx.text_color;
  ctx.text_color = bs.text_color;
  if (clip) {
    ctx.painter.save();
    ctx.painter.setClipRect(to_qrect(layout.bounds), Qt::IntersectClip);
  }
  child[0]->draw(ctx, layout.children[0]);
  if (clip) ctx.painter.restore();
  ctx.text_color = inherited;
}

Status ButtonWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  if (children_event(child, ctx, event, layout) == Status::Captured) return Status::Captured;
  auto* st = static_cast<ButtonState*>(state_);
  switch (event.kind) {
    case Event::Kind::MousePress:
      if (event.button == MouseButton::Left && on_press && over(layout, ctx.cursor)) {
        if (st) st->pressed = true;
        ctx.shell.request_redraw();
        return Status::Captured;
      }
      break;
    case Event::Kind::MouseRelease:
      if (event.button == MouseButton::Left && st && st->pressed) {
        st->pressed = false;
        ctx.shell.request_redraw();
        if (on_press && over(layout, ctx.cursor)) ctx.shell.publish(*on_press);
        return Status::Captured;
      }
      break;
    case Event::Kind::MouseLeft:
      if (st) st->pressed = false;
      break;
    default:
      break;
  }
  return Status::Ignored;
}

MouseCursor ButtonWidget::mouse_cursor(const LayoutNode& layout, Cursor cursor) const {
  return on_press && over(layout, cursor) ? MouseCursor::Pointer : MouseCursor::Default;
}

LayoutNode MouseAreaWidget::layout(const Limits& limits) {
  LayoutNode c = child[0]->layout(limits);
  LayoutNode node{{0, 0, c.bounds.width, c.bounds.height}, {}};
  c.bounds.x = c.bounds.y = 0;
  node.children.push_back(std::move(c));
  return node;
}

void MouseAreaWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  child[0]->draw(ctx, layout.children[0]);
}

bool MouseAreaWidget::hit(const LayoutNode& layout, Point p) const {
  if ((on_press || on_release || on_right_press || on_middle_press || on_move) && layout.bounds.contains(p))
    return true;
  return child[0]->hit(layout.children[0], p);
}

MouseCursor MouseAreaWidget::mouse_cursor(const LayoutNode& layout, Cursor c) const {
  auto inner = child[0]->mouse_cursor(layout.children[0], c);
  if (inner != MouseCursor::Default) return inner;
  return over(layout, c) ? cursor : MouseCursor::Default;
}

Status MouseAreaWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  // The child first: a control inside the area keeps its press for itself.
  if (children_event(child, ctx, event, layout) == Status::Captured) {
    if (event.kind != Event::Kind::MouseMove) return Status::Captured;
  }
  auto* st = static_cast<MouseAreaState*>(state_);
  bool inside = over(layout, ctx.cursor);
  if (st && (event.kind == Event::Kind::MouseMove || event.kind == Event::Kind::MouseLeft)) {
    bool now = event.kind == Event::Kind::MouseMove && inside;
    if (now && !st->hovered && on_enter) ctx.shell.publish(*on_enter);
    if (!now && st->hovered && on_exit) ctx.shell.publish(*on_exit);
    st->hovered = now;
  }
  if (!inside) return Status::Ignored;
  switch (event.kind) {
    case Event::Kind::MouseMove:
      if (on_move) ctx.shell.publish(on_move({ctx.cursor->x - layout.bounds.x, ctx.cursor->y - layout.bounds.y}));
      break;
    case Event::Kind::MousePress:
      if (event.button == MouseButton::Left && on_press) return ctx.shell.publish(*on_press), Status::Captured;
      if (event.button == MouseButton::Right && on_right_press)
        return ctx.shell.publish(*on_right_press), Status::Captured;
      if (event.button == MouseButton::Middle && on_middle_press) {
        return ctx.shell.publish(*on_middle_press), Status::Captured;
      }
      break;
    case Event::Kind::MouseRelease:
      if (event.button == MouseButton::Left && on_release) return ctx.shell.publish(*on_release), Status::Captured;
      break;
    default:
      break;
  }
  return Status::Ignored;
}

LayoutNode TooltipWidget::layout(const Limits& limits) {
  LayoutNode c = child[0]->layout(limits);
  LayoutNode tip = child[1]->layout(Limits{{0, 0}, {kUnbounded, kUnbounded}});
  LayoutNode node{{0, 0, c.bounds.width, c.bounds.height}, {}};
  c.bounds.x = c.bounds.y = 0;
  // The tip is placed when drawn; its size is kept here.
  tip.bounds.x = tip.bounds.y = 0;
  node.children.push_back(std::move(c));
  node.children.push_back(std::move(tip));
  return node;
}

void TooltipWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  child[0]->draw(ctx, layout.children[0]);
  if (!over(layout, ctx.cursor) || !ctx.overlays) return;
  const Rect& b = layout.bounds;
  const Rect& tb = layout.children[1].bounds;
  float w = tb.width + 2 * padding, h = tb.height + 2 * padding;
  float x = b.x, y = b.y;
  switch (position) {
    case TooltipPosition::Top:
      x = b.x + (b.width - w) / 2, y = b.y - gap - h;
      break;
    case TooltipPosition::Bottom:
      x = b.x + (b.width - w) / 2, y = b.y + b.height + gap;
      break;
    case TooltipPosition::Left:
      x = b.x - gap - w, y = b.y + (b.height - h) / 2;
      break;
    case TooltipPosition::Right:
      x = b.x + b.width + gap, y = b.y + (b.height - h) / 2;
      break;
    case TooltipPosition::FollowCursor:
      x = ctx.cursor->x, y = ctx.cursor->y - gap - h;
      break;
  }
  // Kept inside the window.
  x = std::clamp(x, ctx.viewport.x, std::max(ctx.viewport.x, ctx.viewport.x + ctx.viewport.width - w));
  y = std::clamp(y, ctx.viewport.y, std::max(ctx.viewport.y, ctx.viewport.y + ctx.viewport.height - h));
  LayoutNode tip = layout.children[1];
  tip.translate(x + padding - tip.bounds.x, y + padding - tip.bounds.y);
  const Theme& theme = ctx.theme;
  Color text = ctx.text_color;
  WidgetPtr tip_widget = child[1];
  ContainerStyleFn style_fn = style;
  Rect box{x, y, w, h};
  ctx.overlays->push_back([tip_widget, tip, box, style_fn, &theme, text](QPainter& painter) {
    Color text_color = text;
    if (style_fn) {
      ContainerStyle s = style_fn(theme);
      paint_box(painter, box, s.background, s.border);
      if (s.text_color) text_color = *s.text_color;
    }
    DrawContext tip_ctx{painter, theme, text_color, std::nullopt, box, nullptr, nullptr};
    tip_widget->draw(tip_ctx, tip);
  });
}

Status TooltipWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  Status s = child[0]->on_event(ctx, event, layout.children[0]);
  // Hovering in or out changes what is drawn.
  if (event.kind == Event::Kind::MouseMove) ctx.shell.request_redraw();
  return s;
}

LayoutNode CanvasWidget::layout(const Limits& limits) {
  Size s = limits.with(w, h).resolve(w, h, {0, 0});
  return {{0, 0, s.width, s.height}, {}};
}

void CanvasWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  if (!program.paint) return;
  ctx.painter.save();
  ctx.painter.setClipRect(to_qrect(layout.bounds), Qt::IntersectClip);
  ctx.painter.setRenderHint(QPainter::Antialiasing, true);
  program.paint(ctx.painter, layout.bounds, ctx.theme, ctx.cursor);
  ctx.painter.restore();
}

Status CanvasWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  if (!program.handle) return Status::Ignored;
  Event local = event;
  local.position = {event.position.x - layout.bounds.x, event.position.y - layout.bounds.y};
  Cursor c;
  if (ctx.cursor) c = Point{ctx.cursor->x - layout.bounds.x, ctx.cursor->y - layout.bounds.y};
  auto message = program.handle(local, layout.bounds, c);
  if (!message) return Status::Ignored;
  ctx.shell.publish(std::move(*message));
  return Status::Captured;
}

}  // namespace tesmar::studio_ui
