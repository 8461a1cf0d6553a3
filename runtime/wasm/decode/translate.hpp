// Validation and translation of one function body. One pass over the body checks it against the
// WebAssembly typing rules and, at the same time, writes the internal code (exec/ops.hpp): branch targets
// resolved, stack heights known, immediates decoded, and one fuel charge per straight-line run.
#pragma once

#include <cstdint>
#include <vector>

#include "wasm/decode/reader.hpp"
#include "wasm/module/module.hpp"

namespace tesmar::wasm::decode {

// Upper bound on the locals of one function (parameters included); more is refused before allocating.
inline constexpr uint32_t kMaxLocals = 50000;

// Reads the body (locals and expression) from `body`, which spans exactly the body's bytes. Appends the
// internal code to `m.code` and fills `out`. On failure the reader holds the error.
void translate_function(Module& m, bool has_data_count, uint32_t data_count, Reader& body, uint32_t type_index,
                        Code& out);

}  // namespace tesmar::wasm::decode
