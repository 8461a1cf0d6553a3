// Scroll areas: the content is laid out without a bound along the scrolled axis and drawn
// through a clipped viewport; scroll bars float over the content's edge.
#include <algorithm>

#include <QPainter>

#include "studio-ui/paint.hpp"
#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

namespace {

struct Geometry {
  Rect viewport;
  Size content;
  float max_x = 0;
  float max_y = 0;
};

Geometry geometry(const LayoutNode& layout) {
  Geometry g{layout.bounds, {layout.children[0].bounds.width, layout.children[0].bounds.height}};
  g.max_x = std::max(0.f, g.content.width - g.viewport.width);
  g.max_y = std::max(0.f, g.content.height - g.viewport.height);
  return g;
}

void clamp_offset(ScrollState& st, const Geometry& g) {
  st.offset.x = std::clamp(st.offset.x, 0.f, g.max_x);
  st.offset.y = std::clamp(st.offset.y, 0.f, g.max_y);
}

// The rail and scroller of one axis, or nothing when that axis does not scroll.
struct Bar {
  Rect rail;
  Rect scroller;
};

std::optional<Bar> vertical_bar(const ScrollableWidget& w, const Geometry& g, const ScrollState& st) {
  if (w.direction == ScrollDirection::Horizontal || g.max_y <= 0) return std::nullopt;
  const Rect& v = g.viewport;
  float bar = std::max(w.bar_width, w.scroller_width);
  Rect rail{v.x + v.width - w.margin - bar, v.y, bar, v.height};
  float h = std::max(16.f, v.height * v.height / g.content.height);
  float y = v.y + (g.max_y > 0 ? st.offset.y / g.max_y * (v.height - h) : 0);
  Rect scroller{rail.x + (bar - w.scroller_width) / 2, y, w.scroller_width, h};
  return Bar{rail, scroller};
}

std::optional<Bar> horizontal_bar(const ScrollableWidget& w, const Geometry& g, const ScrollState& st) {
  if (w.direction == ScrollDirection::Vertical || g.max_x <= 0) return std::nullopt;
  const Rect& v = g.viewport;
  float bar = std::max(w.bar_width, w.scroller_width);
  Rect rail{v.x, v.y + v.height - w.margin - bar, v.width, bar};
  float wd = std::max(16.f, v.width * v.width / g.content.width);
  float x = v.x + (g.max_x > 0 ? st.offset.x / g.max_x * (v.width - wd) : 0);
  Rect scroller{x, rail.y + (bar - w.scroller_width) / 2, wd, w.scroller_width};
  return Bar{rail, scroller};
}

void paint_rail(QPainter& p, const Bar& bar, const Rail& style) {
  paint_box(p, bar.rail, style.background, style.border);
  paint_box(p, bar.scroller, style.scroller.color, style.scroller.border);
}

}  // namespace

void ScrollableWidget::scroll_to(ScrollState& state, Point offset) { state.offset = offset; }

LayoutNode ScrollableWidget::layout(const Limits& limits) {
  Limits outer = limits.with(width(), height());
  Limits content{{0, 0}, outer.max};
  if (direction != ScrollDirection::Horizontal) content.max.height = kUnbounded;
  if (direction != ScrollDirection::Vertical) content.max.width = kUnbounded;
  // A child that fills the unscrolled axis takes the whole viewport width (or height).
  if (direction == ScrollDirection::Vertical && child[0]->width().is_fill() && outer.max.width != kUnbounded) {
    content.min.width = outer.max.width;
  }
  if (direction == ScrollDirection::Horizontal && child[0]->height().is_fill() && outer.max.height != kUnbounded) {
    content.min.height = outer.max.height;
  }
  LayoutNode c = child[0]->layout(content);
  Size size = outer.resolve(width(), height(), {c.bounds.width, c.bounds.height});
  c.bounds.x = c.bounds.y = 0;
  LayoutNode node{{0, 0, size.width, size.height}, {}};
  node.children.push_back(std::move(c));
  return node;
}

void ScrollableWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  auto* st = static_cast<ScrollState*>(state_);
  ScrollState fallback;
  if (!st) st = &fallback;
  Geometry g = geometry(layout);
  clamp_offset(*st, g);
  bool inside = ctx.cursor && layout.bounds.contains(*ctx.cursor);
  ScrollStatus status = st->drag_grab ? ScrollStatus::Dragged : (inside ? ScrollStatus::Hovered : ScrollStatus::Active);
  ScrollStyle s = style ? style(ctx.theme, status) : default_scroll_style(ctx.theme, status);
  paint_box(ctx.painter, layout.bounds, s.container.background, s.container.border);

  Cursor outer_cursor = ctx.cursor;
  Rect outer_viewport = ctx.viewport;
  Color inherited = ctx.text_color;
  if (s.container.text_color) ctx.text_color = *s.container.text_color;
  ctx.cursor = inside ? Cursor{Point{ctx.cursor->x + st->offset.x, ctx.cursor->y + st->offset.y}} : std::nullopt;
  ctx.viewport = layout.bounds.intersected(outer_viewport).translated(st->offset.x, st->offset.y);
  ctx.painter.save();
  ctx.painter.setClipRect(to_qrect(layout.bounds), Qt::IntersectClip);
  ctx.painter.translate(-st->offset.x, -st->offset.y);
  child[0]->draw(ctx, layout.children[0]);
  ctx.painter.restore();
  ctx.cursor = outer_cursor;
  ctx.viewport = outer_viewport;
  ctx.text_color = inherited;

  if (auto bar = vertical_bar(*this, g, *st)) paint_rail(ctx.painter, *bar, s.vertical_rail);
  if (auto bar = horizontal_bar(*this, g, *st)) paint_rail(ctx.painter, *bar, s.horizontal_rail);
}

