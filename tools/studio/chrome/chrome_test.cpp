#include <gtest/gtest.h>

#include "studio/chrome/bottom_bar.hpp"
#include "studio/chrome/chat_panel.hpp"
#include "studio/chrome/loading.hpp"
#include "studio/chrome/selector_modal.hpp"
#include "studio/chrome/top_bar.hpp"

namespace tesmar::studio {
namespace {

using studio_ui::ButtonStatus;

const studio_ui::Theme kDark = themes::window_theme(themes::dark());
const themes::Palette& D = themes::dark().palette;

TEST(TopBar, LabelsShortenByWidth) {
  std::string thirty(30, 'w');
  auto wide = top_bar::width_flags(900 + 78, true);
  auto medium = top_bar::width_flags(800 + 78, true);
  EXPECT_TRUE(wide.w900);
  EXPECT_FALSE(medium.w900);
  EXPECT_TRUE(medium.w780);
  EXPECT_EQ(top_bar::compact_context_label(thirty, 26), std::string(23, 'w') + "...");
  EXPECT_EQ(top_bar::compact_context_label(thirty, 64), thirty);
  EXPECT_EQ(top_bar::compact_context_label("abcdef", 2), "...");
  EXPECT_EQ(top_bar::compact_context_label("\u00e9\u00e9\u00e9\u00e9\u00e9", 4), "\u00e9...");
}

TEST(TopBar, HiddenActionsAndTooltips) {
  top_bar::TopBarState s;
  s.gates.refresh.label = "Refresh";
  s.gates.verify.label = "Verify";
  s.gates.add_observation.label = "Observe";
  auto at650 = top_bar::hidden_action_labels(s, top_bar::width_flags(650, false));
  EXPECT_EQ(at650, (std::vector<std::string>{"Refresh", "Verify"}));
  auto narrow = top_bar::hidden_action_labels(s, top_bar::width_flags(600, false));
  EXPECT_EQ(narrow, (std::vector<std::string>{"Refresh", "Verify", "Observe"}));
  top_bar::TopBarActionGate disabled{false, "Scenario", std::nullopt};
  EXPECT_EQ(top_bar::action_tooltip(disabled, "Run Scenario"), "Run Scenario: Action is unavailable.");
  disabled.disabled_reason = "No fixtures.";
  EXPECT_EQ(top_bar::action_tooltip(disabled, "Run Scenario"), "Run Scenario: No fixtures.");
  EXPECT_EQ(top_bar::user_initial("ada"), "A");
  EXPECT_EQ(top_bar::user_initial("\u00e9mile"), "\u00e9");
  EXPECT_EQ(top_bar::user_initial(""), "?");
}

TEST(BottomBar, ModeColoursAndStyles) {
  EXPECT_EQ(bottom_bar::mode_icon_color(kDark, true, true), D.accent);
  EXPECT_EQ(bottom_bar::mode_icon_color(kDark, false, true), D.text_secondary);
  EXPECT_EQ(bottom_bar::mode_icon_color(kDark, false, false), D.text_muted);
  EXPECT_EQ(bottom_bar::mode_button_style(kDark, true, true, ButtonStatus::Active).background,
            D.accent.with_alpha(0.14f));
  EXPECT_EQ(bottom_bar::mode_button_style(kDark, false, true, ButtonStatus::Hovered).background, D.control_hover);
  EXPECT_EQ(bottom_bar::mode_button_style(kDark, false, true, ButtonStatus::Pressed).background, D.control_pressed);
  EXPECT_EQ(bottom_bar::mode_button_style(kDark, false, false, ButtonStatus::Hovered).background,
            studio_ui::kTransparent);
}

TEST(ChatComposer, InputHeight) {
  EXPECT_EQ(chat_panel::composer_input_height(""), 72);
  EXPECT_EQ(chat_panel::composer_input_height("a\nb\nc"), 72);
  EXPECT_EQ(chat_panel::composer_input_height(std::string(107, 'x')), 72);
  EXPECT_EQ(chat_panel::composer_input_height(std::string(108, 'x')), 96);
  EXPECT_EQ(chat_panel::composer_input_height("1\n2\n3\n4\n5"), 120);
  EXPECT_EQ(chat_panel::composer_input_height("1\n2\n3\n"), 72);
  EXPECT_EQ(chat_panel::composer_input_height(std::string(100, 'x') + "\n" + std::string(99, 'y')), 144);
}

TEST(ChatComposer, ToggledControlKeepsItsLook) {
  auto s = chat_panel::chat_icon_control_style(kDark, ButtonStatus::Hovered, true, false);
  EXPECT_EQ(s.background, D.accent.with_alpha(0.18f));
  EXPECT_EQ(s.border.color, D.accent);
  EXPECT_EQ(s.text_color, D.text_muted);
}

TEST(Loading, SegmentPhases) {
  loading::LoadingIndicatorState s;
  auto lit = [&](std::uint8_t tick) {
    s.tick = tick;
    for (std::uint8_t i = 0; i < 4; ++i) {
      if (loading::segment_lit(s, i)) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_EQ(lit(0), 0);
  EXPECT_EQ(lit(1), 0);
  EXPECT_EQ(lit(2), 1);
  EXPECT_EQ(lit(3), 1);
  EXPECT_EQ(lit(6), 3);
  EXPECT_EQ(lit(7), 3);
  EXPECT_EQ(lit(8), 0);
  EXPECT_EQ(lit(255), 3);
  s.reduced_motion = true;
  for (int t = 0; t < 256; t += 37) {
    s.tick = static_cast<std::uint8_t>(t);
    EXPECT_TRUE(loading::segment_lit(s, 0) && loading::segment_lit(s, 1));
    EXPECT_FALSE(loading::segment_lit(s, 2) || loading::segment_lit(s, 3));
  }
}

TEST(SelectorModal, RowToneAndHeight) {
  using components::RowTone;
  EXPECT_EQ(selector_modal::adjusted_tone(RowTone::Plain, ButtonStatus::Hovered), RowTone::Hover);
  EXPECT_EQ(selector_modal::adjusted_tone(RowTone::Plain, ButtonStatus::Pressed), RowTone::Active);
  EXPECT_EQ(selector_modal::adjusted_tone(RowTone::Hover, ButtonStatus::Active), RowTone::Hover);
  EXPECT_EQ(selector_modal::adjusted_tone(RowTone::Selected, ButtonStatus::Pressed), RowTone::Selected);
  EXPECT_EQ(selector_modal::row_height("", ""), 34);
  EXPECT_EQ(selector_modal::row_height("sub", ""), 52);
  EXPECT_EQ(selector_modal::row_height("", "detail"), 68);
}

}  // namespace
}  // namespace tesmar::studio
