#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "studio-ui/test_support.hpp"
#include "studio/icons/icons.hpp"

namespace tesmar::studio::icons {
namespace {

constexpr std::string_view kLicence = "<!-- @license lucide-static v1.16.0 - ISC -->";

bool is_own_drawing(Icon i) {
  switch (i) {
    case Icon::Bot:
    case Icon::BotMessageSquare:
    case Icon::Crosshair:
    case Icon::Send:
    case Icon::FlowArrow:
    case Icon::Graph:
    case Icon::SealWarning:
    case Icon::TreeStructure:
    case Icon::Mark:
      return true;
    default:
      return false;
  }
}

TEST(IconSet, EveryIconIsAWellFormedDrawing) {
  int licensed = 0;
  for (std::size_t k = 0; k < kIconCount; ++k) {
    Icon i = static_cast<Icon>(k);
    std::string_view svg = icon_bytes(i);
    ASSERT_FALSE(svg.empty()) << k;
    QSvgRenderer r(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    EXPECT_TRUE(r.isValid()) << k;
    if (svg.starts_with(kLicence)) {
      ++licensed;
      EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << k;
      EXPECT_NE(svg.find("stroke-width=\"2\""), std::string_view::npos) << k;
    }
    EXPECT_EQ(svg.starts_with(kLicence), !is_own_drawing(i)) << k;
  }
  EXPECT_EQ(licensed, 44);
  EXPECT_NE(icon_bytes(Icon::Bot).find("stroke-width=\"1.8\""), std::string_view::npos);
  EXPECT_NE(icon_bytes(Icon::TreeStructure).find("viewBox=\"0 0 256 256\""), std::string_view::npos);
  EXPECT_NE(icon_bytes(Icon::Home).find("lucide-home"), std::string_view::npos);
  EXPECT_NE(icon_bytes(Icon::Zap).find("lucide-zap"), std::string_view::npos);
}

TEST(IconSet, TintedMarkIsOneColourAndHiddenShapesStayHidden) {
  studio_ui::Element<int> e = icon(Icon::Mark, studio_ui::Color::rgb(1.0f, 0.0f, 0.0f), 64);
  auto layout = e.widget()->layout(studio_ui::Limits{{0, 0}, {500, 500}});
  ASSERT_EQ(layout.bounds.width, 64);
  ASSERT_EQ(layout.bounds.height, 64);
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    studio_ui::Theme theme = studio_ui::Theme::dark();
    studio_ui::DrawContext ctx{p, theme, studio_ui::kWhite, std::nullopt, {0, 0, 64, 64}, nullptr, nullptr};
    e.widget()->draw(ctx, layout);
  }
  int painted = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      QColor c = img.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++painted;
      EXPECT_EQ(c.green(), 0);
      EXPECT_EQ(c.blue(), 0);
    }
  }
  EXPECT_GT(painted, 200);
  // The hidden background would have covered the corner.
  EXPECT_EQ(img.pixelColor(1, 1).alpha(), 0);
}

TEST(IconSet, IconTakesExactlyTheAskedSquare) {
  for (Icon i : {Icon::Bot, Icon::Home, Icon::TreeStructure, Icon::Mark}) {
    studio_ui::Element<int> e = icon(i, studio_ui::kWhite, 12);
    auto layout = e.widget()->layout(studio_ui::Limits{{0, 0}, {500, 500}});
    EXPECT_EQ(layout.bounds.width, 12);
    EXPECT_EQ(layout.bounds.height, 12);
  }
}

}  // namespace
}  // namespace tesmar::studio::icons
