#include "cli/app/observation_admission.hpp"

#include "shell/mapper/mapper_error.hpp"

namespace tesmar::cli::app {

std::optional<MapperRefusal> find_mapper_refusal(const AppSnapshot& snapshot,
                                                 std::span<const core::canonical::Observation> observations) {
  for (std::size_t i = 0; i < observations.size(); ++i) {
    for (const auto& mapper : snapshot.mappers) {
      auto mapped = mapper.runtime.invoke(observations[i]);
      if (!mapped) return MapperRefusal{i, mapper.name, shell::mapper::message(mapped.error())};
    }
  }
  return std::nullopt;
}

std::expected<void, AppCommandError> check_observations_mappable(
    const AppSnapshot& snapshot, std::span<const core::canonical::Observation> observations,
    const std::function<std::string(std::size_t index)>& where) {
  auto refusal = find_mapper_refusal(snapshot, observations);
  if (!refusal) return {};
  std::string text = where ? where(refusal->index) + ": " : std::string();
  text += "mapper '" + refusal->mapper + "' rejected observation '" + observations[refusal->index].ref +
          "': " + refusal->message + "; nothing was appended";
  return std::unexpected(rejected(std::move(text)));
}

}  // namespace tesmar::cli::app
