#include "studio-ui/inspect.hpp"

#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

namespace {

void walk(Widget& w, const LayoutNode& layout, std::vector<Found>& out) {
  out.push_back({&w, layout.bounds});
  if (auto* kids = w.children()) {
    for (std::size_t i = 0; i < kids->size() && i < layout.children.size(); ++i) {
      if ((*kids)[i]) walk(*(*kids)[i], layout.children[i], out);
    }
  }
}

}  // namespace

std::vector<Found> collect(const WidgetPtr& root, const LayoutNode& layout) {
  std::vector<Found> out;
  if (root) walk(*root, layout, out);
  return out;
}

std::optional<Found> find_widget(const WidgetPtr& root, const LayoutNode& layout,
                                 const std::function<bool(const Widget&)>& match) {
  for (const auto& f : collect(root, layout)) {
    if (match(*f.widget)) return f;
  }
  return std::nullopt;
}

std::optional<Rect> find_text(const WidgetPtr& root, const LayoutNode& layout, std::string_view content) {
  auto f = find_widget(root, layout, [content](const Widget& w) {
    auto* t = dynamic_cast<const TextWidget*>(&w);
    return t && t->content == content;
  });
  if (!f) return std::nullopt;
  return f->bounds;
}

}  // namespace tesmar::studio_ui
