// The native stack that parsing and running a script may use. The parser and the evaluator
// recurse on the script's nesting; besides the levels they count (the configured depth limits and
// their fixed internal bounds, which keep a script's meaning the same everywhere), each measures
// the native stack it has used since it started and stops with its depth error before the budget
// below runs out. Counting levels alone cannot be safe: a level's frames differ between
// constructs, compilers and optimisation levels, and a sanitizer build's are ten to seventy times
// larger than an optimised build's.
//
// The budgets fit the smallest stack a script is parsed or run on, `kMinScriptStack` (512 KB, the
// stack of a secondary thread on some platforms), with room to spare for the caller's frames; a
// sanitizer build assumes a stack as many times larger as its frames are. A parse and a run do not
// nest. A build for a smaller stack (such as the WebAssembly guest's) sets
// TESMAR_RHAI_MIN_SCRIPT_STACK.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TESMAR_RHAI_SANITIZED_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESMAR_RHAI_SANITIZED_FRAMES 1
#endif
#endif

#ifndef TESMAR_RHAI_MIN_SCRIPT_STACK
#ifdef TESMAR_RHAI_SANITIZED_FRAMES
#define TESMAR_RHAI_MIN_SCRIPT_STACK (16 * 512 * 1024)
#else
#define TESMAR_RHAI_MIN_SCRIPT_STACK (512 * 1024)
#endif
#endif

namespace tesmar::rhai {

inline constexpr std::size_t kMinScriptStack = TESMAR_RHAI_MIN_SCRIPT_STACK;
// What one parse, or one run, may use; the rest of the smallest stack is left to the caller.
inline constexpr std::size_t kNativeStackBudget = kMinScriptStack / 4 * 3;

// A mark on the native stack, taken where a parse or a run starts.
class NativeStackMark {
 public:
  NativeStackMark() : base_(here()) {}
  // Whether the frames below the mark have grown past the budget. The stack grows downwards on
  // every platform the engine is built for.
  bool exhausted() const {
    const std::uintptr_t now = here();
    return base_ > now && base_ - now > kNativeStackBudget;
  }

 private:
  // The frame address, not a local's: a sanitizer may keep locals off the native stack.
  [[gnu::always_inline]] static std::uintptr_t here() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  std::uintptr_t base_;
};

}  // namespace tesmar::rhai
