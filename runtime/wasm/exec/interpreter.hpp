// The interpreter of internal code. `invoke` runs one function call to completion on the store's value
// stack and explicit frame stack: wasm-to-wasm calls never recurse on the native stack, so the depth a
// module can reach is bounded only by the store's limits. Fuel is charged per straight-line run of
// instructions before the run starts; a run that does not fit the remaining fuel traps before it begins
// (and leaves no fuel), and any other trap gives back what its runs left unexecuted, so the fuel spent is
// exactly the number of instructions executed.
#pragma once

#include <cstddef>
#include <expected>

#include "wasm/runtime/runtime.hpp"

namespace tesmar::wasm::exec {

// Calls `f` with its arguments at value_stack()[base ..]; on success its results start at the same index.
// The caller has made room for max(params, results) slots at `base`.
std::expected<void, Error> invoke(Store& s, FuncInst* f, size_t base);

}  // namespace tesmar::wasm::exec
