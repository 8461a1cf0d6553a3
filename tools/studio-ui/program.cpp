#include "studio-ui/program.hpp"

#include <QApplication>

namespace tesmar::studio_ui {

int run_window(Runtime& runtime, const WindowSettings& settings) {
  Window window(runtime, settings);
  window.show();
  return QApplication::exec();
}

}  // namespace tesmar::studio_ui
