#include "studio/chrome/loading.hpp"

namespace tesmar::studio::loading {

bool segment_lit(const LoadingIndicatorState& state, std::uint8_t index) {
  if (state.reduced_motion) return index < 2;
  return index == (state.tick / 2) % 4;
}

}  // namespace tesmar::studio::loading
