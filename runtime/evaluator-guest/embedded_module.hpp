// The bytes of the evaluator module, built from this tree for wasm32 and embedded in the
// runtime library: the module host admits and runs them, and runtime identities record their
// digest. Empty when the build had no wasm32 toolchain.
#pragma once

#include <cstdint>
#include <span>

namespace tesmar::evaluator_guest {

std::span<const std::uint8_t> embedded_evaluator_module();

}  // namespace tesmar::evaluator_guest
