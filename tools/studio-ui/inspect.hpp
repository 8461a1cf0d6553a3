// Finding widgets in a laid-out tree: tests (and tools) locate a text, a button or a widget of
// some kind and read its bounds, to click it or to check its geometry.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "studio-ui/widget.hpp"

namespace tesmar::studio_ui {

struct Found {
  const Widget* widget;
  Rect bounds;
};

// Every widget of the tree with its bounds, parents before children.
std::vector<Found> collect(const WidgetPtr& root, const LayoutNode& layout);
// The first widget that matches.
std::optional<Found> find_widget(const WidgetPtr& root, const LayoutNode& layout,
                                 const std::function<bool(const Widget&)>& match);
// The bounds of the first text whose content equals `content`.
std::optional<Rect> find_text(const WidgetPtr& root, const LayoutNode& layout, std::string_view content);

}  // namespace tesmar::studio_ui
