// tesmar-studio-gallery: opens the Studio gallery in a window, or, with --screenshot FILE,
// renders it once (1280 by 840, offscreen) into a PNG file. --light starts in the light palette.
#include <cstdio>
#include <string>

#include <QApplication>

#include "studio-ui/executor.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/gallery/gallery.hpp"
#include "studio/platform/thread_names.hpp"

int main(int argc, char** argv) {
  using namespace tesmar::studio;
  bool light = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--light")
      light = true;
    else if (a == "--screenshot" && i + 1 < argc)
      screenshot = argv[++i];
    else {
      std::fprintf(stderr, "usage: tesmar-studio-gallery [--light] [--screenshot FILE]\n");
      return 2;
    }
  }
  if (!screenshot.empty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (auto registered = fonts::register_studio_fonts(); !registered) {
    std::fprintf(stderr, "tesmar-studio-gallery: %s\n", registered.error().c_str());
    return 1;
  }
  tesmar::studio_ui::Executor executor(platform::studio_thread_name("tesmar-studio-rt"), 2);
  gallery::GalleryState state = gallery::GalleryState::sample();
  if (light) state.settings.theme_mode = settings::ThemeMode::Light;
  state.animate = screenshot.empty();
  tesmar::studio_ui::Program<gallery::GalleryState, gallery::GalleryMessage> program(std::move(state),
                                                                                     gallery::application(), executor);
  program.runtime().resize({gallery::kWidth, gallery::kHeight});
  program.start();
  if (!screenshot.empty()) {
    if (!program.runtime().render_image().save(QString::fromStdString(screenshot), "PNG")) {
      std::fprintf(stderr, "tesmar-studio-gallery: could not write %s\n", screenshot.c_str());
      return 1;
    }
    return 0;
  }
  return tesmar::studio_ui::run_window(program.runtime(),
                                       {"Tesmar Studio Gallery", {gallery::kWidth, gallery::kHeight}, {640, 480}});
}
