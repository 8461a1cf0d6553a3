#include "studio/menus/native_menus.hpp"

#include <map>
#include <mutex>

namespace tesmar::studio::native_menus {

namespace {

using K = NativeMenuCommand::Kind;
using SK = CommandShortcut::Kind;

// The identifiers of the installed menu bar, and the live event streams. Each has its own lock;
// the two are never held together.
std::mutex& commands_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, NativeMenuCommand>& commands() {
  static auto* c = new std::map<std::string, NativeMenuCommand>();
  return *c;
}
std::mutex& subscribers_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint64_t, std::function<void(NativeMenuCommand)>>& subscribers() {
  static auto* s = new std::map<std::uint64_t, std::function<void(NativeMenuCommand)>>();
  return *s;
}

NativeMenuItem item(std::string label, NativeMenuCommand command, std::optional<CommandShortcut> shortcut = {}) {
  return NativeMenuItem{std::move(label), std::nullopt, shortcut, true, command};
}

NativeMenuItem gated(std::string label, NativeMenuCommand command, std::optional<CommandShortcut> shortcut,
                     const ActionGate& gate) {
  NativeMenuItem i = item(std::move(label), command, shortcut);
  i.enabled = gate.enabled;
  i.disabled_reason = gate.reason;
  return i;
}

NativeMenuCommand nav(V1Surface s) { return {K::Navigate, s}; }
CommandShortcut digit(std::uint8_t d) { return {SK::Digit, d}; }

studio_ui::MenuItemSpec standard(studio_ui::StandardItem which, std::string label, std::string id = {}) {
  studio_ui::MenuItemSpec s;
  s.kind = studio_ui::MenuItemSpec::Kind::Standard;
  s.standard = which;
  s.label = std::move(label);
  s.id = std::move(id);
  return s;
}

studio_ui::MenuItemSpec separator() {
  studio_ui::MenuItemSpec s;
  s.kind = studio_ui::MenuItemSpec::Kind::Separator;
  return s;
}

void append_entries(std::vector<studio_ui::MenuItemSpec>& out, const std::vector<NativeMenuEntry>& entries,
                    std::map<std::string, NativeMenuCommand>& ids) {
  for (const auto& e : entries) {
    if (std::holds_alternative<Separator>(e)) {
      out.push_back(separator());
      continue;
    }
    const auto& i = std::get<NativeMenuItem>(e);
    studio_ui::MenuItemSpec s;
    s.id = item_identifier(i.command);
    s.label = i.label;
    s.shortcut = i.shortcut ? shortcut_text(*i.shortcut) : std::string();
    s.enabled = i.enabled;
    ids[s.id] = i.command;
    out.push_back(std::move(s));
  }
}

studio_ui::MenuBarSpec build_spec(const NativeMenuModel& model, std::map<std::string, NativeMenuCommand>& ids) {
  using studio_ui::StandardItem;
  studio_ui::MenuBarSpec spec;
  for (const auto& g : model.groups) {
    studio_ui::MenuSpec menu{g.title, {}};
    if (g.title == "Tesmar Studio") {
      // Linux has no system About panel: the About item sends the model's About command.
      NativeMenuCommand about{K::About};
      ids[item_identifier(about)] = about;
      menu.items.push_back(standard(StandardItem::About, "About Tesmar Studio", item_identifier(about)));
      menu.items.push_back(separator());
      std::vector<NativeMenuEntry> middle;
      if (g.entries.size() > 3) middle = {g.entries[2], g.entries[3]};
      append_entries(menu.items, middle, ids);
      menu.items.push_back(separator());
      menu.items.push_back(standard(StandardItem::Quit, "Quit Tesmar Studio"));
    } else if (g.title == "Edit") {
      menu.items.push_back(standard(StandardItem::Undo, "Undo"));
      menu.items.push_back(standard(StandardItem::Redo, "Redo"));
      menu.items.push_back(separator());
      menu.items.push_back(standard(StandardItem::Cut, "Cut"));
      menu.items.push_back(standard(StandardItem::Copy, "Copy"));
      append_entries(menu.items, g.entries, ids);
      menu.items.push_back(standard(StandardItem::SelectAll, "Select All"));
    } else if (g.title == "Window") {
      menu.items.push_back(standard(StandardItem::Minimize, "Minimize"));
      menu.items.push_back(standard(StandardItem::Zoom, "Zoom"));
      menu.items.push_back(standard(StandardItem::FullScreen, "Enter Full Screen"));
      menu.items.push_back(separator());
      menu.items.push_back(standard(StandardItem::BringAllToFront, "Bring All to Front"));
    } else {
      append_entries(menu.items, g.entries, ids);
    }
    spec.menus.push_back(std::move(menu));
  }
  return spec;
}

}  // namespace

std::string shortcut_text(const CommandShortcut& s) {
  switch (s.kind) {
    case SK::Comma:
      return "Ctrl+,";
    case SK::O:
      return "Ctrl+O";
    case SK::R:
      return "Ctrl+R";
    case SK::N:
      return "Ctrl+N";
    case SK::Enter:
      return "Ctrl+Return";
    case SK::ShiftEnter:
      return "Ctrl+Shift+Return";
    case SK::ShiftV:
      return "Ctrl+Shift+V";
    case SK::Digit:
      return s.digit >= 1 && s.digit <= 8 ? "Ctrl+" + std::to_string(s.digit) : std::string();
    case SK::ShiftSlash:
      return "Ctrl+Shift+/";
  }
  return {};
}

std::string_view surface_menu_key(V1Surface surface) {
  constexpr std::string_view kKeys[] = {"overview", "cloud",   "activity", "agents", "ontology",   "projections",
                                        "facts",    "intents", "effects",  "events", "provenance", "commands"};
  return kKeys[static_cast<std::size_t>(surface)];
}

std::string item_identifier(const NativeMenuCommand& c) {
  switch (c.kind) {
    case K::About:
      return "native-menu:about";
    case K::OpenSettings:
      return "native-menu:open-settings";
    case K::KeyboardShortcuts:
      return "native-menu:keyboard-shortcuts";
    case K::OpenWorkspace:
      return "native-menu:open-workspace";
    case K::NewFromTemplate:
      return "native-menu:new-from-template";
    case K::OpenWorldview:
      return "native-menu:open-worldview";
    case K::StartEvaluator:
      return "native-menu:start-evaluator";
    case K::StopEvaluator:
      return "native-menu:stop-evaluator";
    case K::Refresh:
      return "native-menu:refresh";
    case K::AddObservation:
      return "native-menu:add-observation";
    case K::RunScenario:
      return "native-menu:run-scenario";
    case K::VerifyScenarios:
      return "native-menu:verify-scenarios";
    case K::Navigate:
      return "native-menu:navigate:" + std::string(surface_menu_key(c.surface));
    case K::Paste:
      return "native-menu:paste";
    case K::Quit:
      return "native-menu:quit";
  }
  return {};
}

NativeMenuModel NativeMenuModel::from_shell(const ShellMenuInput& shell) {
  NativeMenuModel m;
  m.groups.push_back({"Tesmar Studio",
                      {item("About Tesmar Studio", {K::About}), Separator{},
                       item("Settings", {K::OpenSettings}, CommandShortcut{SK::Comma}),
                       item("Keyboard Shortcuts", {K::KeyboardShortcuts}, CommandShortcut{SK::ShiftSlash}), Separator{},
                       item("Quit Tesmar Studio", {K::Quit})}});
  NativeMenuItem worldview = item(
      shell.worldview_label ? "Choose Worldview (" + *shell.worldview_label + ")" : std::string("Choose Worldview"),
      {K::OpenWorldview});
  if (!shell.workspace_label) {
    worldview.enabled = false;
    worldview.disabled_reason = "Choose a workspace first.";
  }
  m.groups.push_back({"File",
                      {item("New from Template...", {K::NewFromTemplate}), Separator{},
                       item(shell.workspace_label ? "Choose Workspace (" + *shell.workspace_label + ")"
                                                  : std::string("Choose Workspace"),
                            {K::OpenWorkspace}, CommandShortcut{SK::O}),
                       worldview}});
  m.groups.push_back({"Edit", {item("Paste", {K::Paste})}});
  m.groups.push_back(
      {"View",
       {item("Overview", nav(V1Surface::Home), digit(1)), item("Activity", nav(V1Surface::Activity), digit(2)),
        item("Agents", nav(V1Surface::Agents), digit(3)), item("Facts", nav(V1Surface::Facts), digit(4)),
        item("Intents", nav(V1Surface::Intents), digit(5)), item("Provenance", nav(V1Surface::Provenance), digit(6)),
        item("Effects", nav(V1Surface::Effects), digit(7)), item("Commands", nav(V1Surface::Commands), digit(8)),
        Separator{}, item("Observations", nav(V1Surface::Events)), item("Ontology", nav(V1Surface::Ontology)),
        item("Projections", nav(V1Surface::Projections)), item("Cloud", nav(V1Surface::Cloud))}});
  NativeMenuItem evaluator =
      shell.evaluator_mode == 1
          ? gated("Stop Evaluator", {K::StopEvaluator}, CommandShortcut{SK::Enter}, shell.evaluator)
          : gated(shell.evaluator_mode == 2 ? "Managed Cloud Evaluator" : "Start Evaluator", {K::StartEvaluator},
                  CommandShortcut{SK::Enter}, shell.evaluator);
  m.groups.push_back(
      {"Evaluator",
       {evaluator, gated("Refresh Derived Reality", {K::Refresh}, CommandShortcut{SK::R}, shell.refresh), Separator{},
        gated("Add Observation", {K::AddObservation}, CommandShortcut{SK::N}, shell.observe),
        gated("Run Scenario", {K::RunScenario}, CommandShortcut{SK::ShiftEnter}, shell.scenario),
        gated("Verify Scenarios", {K::VerifyScenarios}, CommandShortcut{SK::ShiftV}, shell.verify)}});
  m.groups.push_back({"Window", {}});
  m.groups.push_back({"Help", {item("Keyboard Shortcuts", {K::KeyboardShortcuts}, CommandShortcut{SK::ShiftSlash})}});
  return m;
}

studio_ui::MenuBarSpec menu_bar_spec(const NativeMenuModel& model) {
  std::map<std::string, NativeMenuCommand> ids;
  return build_spec(model, ids);
}

std::expected<NativeMenuInstallReport, std::string> install_with_window(const NativeMenuModel& model,
                                                                        studio_ui::UiContext& ui) {
  if (!ui.has_window()) return std::unexpected(std::string("Native window handle is unavailable: no window is open"));
  std::map<std::string, NativeMenuCommand> ids;
  studio_ui::MenuBarSpec spec = build_spec(model, ids);
  if (auto error = ui.install_menu_bar(spec, [](const std::string& id) { deliver_menu_choice(id); })) {
    return std::unexpected("Failed to append native menu group 'Tesmar Studio': " + *error);
  }
  {
    std::lock_guard lock(commands_mutex());
    commands() = std::move(ids);
  }
  return NativeMenuInstallReport{"Installed Studio menus in the window's menu bar.", "Linux", true};
}

void deliver_menu_choice(const std::string& identifier) {
  std::optional<NativeMenuCommand> command;
  {
    std::lock_guard lock(commands_mutex());
    auto it = commands().find(identifier);
    if (it != commands().end()) command = it->second;
  }
  if (!command) return;
  std::vector<std::function<void(NativeMenuCommand)>> targets;
  {
    std::lock_guard lock(subscribers_mutex());
    for (auto& [id, send] : subscribers()) targets.push_back(send);
  }
  for (auto& send : targets) send(*command);
}

std::uint64_t add_subscriber(std::function<void(NativeMenuCommand)> send) {
  static std::uint64_t next = 0;
  std::lock_guard lock(subscribers_mutex());
  std::uint64_t id = ++next;
  subscribers()[id] = std::move(send);
  return id;
}

void remove_subscriber(std::uint64_t id) {
  std::lock_guard lock(subscribers_mutex());
  subscribers().erase(id);
}

std::optional<NativeMenuCommand> command_for_shortcut(const NativeMenuModel& model, const CommandShortcut& shortcut) {
  for (const auto& g : model.groups) {
    for (const auto& e : g.entries) {
      const auto* i = std::get_if<NativeMenuItem>(&e);
      if (!i || !i->enabled || !i->shortcut) continue;
      if (i->shortcut->kind != shortcut.kind) continue;
      if (shortcut.kind == SK::Digit && i->shortcut->digit != shortcut.digit) continue;
      return i->command;
    }
  }
  return std::nullopt;
}

std::optional<CommandShortcut> command_shortcut_for_character(std::string_view c, bool shift) {
  if (c == "," && !shift) return CommandShortcut{SK::Comma};
  if (shift) {
    if (c == "/" || c == "?") return CommandShortcut{SK::ShiftSlash};
    if (c == "V" || c == "v") return CommandShortcut{SK::ShiftV};
    return std::nullopt;
  }
  if (c.size() == 1 && c[0] >= '1' && c[0] <= '8')
    return CommandShortcut{SK::Digit, static_cast<std::uint8_t>(c[0] - '0')};
  if (c == "N" || c == "n") return CommandShortcut{SK::N};
  if (c == "O" || c == "o") return CommandShortcut{SK::O};
  if (c == "R" || c == "r") return CommandShortcut{SK::R};
  return std::nullopt;
}

}  // namespace tesmar::studio::native_menus
