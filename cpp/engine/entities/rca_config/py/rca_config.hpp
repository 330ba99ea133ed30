#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "engine/entities/rca_config/py/pellar_rca.hpp"
#include "engine/utils/semantic_version.hpp"

namespace pellar::engine::entities::rca_config::py {

// The tests of an RCA plan per node, their parameters and the parameters copied from
// the failed test.
class PellarTests {
 public:
  static std::optional<PellarTests> read(nb::handle value, const Loc& loc, Issues& issues);
  static PellarTests validate(nb::handle value);

  nb::dict nodes;
  nb::dict config;
  nb::object config_overrides = nb::none();

  nb::dict dump() const;
  bool equals(nb::handle other) const;
  PellarTests deep_copy(nb::handle memo) const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

// One RCA plan: the tests per node and the graph the analysis walks.
class RCAConfig {
 public:
  static std::optional<RCAConfig> read(nb::handle value, const Loc& loc, Issues& issues);
  static RCAConfig validate(nb::handle value);
  static RCAConfig validate_json(std::string_view text);

  PellarTests tests;
  PellarRCA rca;

  nb::dict dump(bool json_values) const;
  std::string dump_json() const;
  bool equals(nb::handle other) const;
  RCAConfig deep_copy(nb::handle memo) const { return RCAConfig{tests.deep_copy(memo), rca}; }

  /// Copies the failed test's parameters into the node tests, as the overrides say.
  void apply_test_overrides(nb::handle test_parameters);
  /// A new graph view of the stored edges.
  RcaGraph graph_view() const { return RcaGraph(rca.graph); }

  int traverse(visitproc visit, void* arg) const { return tests.traverse(visit, arg); }
  void clear() { tests.clear(); }
};

// One entry of an RCA pool: the plan to run when the named test fails.
class RCARecommenderConfig {
 public:
  static RCARecommenderConfig validate(nb::handle value);
  static RCARecommenderConfig validate_json(std::string_view text);
  /// The entries of a pool file (a JSON array).
  static std::vector<RCARecommenderConfig> validate_list_json(std::string_view text);

  std::string test_name;
  utils::SemanticVersion test_version;
  RCAConfig rca_config;

  nb::dict dump(bool json_values) const;
  bool equals(nb::handle other) const;
  RCARecommenderConfig deep_copy(nb::handle memo) const {
    return RCARecommenderConfig{test_name, test_version, rca_config.deep_copy(memo)};
  }
  int traverse(visitproc visit, void* arg) const { return rca_config.traverse(visit, arg); }
  void clear() { rca_config.clear(); }
};

}  // namespace pellar::engine::entities::rca_config::py
