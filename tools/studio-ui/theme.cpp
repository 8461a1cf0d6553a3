#include "studio-ui/theme.hpp"

namespace tesmar::studio_ui {

namespace {

constexpr std::array<float, 8> kBackgroundSteps{0.0f, 0.03f, 0.06f, 0.10f, 0.18f, 0.26f, 0.34f, 0.42f};

std::array<Color, 3> tone_scale(Color tone, Color background) {
  return {tone, mix(tone, background, 0.4f), mix(tone, background, -0.1f)};
}

}  // namespace

ExtendedPalette derive_extended(const BasePalette& base) {
  ExtendedPalette e;
  for (std::size_t i = 0; i < kBackgroundSteps.size(); ++i) {
    e.background[i] = mix(base.background, base.text, kBackgroundSteps[i]);
    e.background[i].a = 1.0f;
  }
  e.background[0] = base.background;
  e.primary = tone_scale(base.primary, base.background);
  e.success = tone_scale(base.success, base.background);
  e.warning = tone_scale(base.warning, base.background);
  e.danger = tone_scale(base.danger, base.background);
  e.is_dark = base.background.luminance() < 0.5f;
  return e;
}

Theme Theme::custom(std::string name, BasePalette base) {
  Theme t{std::move(name), base, derive_extended(base)};
  return t;
}

Theme Theme::light() {
  return custom("Light", {kWhite, kBlack, Color::rgb(0.36f, 0.49f, 0.92f), Color::rgb(0.07f, 0.4f, 0.31f),
                          Color::rgb(1.0f, 0.77f, 0.24f), Color::rgb(0.76f, 0.26f, 0.25f)});
}

Theme Theme::dark() {
  return custom("Dark",
                {Color::rgb(0.125f, 0.133f, 0.145f), Color::rgb(0.9f, 0.9f, 0.9f), Color::rgb(0.36f, 0.49f, 0.92f),
                 Color::rgb(0.07f, 0.4f, 0.31f), Color::rgb(1.0f, 0.77f, 0.24f), Color::rgb(0.76f, 0.26f, 0.25f)});
}

}  // namespace tesmar::studio_ui
