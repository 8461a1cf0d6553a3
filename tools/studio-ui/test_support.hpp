// Test support for programs drawn with the kit: a QApplication on Qt's offscreen platform,
// created once before the first test, so tests need no display. Include it in one source file
// of a test program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

namespace tesmar::studio_ui::testing_support {

class OffscreenQt final : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_SCALE_FACTOR", "1");
    static int argc = 1;
    static char name[] = "tesmar-studio-test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }

 private:
  QApplication* app_ = nullptr;
};

inline ::testing::Environment* const kOffscreenQt = ::testing::AddGlobalTestEnvironment(new OffscreenQt);

}  // namespace tesmar::studio_ui::testing_support
