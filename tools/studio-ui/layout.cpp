// Layout and drawing of the structural widgets: rows, columns, spaces, texts, containers and
// stacks.
#include <algorithm>
#include <cmath>

#include <QPainter>

#include "studio-ui/paint.hpp"
#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

namespace {

Length fluid(const std::vector<WidgetPtr>& kids, Length (Widget::*axis)() const) {
  for (const auto& k : kids) {
    if (k && ((*k).*axis)().is_fill()) return kFill;
  }
  return kShrink;
}

float main_of(Axis a, Size s) { return a == Axis::Horizontal ? s.width : s.height; }
float cross_of(Axis a, Size s) { return a == Axis::Horizontal ? s.height : s.width; }
Length main_len(Axis a, const Widget& w) { return a == Axis::Horizontal ? w.width() : w.height(); }
Length cross_len(Axis a, const Widget& w) { return a == Axis::Horizontal ? w.height() : w.width(); }
Size make_size(Axis a, float main, float cross) {
  return a == Axis::Horizontal ? Size{main, cross} : Size{cross, main};
}

float aligned(Align align, float space, float extent) {
  switch (align) {
    case Align::Start:
      return 0;
    case Align::Center:
      return (space - extent) / 2;
    case Align::End:
      return space - extent;
  }
  return 0;
}

}  // namespace

Length Sizing::resolved_width(const std::vector<WidgetPtr>& kids) const {
  return width ? *width : fluid(kids, &Widget::width);
}
Length Sizing::resolved_height(const std::vector<WidgetPtr>& kids) const {
  return height ? *height : fluid(kids, &Widget::height);
}

LayoutNode FlexWidget::layout(const Limits& limits) {
  const Limits outer = limits.with(width(), height());
  const Limits inner = outer.shrink(padding);
  const std::size_t n = items.size();
  std::vector<LayoutNode> nodes(n);
  const float total_spacing = n > 1 ? spacing * static_cast<float>(n - 1) : 0;
  const float main_max = main_of(axis, inner.max);
  const float cross_max = cross_of(axis, inner.max);
  float available = main_max == kUnbounded ? kUnbounded : std::max(0.f, main_max - total_spacing);
  float cross = 0;
  std::uint32_t portions = 0;

  // Children of a definite main size first, then the fill ones share what is left.
  for (std::size_t i = 0; i < n; ++i) {
    Widget& w = *items[i];
    if (main_len(axis, w).is_fill() && main_max != kUnbounded) {
      portions += main_len(axis, w).portion;
      continue;
    }
    Limits child{{0, 0}, make_size(axis, available, cross_max)};
    nodes[i] = w.layout(child);
    if (available != kUnbounded)
      available = std::max(0.f, available - main_of(axis, Size{nodes[i].bounds.width, nodes[i].bounds.height}));
    cross = std::max(cross, cross_of(axis, Size{nodes[i].bounds.width, nodes[i].bounds.height}));
  }
  if (portions > 0) {
    const float remaining = std::max(0.f, available);
    float handed = 0;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Widget& w = *items[i];
      Length ml = main_len(axis, w);
      if (!ml.is_fill()) continue;
      seen += ml.portion;
      // Whole pixels, the last fill child takes the rounding rest.
      float end = std::floor(remaining * static_cast<float>(seen) / static_cast<float>(portions));
      if (seen == portions) end = remaining;
      float share = end - handed;
      handed = end;
      Limits child{make_size(axis, share, 0), make_size(axis, share, cross_max)};
      nodes[i] = w.layout(child);
      cross = std::max(cross, cross_of(axis, Size{nodes[i].bounds.width, nodes[i].bounds.height}));
    }
  }
  // The cross extent: the content's for a shrinking flex, else all the limits give.
  const Length own_cross = axis == Axis::Horizontal ? height() : width();
  float cross_extent = cross;
  if (own_cross.kind != Length::Kind::Shrink && cross_max != kUnbounded) cross_extent = std::max(cross, cross_max);
  cross_extent = std::max(cross_extent, cross_of(axis, inner.min));
  // Children that fill the cross axis take the whole extent.
  for (std::size_t i = 0; i < n; ++i) {
    Widget& w = *items[i];
    if (!cross_len(axis, w).is_fill()) continue;
    float m = main_of(axis, Size{nodes[i].bounds.width, nodes[i].bounds.height});
    nodes[i] = w.layout(Limits{make_size(axis, m, cross_extent), make_size(axis, m, cross_extent)});
  }
  float main = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Size s{nodes[i].bounds.width, nodes[i].bounds.height};
    float c = aligned(align, cross_extent, cross_of(axis, s));
    if (axis == Axis::Horizontal) {
      nodes[i].bounds.x = padding.left + main, nodes[i].bounds.y = padding.top + c;
    } else {
      nodes[i].bounds.x = padding.left + c, nodes[i].bounds.y = padding.top + main;
    }
    main += main_of(axis, s) + (i + 1 < n ? spacing : 0);
  }
  Size content = make_size(axis, main, cross_extent);
  content.width += padding.horizontal();
  content.height += padding.vertical();
  Size size = outer.resolve(width(), height(), content);
  // A fill flex narrower than its cross content keeps the alignment inside its own extent.
  if (align != Align::Start) {
    float inner_cross = cross_of(axis, size) - (axis == Axis::Horizontal ? padding.vertical() : padding.horizontal());
    if (inner_cross != cross_extent) {
      for (std::size_t i = 0; i < n; ++i) {
        Size s{nodes[i].bounds.width, nodes[i].bounds.height};
        float c = aligned(align, inner_cross, cross_of(axis, s));
        if (axis == Axis::Horizontal)
          nodes[i].bounds.y = padding.top + c;
        else
          nodes[i].bounds.x = padding.left + c;
      }
    }
  }
  LayoutNode node{{0, 0, size.width, size.height}, std::move(nodes)};
  return node;
}

void FlexWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  if (clip) {
    ctx.painter.save();
    ctx.painter.setClipRect(to_qrect(layout.bounds), Qt::IntersectClip);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Rect& b = layout.children[i].bounds;
    if (b.intersected(ctx.viewport).width <= 0 && b.width > 0) continue;
    items[i]->draw(ctx, layout.children[i]);
  }
  if (clip) ctx.painter.restore();
}

LayoutNode SpaceWidget::layout(const Limits& limits) {
  Size s = limits.with(w, h).resolve(w, h, {0, 0});
  return {{0, 0, s.width, s.height}, {}};
}

LayoutNode TextWidget::layout(const Limits& limits) {
  Limits l = limits.with(w, h);
  TextMetrics m = measure_text(content, font, size, line_height, l.max.width, wrapping);
  Size s = l.resolve(w, h, m.size);
  return {{0, 0, s.width, s.height}, {}};
}

void TextWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  Color c = color_fn ? color_fn(ctx.theme) : color.value_or(ctx.text_color);
  paint_text(ctx.painter, layout.bounds, content, font, size, line_height, c, align_x, align_y, wrapping);
}

LayoutNode ContainerWidget::layout(const Limits& limits) {
  Limits outer = limits.with(width(), height());
  outer.max.width = std::min(outer.max.width, max_width);
  outer.max.height = std::min(outer.max.height, max_height);
  outer.min.width = std::min(outer.min.width, outer.max.width);
  outer.min.height = std::min(outer.min.height, outer.max.height);
  Limits inner = outer.shrink(padding);
  inner.min = {0, 0};
  LayoutNode c = child[0]->layout(inner);
  Size content{c.bounds.width + padding.horizontal(), c.bounds.height + padding.vertical()};
  Size size = outer.resolve(width(), height(), content);
  float iw = size.width - padding.horizontal(), ih = size.height - padding.vertical();
  c.bounds.x = padding.left + aligned(align_x, iw, c.bounds.width);
  c.bounds.y = padding.top + aligned(align_y, ih, c.bounds.height);
  LayoutNode node{{0, 0, size.width, size.height}, {}};
  node.children.push_back(std::move(c));
  return node;
}

void ContainerWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  Color inherited = ctx.text_color;
  if (style) {
    ContainerStyle s = style(ctx.theme);
    paint_box(ctx.painter, layout.bounds, s.background, s.border);
    if (s.text_color) ctx.text_color = *s.text_color;
  }
  if (clip) {
    ctx.painter.save();
    ctx.painter.setClipRect(to_qrect(layout.bounds), Qt::IntersectClip);
  }
  child[0]->draw(ctx, layout.children[0]);
  if (clip) ctx.painter.restore();
  ctx.text_color = inherited;
}

bool ContainerWidget::hit(const LayoutNode& layout, Point p) const { return child[0]->hit(layout.children[0], p); }

LayoutNode StackWidget::layout(const Limits& limits) {
  Limits outer = limits.with(width(), height());
  // The first layer sets the size; the others are laid out within it.
  std::vector<LayoutNode> nodes;
  Size size{0, 0};
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Limits l = i == 0 ? Limits{{0, 0}, outer.max} : Limits{{0, 0}, size};
    if (i > 0) {
      if (layers[i]->width().is_fill()) l.min.width = size.width;
      if (layers[i]->height().is_fill()) l.min.height = size.height;
    }
    nodes.push_back(layers[i]->layout(l));
    if (i == 0) size = outer.resolve(width(), height(), {nodes[0].bounds.width, nodes[0].bounds.height});
  }
  if (!nodes.empty()) {
    if (width().is_fill()) nodes[0].bounds.width = std::max(nodes[0].bounds.width, size.width);
  }
  return {{0, 0, size.width, size.height}, std::move(nodes)};
}

void StackWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  Cursor cursor = ctx.cursor;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // The pointer reaches a layer only where no layer above takes it.
    bool covered = false;
    if (cursor) {
      for (std::size_t j = i + 1; j < layers.size(); ++j) {
        if (layers[j]->hit(layout.children[j], *cursor)) covered = true;
      }
    }
    ctx.cursor = covered ? std::nullopt : cursor;
    layers[i]->draw(ctx, layout.children[i]);
  }
  ctx.cursor = cursor;
}

Status StackWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  Status status = Status::Ignored;
  Cursor cursor = ctx.cursor;
  for (std::size_t k = layers.size(); k-- > 0;) {
    if (event.is_mouse() && status == Status::Captured) {
      // A layer above took the pointer: the layers below only learn that it left them.
      ctx.cursor = std::nullopt;
      layers[k]->on_event(ctx, Event::of(Event::Kind::MouseMove), layout.children[k]);
      continue;
    }
    status = merge(status, layers[k]->on_event(ctx, event, layout.children[k]));
    if (event.is_mouse() && cursor && layers[k]->hit(layout.children[k], *cursor)) status = Status::Captured;
  }
  ctx.cursor = cursor;
  return status;
}

LayoutNode ResponsiveWidget::layout(const Limits& limits) {
  Limits outer = limits.with(w, h);
  Size available = outer.max;
  child = {build(available)};
  LayoutNode c = child[0]->layout(Limits{{0, 0}, outer.max});
  Size size = outer.resolve(w, h, {c.bounds.width, c.bounds.height});
  c.bounds.x = c.bounds.y = 0;
  LayoutNode node{{0, 0, size.width, size.height}, {}};
  node.children.push_back(std::move(c));
  return node;
}

void ResponsiveWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  if (!child.empty()) child[0]->draw(ctx, layout.children[0]);
}

}  // namespace tesmar::studio_ui
