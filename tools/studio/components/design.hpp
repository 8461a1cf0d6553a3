// Four small pieces of the inspector views drawn in fixed colours: the relation pill (coloured by
// the relation's prefix), the identifier chip, the provider badge and the next-step block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "studio/components/styles.hpp"

namespace tesmar::studio::components {

enum class RelationKind : std::uint8_t { Plain, Candidate, Proposal, Intent };
RelationKind relation_kind(std::string_view relation);
studio_ui::Color relation_color(RelationKind kind);
// The pill style shared by relation pills and identifier chips.
ContainerStyle pill_style(const Theme& theme);
ContainerStyle provider_badge_style(studio_ui::Color badge);
ContainerStyle next_step_style(const Theme& theme);

inline constexpr studio_ui::Color kNextStepHeading{0.96f, 0.78f, 0.35f, 1.0f};
inline constexpr studio_ui::Color kNextStepBody{0.93f, 0.94f, 0.96f, 1.0f};
inline constexpr studio_ui::Color kIdChipText{0.62f, 0.64f, 0.7f, 1.0f};

template <class Msg>
studio_ui::Element<Msg> relation_pill(std::string_view relation) {
  using namespace studio_ui;
  return container<Msg>(text(std::string(relation))
                            .font(fonts::mono())
                            .size(12)
                            .line_height(fonts::kLineHeight)
                            .color(relation_color(relation_kind(relation))))
      .padding(Padding(4, 8))
      .style([](const Theme& t) { return pill_style(t); });
}

template <class Msg>
studio_ui::Element<Msg> id_chip(std::string_view id) {
  using namespace studio_ui;
  return container<Msg>(
             text(std::string(id)).font(fonts::ui()).size(12).line_height(fonts::kLineHeight).color(kIdChipText))
      .padding(Padding(4, 8))
      .style([](const Theme& t) { return pill_style(t); });
}

template <class Msg>
studio_ui::Element<Msg> provider_badge(std::string label, studio_ui::Color badge) {
  using namespace studio_ui;
  return container<Msg>(
             text(std::move(label)).font(fonts::ui_medium()).size(12).line_height(fonts::kLineHeight).color(badge))
      .padding(Padding(0, 8))
      .style([badge](const Theme&) { return provider_badge_style(badge); });
}

template <class Msg>
studio_ui::Element<Msg> next_step_block(std::string heading, std::string body) {
  using namespace studio_ui;
  return container<Msg>(column<Msg>({
                            text(std::move(heading)).size(12).line_height(fonts::kLineHeight).color(kNextStepHeading),
                            text(std::move(body)).size(14).line_height(fonts::kLineHeight).color(kNextStepBody),
                        }))
      .padding(12)
      .style([](const Theme& t) { return next_step_style(t); });
}

}  // namespace tesmar::studio::components
