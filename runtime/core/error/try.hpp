// The one way a failure travels up: `TESMAR_TRY(expr)` evaluates `expr`, a std::expected. On
// failure the enclosing function returns that error at once, converted to the function's own
// error type (an outer module's error names the inner errors it wraps by a converting
// constructor, so the cause is kept); otherwise the whole expression is the value (nothing for
// std::expected<void, E>). Context is added by mapping the error first:
//   const auto text = TESMAR_TRY(core::map_error(read_file(path), wrap_with_path));
// Portable (the WebAssembly guest builds it): a statement expression, no exception.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace tesmar::core {

// The result with its error passed through `wrap` (std::expected::transform_error, which the
// standard library of the build does not have yet).
template <class T, class E, class F>
auto map_error(std::expected<T, E>&& result, F&& wrap)
    -> std::expected<T, std::remove_cvref_t<std::invoke_result_t<F, E&&>>> {
  using Wrapped = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
  if (!result.has_value()) return std::unexpected<Wrapped>(std::forward<F>(wrap)(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

namespace detail {

template <class T, class E>
T try_value(std::expected<T, E>&& result) {
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace detail
}  // namespace tesmar::core

#define TESMAR_TRY(...)                                                                               \
  ({                                                                                                  \
    auto tesmar_try_result = (__VA_ARGS__);                                                           \
    if (!tesmar_try_result.has_value()) return std::unexpected(std::move(tesmar_try_result).error()); \
    ::tesmar::core::detail::try_value(std::move(tesmar_try_result));                                  \
  })
