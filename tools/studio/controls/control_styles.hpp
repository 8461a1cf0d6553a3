// The style functions of six kinds of buttons in the Studio's default interface that do not use
// the kit's shared button styles: the sign-in modal's secondary buttons, the Home surface's
// action link, the workspace modal's mode tabs, the Activity surface's empty-state call to
// action, and the drill inspector's ontology and operator buttons. Each reads the palette of the
// theme it is handed, directly or through a legacy colour table, on every draw; pressed looks
// like hovered and disabled like at rest. Border width 1 and corner radius 4 throughout.
#pragma once

#include "studio-ui/style.hpp"

namespace tesmar::studio {

namespace auth_modal {
studio_ui::ButtonStyle secondary_button_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status);
}

namespace leader {
studio_ui::ButtonStyle action_link_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status);
}

namespace workspace_modal {
studio_ui::ButtonStyle mode_tab_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status, bool selected);
}

namespace activity {
studio_ui::ButtonStyle empty_state_cta_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status);
}

namespace drill_inspector {
// The inspector's own legacy colour table (the activity views' table).
studio_ui::Color theme_color(const studio_ui::Theme& theme, studio_ui::Color legacy);
studio_ui::ButtonStyle ontology_body_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status);
studio_ui::ButtonStyle operator_button_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status,
                                             bool destructive);
}  // namespace drill_inspector

}  // namespace tesmar::studio
