// Shared by the replay and provenance tests: a temporary store, the orders program with its
// mapper and the starter mapper, and observation builders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/evaluator/ontology_json.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/mapper/mapper_runtime.hpp"
#include "shell/replay/replay.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::replay::testing {

inline std::string read_file(const std::string& path) { return test_support::slurp(path); }
using test_support::TempDir;

inline core::canonical::Observation order(std::string ref, std::string customer, int amount,
                                          std::string observed_at = "2026-01-01T00:00:00Z") {
  return {"order.placed",
          R"({"order_id":")" + ref + R"(","customer":")" + customer + R"(","amount":)" + std::to_string(amount) + "}",
          std::move(ref), std::move(observed_at), "test"};
}
inline core::canonical::Observation refund(std::string ref, std::string customer,
                                           std::string observed_at = "2026-01-01T00:00:00Z") {
  return {"order.refunded", R"({"order_id":")" + ref + R"(","customer":")" + customer + R"("})", std::move(ref),
          std::move(observed_at), "test"};
}

// The orders program and its mappers: the orders mapper, then the booking starter mapper (which
// maps nothing of an order, so every observation also yields an empty batch).
struct OrdersApp {
  std::unique_ptr<evaluator::EvaluatorRuntime> runtime;
  std::vector<std::unique_ptr<mapper::MapperRuntime>> runtimes;
  std::vector<MapperEntry> mappers;

  // The program file is read from the evaluator's test data unless it names another directory.
  explicit OrdersApp(const std::string& program_file = std::string(TESMAR_EVALUATOR_TESTDATA) +
                                                       "/orders_program.json") {
    auto program = evaluator::program_from_json(read_file(program_file));
    EXPECT_TRUE(program.has_value());
    auto compiled = evaluator::EvaluatorRuntime::compile_with_rule_shapes(*program);
    EXPECT_TRUE(compiled.has_value());
    runtime = std::make_unique<evaluator::EvaluatorRuntime>(std::move(*compiled));
    auto contract = mapper::MapperAtomTypeContract::from_program(*program, {});
    EXPECT_TRUE(contract.has_value());
    contract_ = std::move(*contract);
    add("mappings/orders.rhai", std::string(TESMAR_REPLAY_TESTDATA) + "/orders.rhai");
    add("mappings/basic_inbound.rhai", std::string(TESMAR_MAPPER_TESTDATA) + "/basic_inbound.rhai");
  }
  void add(std::string name, const std::string& file) {
    auto m = mapper::MapperRuntime::compile(name, read_file(file), {});
    EXPECT_TRUE(m.has_value()) << (m ? "" : mapper::message(m.error()));
    m->set_atom_type_contract(contract_);
    runtimes.push_back(std::make_unique<mapper::MapperRuntime>(std::move(*m)));
    mappers.push_back({std::move(name), runtimes.back().get()});
  }
  MapperList first_mapper_only() const { return MapperList(mappers).first(1); }

 private:
  mapper::MapperAtomTypeContract contract_;
};

inline store::ObservationStore open_store(const TempDir& dir) {
  auto s = store::ObservationStore::open(dir.path() / "observations.sqlite3");
  EXPECT_TRUE(s.has_value()) << (s ? "" : store::message(s.error()));
  auto lineage = s->ensure_default_lineage();
  EXPECT_TRUE(lineage.has_value());
  return std::move(*s);
}

}  // namespace tesmar::shell::replay::testing
