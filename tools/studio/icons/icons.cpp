#include "studio/icons/icons.hpp"

#include <array>
#include <cstddef>

namespace tesmar::studio::icons::data {
#define TESMAR_ICON(name)            \
  extern const unsigned char name[]; \
  extern const std::size_t name##_size;
TESMAR_ICON(activity)
TESMAR_ICON(arrow_left)
TESMAR_ICON(arrow_right)
TESMAR_ICON(ban)
TESMAR_ICON(book_open) TESMAR_ICON(bot) TESMAR_ICON(bot_message_square) TESMAR_ICON(box) TESMAR_ICON(check)
    TESMAR_ICON(chevron_down) TESMAR_ICON(chevron_left) TESMAR_ICON(chevron_right) TESMAR_ICON(chevron_up)
        TESMAR_ICON(circle) TESMAR_ICON(circle_help) TESMAR_ICON(cloud) TESMAR_ICON(cloud_download)
            TESMAR_ICON(crosshair) TESMAR_ICON(database) TESMAR_ICON(download) TESMAR_ICON(ellipsis)
                TESMAR_ICON(external_link) TESMAR_ICON(eye) TESMAR_ICON(file) TESMAR_ICON(flow_arrow)
                    TESMAR_ICON(git_branch) TESMAR_ICON(git_fork) TESMAR_ICON(graph) TESMAR_ICON(home) TESMAR_ICON(mark)
                        TESMAR_ICON(layout_dashboard) TESMAR_ICON(list) TESMAR_ICON(minus) TESMAR_ICON(network)
                            TESMAR_ICON(panel_left) TESMAR_ICON(play) TESMAR_ICON(plus) TESMAR_ICON(refresh_cw)
                                TESMAR_ICON(route) TESMAR_ICON(seal_warning) TESMAR_ICON(search) TESMAR_ICON(send)
                                    TESMAR_ICON(settings) TESMAR_ICON(shield_check) TESMAR_ICON(sliders_horizontal)
                                        TESMAR_ICON(square) TESMAR_ICON(table) TESMAR_ICON(terminal)
                                            TESMAR_ICON(tree_structure) TESMAR_ICON(workflow) TESMAR_ICON(x)
                                                TESMAR_ICON(x_circle) TESMAR_ICON(zap)
#undef TESMAR_ICON
}  // namespace tesmar::studio::icons::data

namespace tesmar::studio::icons {

namespace {

#define TESMAR_ICON(name) std::string_view(reinterpret_cast<const char*>(data::name), data::name##_size)
// In the order of `Icon`.
const std::array<std::string_view, kIconCount> kIcons{
    TESMAR_ICON(activity),
    TESMAR_ICON(arrow_left),
    TESMAR_ICON(arrow_right),
    TESMAR_ICON(ban),
    TESMAR_ICON(book_open),
    TESMAR_ICON(bot),
    TESMAR_ICON(bot_message_square),
    TESMAR_ICON(box),
    TESMAR_ICON(check),
    TESMAR_ICON(chevron_down),
    TESMAR_ICON(chevron_left),
    TESMAR_ICON(chevron_right),
    TESMAR_ICON(chevron_up),
    TESMAR_ICON(circle),
    TESMAR_ICON(circle_help),
    TESMAR_ICON(cloud),
    TESMAR_ICON(cloud_download),
    TESMAR_ICON(crosshair),
    TESMAR_ICON(database),
    TESMAR_ICON(download),
    TESMAR_ICON(ellipsis),
    TESMAR_ICON(external_link),
    TESMAR_ICON(eye),
    TESMAR_ICON(file),
    TESMAR_ICON(flow_arrow),
    TESMAR_ICON(git_branch),
    TESMAR_ICON(git_fork),
    TESMAR_ICON(graph),
    TESMAR_ICON(home),
    TESMAR_ICON(mark),
    TESMAR_ICON(layout_dashboard),
    TESMAR_ICON(list),
    TESMAR_ICON(minus),
    TESMAR_ICON(network),
    TESMAR_ICON(panel_left),
    TESMAR_ICON(play),
    TESMAR_ICON(plus),
    TESMAR_ICON(refresh_cw),
    TESMAR_ICON(route),
    TESMAR_ICON(seal_warning),
    TESMAR_ICON(search),
    TESMAR_ICON(send),
    TESMAR_ICON(settings),
    TESMAR_ICON(shield_check),
    TESMAR_ICON(sliders_horizontal),
    TESMAR_ICON(square),
    TESMAR_ICON(table),
    TESMAR_ICON(terminal),
    TESMAR_ICON(tree_structure),
    TESMAR_ICON(workflow),
    TESMAR_ICON(x),
    TESMAR_ICON(x_circle),
    TESMAR_ICON(zap),
};
#undef TESMAR_ICON

}  // namespace

std::string_view icon_bytes(Icon icon) {
  auto i = static_cast<std::size_t>(icon);
  return kIcons[i < kIconCount ? i : 0];
}

studio_ui::Svg icon_handle(Icon icon) { return studio_ui::Svg(icon_bytes(icon)).width(studio_ui::kShrink); }

studio_ui::Svg icon(Icon which, studio_ui::Color color, float size) {
  studio_ui::Svg s(icon_bytes(which));
  s.size(size).tint(color);
  return s;
}

studio_ui::Svg themed_icon(Icon which, studio_ui::ColorFn tint, float size) {
  studio_ui::Svg s(icon_bytes(which));
  s.size(size).tint(std::move(tint));
  return s;
}

}  // namespace tesmar::studio::icons
