// Opening the app's store for one request step, with the store's failures as server errors.
#pragma once

#include <expected>
#include <filesystem>

#include "cli/serve/serve_error.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::serve {

inline std::expected<shell::store::ObservationStore, ServeError> open_app_store(const std::filesystem::path& app_dir) {
  auto store = shell::store::ObservationStore::open_app(app_dir);
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  return std::move(*store);
}

// The value of a store result, or its error as the server's store error.
template <class T>
std::expected<T, ServeError> from_store(shell::store::StoreResult<T> result) {
  if (!result) return std::unexpected(store_error(std::move(result.error())));
  return std::move(*result);
}

}  // namespace tesmar::cli::serve
