#include "studio/fonts/fonts.hpp"

#include <cstddef>
#include <span>

namespace tesmar::studio::fonts::data {
extern const unsigned char geist_regular[];
extern const std::size_t geist_regular_size;
extern const unsigned char geist_medium[];
extern const std::size_t geist_medium_size;
extern const unsigned char geist_mono_regular[];
extern const std::size_t geist_mono_regular_size;
extern const unsigned char geist_mono_medium[];
extern const std::size_t geist_mono_medium_size;
}  // namespace tesmar::studio::fonts::data

namespace tesmar::studio::fonts {

namespace {

struct Families {
  std::string ui = "Geist";
  std::string mono = "Geist Mono";
  bool registered = false;
};

Families& families() {
  static Families f;
  return f;
}

}  // namespace

std::expected<void, std::string> register_studio_fonts() {
  Families& f = families();
  if (f.registered) return {};
  struct Face {
    const unsigned char* bytes;
    std::size_t size;
    bool mono;
  };
  const Face faces[] = {{data::geist_regular, data::geist_regular_size, false},
                        {data::geist_medium, data::geist_medium_size, false},
                        {data::geist_mono_regular, data::geist_mono_regular_size, true},
                        {data::geist_mono_medium, data::geist_mono_medium_size, true}};
  for (const Face& face : faces) {
    auto family = studio_ui::register_font(std::span<const std::uint8_t>(face.bytes, face.size));
    if (!family) return std::unexpected("could not register an embedded font: " + family.error());
    (face.mono ? f.mono : f.ui) = *family;
  }
  f.registered = true;
  studio_ui::set_default_font(ui());
  return {};
}

studio_ui::Font ui() { return {families().ui, studio_ui::Weight::Normal, false}; }
studio_ui::Font ui_medium() { return {families().ui, studio_ui::Weight::Medium, false}; }
studio_ui::Font mono() { return {families().mono, studio_ui::Weight::Normal, true}; }

}  // namespace tesmar::studio::fonts