Status ScrollableWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  auto* st = static_cast<ScrollState*>(state_);
  if (!st) return Status::Ignored;
  Geometry g = geometry(layout);
  clamp_offset(*st, g);
  bool inside = ctx.cursor && layout.bounds.contains(*ctx.cursor);

  if (st->drag_grab) {
    if (event.kind == Event::Kind::MouseMove && ctx.cursor) {
      if (st->drag_axis == Axis::Vertical) {
        auto bar = vertical_bar(*this, g, *st);
        if (bar) {
          float track = g.viewport.height - bar->scroller.height;
          float top = ctx.cursor->y - *st->drag_grab - g.viewport.y;
          st->offset.y = track > 0 ? top / track * g.max_y : 0;
        }
      } else {
        auto bar = horizontal_bar(*this, g, *st);
        if (bar) {
          float track = g.viewport.width - bar->scroller.width;
          float left = ctx.cursor->x - *st->drag_grab - g.viewport.x;
          st->offset.x = track > 0 ? left / track * g.max_x : 0;
        }
      }
      clamp_offset(*st, g);
      ctx.shell.request_redraw();
      return Status::Captured;
    }
    if (event.kind == Event::Kind::MouseRelease || event.kind == Event::Kind::MouseLeft) {
      st->drag_grab.reset();
      ctx.shell.request_redraw();
      return Status::Captured;
    }
  }

  if (inside && event.kind == Event::Kind::MousePress && event.button == MouseButton::Left) {
    Point p = *ctx.cursor;
    if (auto bar = vertical_bar(*this, g, *st); bar && bar->rail.contains(p)) {
      if (!bar->scroller.contains(p)) {
        st->offset.y = (p.y - g.viewport.y - bar->scroller.height / 2) /
                       std::max(1.f, g.viewport.height - bar->scroller.height) * g.max_y;
        clamp_offset(*st, g);
        bar = vertical_bar(*this, g, *st);
      }
      st->drag_grab = p.y - bar->scroller.y;
      st->drag_axis = Axis::Vertical;
      ctx.shell.request_redraw();
      return Status::Captured;
    }
    if (auto bar = horizontal_bar(*this, g, *st); bar && bar->rail.contains(p)) {
      if (!bar->scroller.contains(p)) {
        st->offset.x = (p.x - g.viewport.x - bar->scroller.width / 2) /
                       std::max(1.f, g.viewport.width - bar->scroller.width) * g.max_x;
        clamp_offset(*st, g);
        bar = horizontal_bar(*this, g, *st);
      }
      st->drag_grab = p.x - bar->scroller.x;
      st->drag_axis = Axis::Horizontal;
      ctx.shell.request_redraw();
      return Status::Captured;
    }
  }

  // The content sees the pointer in its own coordinates.
  Cursor outer_cursor = ctx.cursor;
  Rect outer_viewport = ctx.viewport;
  ctx.cursor = inside ? Cursor{Point{ctx.cursor->x + st->offset.x, ctx.cursor->y + st->offset.y}} : std::nullopt;
  ctx.viewport = layout.bounds.translated(st->offset.x, st->offset.y);
  Event inner = event;
  inner.position = {event.position.x + st->offset.x, event.position.y + st->offset.y};
  Status status = child[0]->on_event(ctx, inner, layout.children[0]);
  ctx.cursor = outer_cursor;
  ctx.viewport = outer_viewport;
  if (status == Status::Captured) return status;

  if (inside && event.kind == Event::Kind::MouseWheel) {
    Point before = st->offset;
    if (direction == ScrollDirection::Horizontal) {
      st->offset.x -= event.wheel.y != 0 ? event.wheel.y : event.wheel.x;
    } else {
      st->offset.y -= event.wheel.y;
      if (direction == ScrollDirection::Both) st->offset.x -= event.wheel.x;
    }
    clamp_offset(*st, g);
    if (st->offset != before) {
      ctx.shell.request_redraw();
      return Status::Captured;
    }
  }
  if (event.kind == Event::Kind::MouseMove) ctx.shell.request_redraw();
  return Status::Ignored;
}

}  // namespace tesmar::studio_ui
