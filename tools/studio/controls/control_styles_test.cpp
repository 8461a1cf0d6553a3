#include <gtest/gtest.h>

#include "studio/controls/control_styles.hpp"
#include "studio/theme/themes.hpp"

namespace tesmar::studio {
namespace {

using studio_ui::ButtonStatus;
using studio_ui::Color;

const studio_ui::Theme kDark = themes::window_theme(themes::dark());
const studio_ui::Theme kLight = themes::window_theme(themes::light());

TEST(ControlStyles, PressedIsHoveredAndDisabledIsAtRest) {
  for (const auto* theme : {&kDark, &kLight}) {
    EXPECT_EQ(auth_modal::secondary_button_style(*theme, ButtonStatus::Pressed),
              auth_modal::secondary_button_style(*theme, ButtonStatus::Hovered));
    EXPECT_EQ(drill_inspector::operator_button_style(*theme, ButtonStatus::Disabled, true),
              drill_inspector::operator_button_style(*theme, ButtonStatus::Active, true));
    EXPECT_EQ(leader::action_link_style(*theme, ButtonStatus::Hovered),
              auth_modal::secondary_button_style(*theme, ButtonStatus::Hovered));
  }
}

TEST(ControlStyles, SecondaryButtonOfTheSignInModal) {
  auto rest = auth_modal::secondary_button_style(kLight, ButtonStatus::Active);
  EXPECT_FALSE(rest.background);
  EXPECT_EQ(rest.text_color, (Color{0.341f, 0.384f, 0.455f, 1.0f}));
  EXPECT_EQ(rest.border, (studio_ui::Border{{0.071f, 0.082f, 0.102f, 0.14f}, 1.0f, 4.0f}));
  // The legacy hover constant resolves to the palette's hover role.
  auto hovered = auth_modal::secondary_button_style(kLight, ButtonStatus::Hovered);
  EXPECT_EQ(hovered.background, themes::light().palette.hover);
}

TEST(ControlStyles, ModeTabs) {
  auto idle = workspace_modal::mode_tab_style(kDark, ButtonStatus::Active, false);
  EXPECT_EQ(idle.background, (Color{0, 0, 0, 0}));
  EXPECT_EQ(idle.border.color, (Color{0, 0, 0, 0}));
  EXPECT_EQ(idle.border.width, 1.0f);
  auto hover = workspace_modal::mode_tab_style(kDark, ButtonStatus::Hovered, false);
  EXPECT_EQ(hover.background, themes::dark().palette.hover);
  EXPECT_EQ(hover.border.color, (Color{0, 0, 0, 0}));
  EXPECT_EQ(workspace_modal::mode_tab_style(kDark, ButtonStatus::Hovered, true),
            workspace_modal::mode_tab_style(kDark, ButtonStatus::Active, true));
}

TEST(ControlStyles, InspectorButtons) {
  auto reject = drill_inspector::operator_button_style(kDark, ButtonStatus::Hovered, true);
  EXPECT_EQ(reject.background, (Color{0.133f, 0.133f, 0.157f, 1.0f}));
  EXPECT_EQ(reject.text_color, (Color{0.98f, 0.62f, 0.6f, 1.0f}));
  EXPECT_EQ(reject.border.color, (Color{0.98f, 0.62f, 0.6f, 0.55f}));
  auto ratify = drill_inspector::operator_button_style(kDark, ButtonStatus::Hovered, false);
  EXPECT_EQ(ratify.text_color, (Color{0.93f, 0.94f, 0.96f, 1.0f}));
  EXPECT_EQ(ratify.border.color, (Color{0.85f, 0.86f, 0.9f, 0.14f}));
  auto ontology = drill_inspector::ontology_body_style(kLight, ButtonStatus::Active);
  EXPECT_EQ(ontology.background, themes::light().palette.accent.with_alpha(0.08f));
  auto cta = activity::empty_state_cta_style(kLight, ButtonStatus::Active);
  EXPECT_EQ(cta.background, (Color{0, 0, 0, 0}));
  EXPECT_EQ(activity::empty_state_cta_style(kLight, ButtonStatus::Hovered).background,
            themes::light().palette.accent.with_alpha(0.08f));
}

}  // namespace
}  // namespace tesmar::studio
