#include <gtest/gtest.h>

#include "studio-ui/element.hpp"
#include "studio-ui/test_support.hpp"

namespace tesmar::studio_ui {
namespace {

struct Msg {
  int n = 0;
};

LayoutNode lay(const Element<Msg>& e, Size size) {
  LayoutNode n = e.widget()->layout(Limits{{0, 0}, size});
  return n;
}

TEST(FlexLayout, FixedChildrenThenFillSharesTheRestByPortion) {
  Element<Msg> r =
      row<Msg>({space(px(100), px(10)), space(Length::fill_portion(1), px(10)), space(Length::fill_portion(3), px(20))})
          .spacing(10);
  LayoutNode n = lay(r, {520, 100});
  ASSERT_EQ(n.children.size(), 3u);
  EXPECT_EQ(n.bounds.width, 520);
  EXPECT_EQ(n.children[0].bounds, (Rect{0, 0, 100, 10}));
  EXPECT_EQ(n.children[1].bounds, (Rect{110, 0, 100, 10}));
  EXPECT_EQ(n.children[2].bounds, (Rect{220, 0, 300, 20}));
  EXPECT_EQ(n.bounds.height, 20);
}

TEST(FlexLayout, ShrinkingColumnTakesItsContentAndCentresAcross) {
  Element<Msg> c = column<Msg>({space(px(40), px(10)), space(px(20), px(6))}).spacing(4).align(Align::Center);
  LayoutNode n = lay(c, {500, 500});
  EXPECT_EQ(n.bounds.width, 40);
  EXPECT_EQ(n.bounds.height, 20);
  EXPECT_EQ(n.children[1].bounds, (Rect{10, 14, 20, 6}));
}

TEST(FlexLayout, PaddingIsAroundTheChildren) {
  Element<Msg> r = row<Msg>({space(px(10), px(10))}).padding(Padding(3, 12));
  LayoutNode n = lay(r, {500, 500});
  EXPECT_EQ(n.bounds.width, 34);
  EXPECT_EQ(n.bounds.height, 16);
  EXPECT_EQ(n.children[0].bounds.x, 12);
  EXPECT_EQ(n.children[0].bounds.y, 3);
}

TEST(FlexLayout, RowFillsWhenAChildFills) {
  Element<Msg> r = row<Msg>({space(px(10), px(10)), horizontal_space(), space(px(10), px(10))});
  LayoutNode n = lay(r, {300, 50});
  EXPECT_EQ(n.bounds.width, 300);
  EXPECT_EQ(n.children[2].bounds.x, 290);
}

TEST(ContainerLayout, FixedSizeWithPaddingAndCentredContent) {
  Element<Msg> c = container<Msg>(space(px(14), px(14))).width(px(28)).height(px(24)).center();
  LayoutNode n = lay(c, {500, 500});
  EXPECT_EQ(n.bounds.width, 28);
  EXPECT_EQ(n.bounds.height, 24);
  EXPECT_EQ(n.children[0].bounds, (Rect{7, 5, 14, 14}));
}

TEST(ContainerLayout, FillTakesTheLimitsAndMaxWidthCaps) {
  Element<Msg> c = container<Msg>(space(px(10), px(10))).width(kFill).max_width(200).padding(8);
  LayoutNode n = lay(c, {500, 500});
  EXPECT_EQ(n.bounds.width, 200);
  EXPECT_EQ(n.bounds.height, 26);
}

TEST(ButtonLayout, FixedSizeWithoutPadding) {
  Element<Msg> b = button<Msg>(space(px(14), px(14))).width(px(28)).height(px(24)).padding(0).on_press(Msg{1});
  LayoutNode n = lay(b, {500, 500});
  EXPECT_EQ(n.bounds.width, 28);
  EXPECT_EQ(n.bounds.height, 24);
}

TEST(TextLayout, HeightIsLinesTimesLineHeight) {
  Element<Msg> one = text("hello").size(12);
  EXPECT_FLOAT_EQ(lay(one, {500, 500}).bounds.height, 12 * 1.3f);
  Element<Msg> two = text("hello\nworld").size(10).line_height(2.0f);
  EXPECT_FLOAT_EQ(lay(two, {500, 500}).bounds.height, 40);
  Element<Msg> empty = text("").size(14);
  EXPECT_FLOAT_EQ(lay(empty, {500, 500}).bounds.height, 14 * 1.3f);
}

TEST(TextLayout, WrapsAtTheWidthLimit) {
  std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  Element<Msg> t = text(words).size(14);
  LayoutNode wide = lay(t, {2000, 500});
  LayoutNode narrow = lay(t, {80, 500});
  EXPECT_LE(narrow.bounds.width, 80);
  EXPECT_GT(narrow.bounds.height, wide.bounds.height);
}

TEST(StackLayout, LaterLayersFillTheFirst) {
  Element<Msg> s =
      stack<Msg>({space(px(100), px(50)), container<Msg>(space(px(10), px(10))).width(kFill).height(kFill)});
  LayoutNode n = lay(s, {500, 500});
  EXPECT_EQ(n.bounds.width, 500);
  EXPECT_EQ(n.children[1].bounds.width, 500);
}

TEST(ScrollableLayout, ContentIsUnboundedAlongTheScrolledAxis) {
  Element<Msg> s = scrollable<Msg>(column<Msg>({space(px(10), px(400)), space(px(10), px(400))})).height(px(300));
  LayoutNode n = lay(s, {500, 1000});
  EXPECT_EQ(n.bounds.height, 300);
  EXPECT_EQ(n.children[0].bounds.height, 800);
}

}  // namespace
}  // namespace tesmar::studio_ui
