#include <gtest/gtest.h>

#include "studio/menus/native_menus.hpp"

namespace tesmar::studio::native_menus {
namespace {

using K = NativeMenuCommand::Kind;
using SK = CommandShortcut::Kind;

const NativeMenuItem& find(const NativeMenuModel& m, const std::string& title, std::string_view label_prefix) {
  for (const auto& g : m.groups) {
    if (g.title != title) continue;
    for (const auto& e : g.entries) {
      if (const auto* i = std::get_if<NativeMenuItem>(&e); i && i->label.starts_with(label_prefix)) return *i;
    }
  }
  static NativeMenuItem none;
  ADD_FAILURE() << "no item " << label_prefix;
  return none;
}

TEST(NativeMenus, WorkspaceAndWorldviewItems) {
  NativeMenuModel empty = NativeMenuModel::from_shell({});
  EXPECT_EQ(find(empty, "File", "Choose Workspace").label, "Choose Workspace");
  const auto& worldview = find(empty, "File", "Choose Worldview");
  EXPECT_FALSE(worldview.enabled);
  EXPECT_EQ(worldview.disabled_reason, "Choose a workspace first.");
  ShellMenuInput open;
  open.workspace_label = "bookings";
  open.worldview_label = "head";
  NativeMenuModel m = NativeMenuModel::from_shell(open);
  EXPECT_EQ(find(m, "File", "Choose Workspace").label, "Choose Workspace (bookings)");
  EXPECT_EQ(find(m, "File", "Choose Worldview").label, "Choose Worldview (head)");
  EXPECT_TRUE(find(m, "File", "Choose Worldview").enabled);
  EXPECT_EQ(m, NativeMenuModel::from_shell(open));
  EXPECT_NE(m, empty);
}

TEST(NativeMenus, EvaluatorItemsFollowModeAndGates) {
  ShellMenuInput s;
  s.evaluator_mode = 2;
  s.refresh = {false, "Start the evaluator first."};
  NativeMenuModel m = NativeMenuModel::from_shell(s);
  EXPECT_EQ(find(m, "Evaluator", "Managed").command.kind, K::StartEvaluator);
  EXPECT_FALSE(find(m, "Evaluator", "Refresh").enabled);
  EXPECT_EQ(command_for_shortcut(m, {SK::R}), std::nullopt);
  s.evaluator_mode = 1;
  EXPECT_EQ(find(NativeMenuModel::from_shell(s), "Evaluator", "Stop").command.kind, K::StopEvaluator);
}

TEST(NativeMenus, ShortcutsResolveAgainstTheModel) {
  NativeMenuModel m = NativeMenuModel::from_shell({});
  EXPECT_EQ(command_for_shortcut(m, {SK::Digit, 9}), std::nullopt);
  EXPECT_EQ(command_for_shortcut(m, {SK::Digit, 4}), (NativeMenuCommand{K::Navigate, V1Surface::Facts}));
  EXPECT_EQ(command_for_shortcut(m, {SK::Comma}), (NativeMenuCommand{K::OpenSettings}));
  EXPECT_EQ(command_for_shortcut(m, {SK::ShiftSlash}), (NativeMenuCommand{K::KeyboardShortcuts}));
  EXPECT_EQ(command_shortcut_for_character(",", false), (CommandShortcut{SK::Comma}));
  EXPECT_EQ(command_shortcut_for_character("?", true), (CommandShortcut{SK::ShiftSlash}));
  EXPECT_EQ(command_shortcut_for_character("v", true), (CommandShortcut{SK::ShiftV}));
  EXPECT_EQ(command_shortcut_for_character("3", false), (CommandShortcut{SK::Digit, 3}));
  EXPECT_EQ(command_shortcut_for_character("9", false), std::nullopt);
  EXPECT_EQ(command_shortcut_for_character("x", false), std::nullopt);
  EXPECT_EQ(shortcut_text({SK::Comma}), "Ctrl+,");
  EXPECT_EQ(shortcut_text({SK::Digit, 9}), "");
}

TEST(NativeMenus, IdentifiersAndSpec) {
  EXPECT_EQ(item_identifier({K::Navigate, V1Surface::Home}), "native-menu:navigate:overview");
  EXPECT_EQ(item_identifier({K::OpenSettings}), "native-menu:open-settings");
  auto spec = menu_bar_spec(NativeMenuModel::from_shell({}));
  ASSERT_EQ(spec.menus.size(), 7u);
  EXPECT_EQ(spec.menus[0].items.size(), 6u);  // About, separator, Settings, Keyboard Shortcuts, separator, Quit
  EXPECT_EQ(spec.menus[0].items[2].shortcut, "Ctrl+,");
  EXPECT_EQ(spec.menus[6].items[0].id, "native-menu:keyboard-shortcuts");
  EXPECT_EQ(spec.menus[5].items.size(), 5u);
}

TEST(NativeMenus, ChoicesReachSubscribersOnlyForKnownIdentifiers) {
  struct FakeUi : studio_ui::UiContext {
    std::function<void(const std::string&)> choose;
    void focus(const std::string&) override {}
    void scroll_to(const std::string&, studio_ui::Point) override {}
    std::optional<std::string> clipboard_text() override { return std::nullopt; }
    void set_clipboard_text(const std::string&) override {}
    bool start_window_drag() override { return false; }
    std::optional<std::string> install_menu_bar(const studio_ui::MenuBarSpec&,
                                                std::function<void(const std::string&)> on_choose) override {
      choose = std::move(on_choose);
      return std::nullopt;
    }
    std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
    bool has_window() const override { return true; }
  } ui;
  auto report = install_with_window(NativeMenuModel::from_shell({}), ui);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->installed);
  std::vector<NativeMenuCommand> got;
  auto id = add_subscriber([&](NativeMenuCommand c) { got.push_back(c); });
  ui.choose("native-menu:open-settings");
  ui.choose("native-menu:old-item");
  remove_subscriber(id);
  ui.choose("native-menu:refresh");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, K::OpenSettings);
}

}  // namespace
}  // namespace tesmar::studio::native_menus
