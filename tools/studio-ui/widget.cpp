#include "studio-ui/widget.hpp"

#include <algorithm>

namespace tesmar::studio_ui {

void LayoutNode::translate(float dx, float dy) {
  bounds.x += dx;
  bounds.y += dy;
  for (auto& c : children) c.translate(dx, dy);
}

void Shell::publish(AnyMessage message) {
  for (auto it = maps_.rbegin(); it != maps_.rend(); ++it) message = (**it)(std::move(message));
  messages_.push_back(std::move(message));
}

Status Widget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  if (auto* kids = children()) return children_event(*kids, ctx, event, layout);
  return Status::Ignored;
}

bool Widget::hit(const LayoutNode& layout, Point p) const {
  auto* self = const_cast<Widget*>(this);
  if (auto* kids = self->children()) return children_hit(*kids, layout, p);
  return false;
}

MouseCursor Widget::mouse_cursor(const LayoutNode& layout, Cursor cursor) const {
  auto* self = const_cast<Widget*>(this);
  if (auto* kids = self->children()) return children_cursor(*kids, layout, cursor);
  return MouseCursor::Default;
}

Status children_event(std::vector<WidgetPtr>& children, EventContext& ctx, const Event& event,
                      const LayoutNode& layout) {
  Status status = Status::Ignored;
  for (std::size_t i = 0; i < children.size() && i < layout.children.size(); ++i) {
    status = merge(status, children[i]->on_event(ctx, event, layout.children[i]));
  }
  return status;
}

bool children_hit(const std::vector<WidgetPtr>& children, const LayoutNode& layout, Point p) {
  for (std::size_t i = 0; i < children.size() && i < layout.children.size(); ++i) {
    if (children[i]->hit(layout.children[i], p)) return true;
  }
  return false;
}

MouseCursor children_cursor(const std::vector<WidgetPtr>& children, const LayoutNode& layout, Cursor cursor) {
  for (std::size_t i = 0; i < children.size() && i < layout.children.size(); ++i) {
    auto c = children[i]->mouse_cursor(layout.children[i], cursor);
    if (c != MouseCursor::Default) return c;
  }
  return MouseCursor::Default;
}

LayoutNode MapWidget::layout(const Limits& limits) {
  LayoutNode child = child_[0]->layout(limits);
  LayoutNode node{child.bounds, {}};
  node.bounds.x = node.bounds.y = 0;
  child.bounds.x = child.bounds.y = 0;
  node.children.push_back(std::move(child));
  return node;
}

void MapWidget::draw(DrawContext& ctx, const LayoutNode& layout) const { child_[0]->draw(ctx, layout.children[0]); }

Status MapWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  ctx.shell.push_map(&map_);
  Status s = child_[0]->on_event(ctx, event, layout.children[0]);
  ctx.shell.pop_map();
  return s;
}

}  // namespace tesmar::studio_ui
