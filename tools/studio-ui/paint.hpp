// Drawing helpers shared by the kit's widgets and by canvas programs: colour conversion and the
// box every container and button draws (background, border, corner radius). Square boxes are
// snapped to whole pixels and drawn without antialiasing, so their colours land exactly.
#pragma once

#include <optional>

#include <QColor>
#include <QRectF>

#include "studio-ui/color.hpp"
#include "studio-ui/geometry.hpp"
#include "studio-ui/style.hpp"

class QPainter;

namespace tesmar::studio_ui {

QColor to_qcolor(Color c);
QRectF to_qrect(const Rect& r);

// Fills the box and strokes its border inside the bounds.
void paint_box(QPainter& painter, const Rect& bounds, std::optional<Color> background, const Border& border);

}  // namespace tesmar::studio_ui
