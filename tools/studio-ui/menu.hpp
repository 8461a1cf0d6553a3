// A plain description of a window's menu bar. Items carry an id that the window reports back
// when the item is chosen; shortcut texts are shown beside the label (the keys themselves reach
// the application through its keyboard subscription). Standard items are the system's own
// (quit, minimise, full screen, the clipboard edits of the focused input).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesmar::studio_ui {

enum class StandardItem : std::uint8_t {
  About,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Zoom,
  FullScreen,
  BringAllToFront,
};

struct MenuItemSpec {
  enum class Kind : std::uint8_t { Item, Separator, Standard };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  std::string shortcut;  // display text, such as "Ctrl+,"
  bool enabled = true;
  StandardItem standard = StandardItem::About;
  friend bool operator==(const MenuItemSpec&, const MenuItemSpec&) = default;
};

struct MenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
  friend bool operator==(const MenuSpec&, const MenuSpec&) = default;
};

struct MenuBarSpec {
  std::vector<MenuSpec> menus;
  friend bool operator==(const MenuBarSpec&, const MenuBarSpec&) = default;
};

}  // namespace tesmar::studio_ui
