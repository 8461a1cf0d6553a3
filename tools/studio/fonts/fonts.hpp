// The Studio's typefaces: Geist (regular and medium) for all interface text and Geist Mono for
// identifiers and digests, embedded in the program and registered with Qt once at start-up.
// Every Studio text uses a line height of 1.3 times its size.
#pragma once

#include <expected>
#include <string>

#include "studio-ui/text.hpp"

namespace tesmar::studio::fonts {

inline constexpr float kLineHeight = 1.3f;

// Registers the four embedded faces and makes Geist the default font. Needs a running
// QGuiApplication; later calls do nothing.
std::expected<void, std::string> register_studio_fonts();

studio_ui::Font ui();         // Geist, regular
studio_ui::Font ui_medium();  // Geist, medium
studio_ui::Font mono();       // Geist Mono, regular

}  // namespace tesmar::studio::fonts
