// Decoding of WebAssembly binary modules. `compile` reads every section, validates the whole module
// (WebAssembly 1.0 with sign extension, non-trapping float-to-int conversions, bulk memory and multi-value)
// and translates each function body once into internal code. Modules using other proposals (SIMD,
// threads, exceptions, GC, memory64, reference types) are refused with an `Unsupported` error.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "wasm/module/module.hpp"

namespace tesmar::wasm {

std::expected<std::shared_ptr<const Module>, Error> compile(std::span<const uint8_t> bytes);

}  // namespace tesmar::wasm
