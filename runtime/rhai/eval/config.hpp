// The configuration a run sees: limits, function tables, callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rhai/eval/native.hpp"

namespace tesmar::rhai {

// Zero means "no limit" for the size and operation limits. An array or object map is
// held to the size limits together with everything nested inside it: the items of all
// its arrays, the entries of all its maps and the bytes of all its strings.
struct Limits {
  std::uint64_t max_operations = 0;          // statements, calls and loop iterations of one run
  std::size_t max_string_size = 0;           // bytes of a string
  std::size_t max_array_size = 0;            // items of an array
  std::size_t max_map_size = 0;              // entries of an object map
  std::size_t max_expr_depth = 64;           // nesting at global level (0: internal bound only)
  std::size_t max_function_expr_depth = 32;  // nesting inside functions (0: internal bound only)
  std::size_t max_call_levels = 64;
  std::size_t max_modules = std::numeric_limits<std::size_t>::max();  // scripts cannot import modules yet
};

// Groups of the standard library, as the language names them.
namespace package {
inline constexpr std::uint32_t kLanguageCore = 1u << 0;
inline constexpr std::uint32_t kArithmetic = 1u << 1;
inline constexpr std::uint32_t kBasicString = 1u << 2;
inline constexpr std::uint32_t kBasicIterator = 1u << 3;
inline constexpr std::uint32_t kBasicFn = 1u << 4;
inline constexpr std::uint32_t kLogic = 1u << 5;
inline constexpr std::uint32_t kBasicArray = 1u << 6;
inline constexpr std::uint32_t kBasicMap = 1u << 7;
inline constexpr std::uint32_t kBasicMath = 1u << 8;
inline constexpr std::uint32_t kMoreString = 1u << 9;
// The core group: language core, arithmetic, basic strings, iterators, function pointers.
inline constexpr std::uint32_t kCore = kLanguageCore | kArithmetic | kBasicString | kBasicIterator | kBasicFn;
inline constexpr std::uint32_t kStandard = kCore | kLogic | kBasicArray | kBasicMap | kBasicMath | kMoreString;
}  // namespace package

struct Position;
// Returning a value ends the run with a termination error carrying it.
using ProgressFn = std::function<std::optional<Value>(std::uint64_t operations)>;
using PrintFn = std::function<void(std::string_view text)>;
using DebugFn = std::function<void(std::string_view text, std::string_view source, Position pos)>;

struct EngineConfig {
  Limits limits;
  std::uint32_t packages = 0;
  FnTable host_fns;  // registered by the host; searched before the standard library
  std::set<std::string, std::less<>> disabled;
  ProgressFn progress;
  PrintFn print;
  DebugFn debug;
};

// The standard library, built once per process and shared read-only.
const FnTable& standard_library();

}  // namespace tesmar::rhai
