// The Studio's icon set: 53 SVG drawings embedded in the program (44 unchanged from Lucide 1.16.0
// with its licence comment, four more Lucide drawings without it, four filled drawings on a
// 256-unit grid and the product mark). Views name icons only through `Icon`; the constructors
// draw one as a square of a given size in a single tint, fixed or taken from the theme on every
// draw.
#pragma once

#include <cstdint>
#include <string_view>

#include "studio-ui/element.hpp"

namespace tesmar::studio::icons {

enum class Icon : std::uint8_t {
  Activity,
  ArrowLeft,
  ArrowRight,
  Ban,
  BookOpen,
  Bot,
  BotMessageSquare,
  Box,
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  ChevronUp,
  Circle,
  CircleHelp,
  Cloud,
  CloudDownload,
  Crosshair,
  Database,
  Download,
  Ellipsis,
  ExternalLink,
  Eye,
  File,
  FlowArrow,
  GitBranch,
  GitFork,
  Graph,
  Home,
  Mark,
  LayoutDashboard,
  List,
  Minus,
  Network,
  PanelLeft,
  Play,
  Plus,
  RefreshCw,
  Route,
  SealWarning,
  Search,
  Send,
  Settings,
  ShieldCheck,
  SlidersHorizontal,
  Square,
  Table,
  Terminal,
  TreeStructure,
  Workflow,
  X,
  XCircle,
  Zap,
};

inline constexpr std::size_t kIconCount = 53;

// The icon's SVG text, static; never fails, never allocates.
std::string_view icon_bytes(Icon icon);

// A kit SVG over the static bytes (not copied), untinted and of the drawing's own size.
studio_ui::Svg icon_handle(Icon icon);

// The icon in a square of `size` logical pixels, tinted with `color`.
studio_ui::Svg icon(Icon icon, studio_ui::Color color, float size);

// The icon tinted with `tint` of the window theme, evaluated on every draw.
studio_ui::Svg themed_icon(Icon icon, studio_ui::ColorFn tint, float size);

}  // namespace tesmar::studio::icons
