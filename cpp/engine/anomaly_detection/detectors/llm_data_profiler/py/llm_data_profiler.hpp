#pragma once

#include <cstdint>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py {

// Asks a language model whether mined expectations make common sense and records its
// verdict on each, as "LLM Validated" in the expectation's metadata; it drops none. The
// back end is any object with `send_prompt(prompt) -> text`. The caller's records are never
// changed: rule ids and flags go on copies.

inline constexpr const char* kLlmDataProfilerModule =
    "pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler.llm_data_profiler";

struct DataProfiler {
  /// Without a back end, takes the provider's (`provider` is the `LLMProvider` class).
  DataProfiler(nb::object df, nb::object llm, nb::handle provider);
  nb::object df;
  nb::object llm;

  static nb::list filter_expectations(nb::handle expectations, nb::handle profiler);
  nb::list rules_cleaner_enhanced(nb::handle expectations) const;
  nb::list batch_rules(nb::handle rules, std::int64_t batch_size) const;
  nb::list evaluate_rules_validity_batch(nb::handle self, nb::handle rules, std::int64_t batch_size) const;
  nb::object evaluate_rule_validity(nb::handle rules) const;
  std::string generate_rule_evaluation_prompt(nb::handle rules) const;
  static std::string rewrite_rule_description(nb::handle rule);
  static nb::list join_rules_with_expectations(nb::handle rule_evaluations, nb::handle expectations);
  static nb::object second_order_verifier(nb::handle rule_evaluations);
  std::string generate_dataset_summary() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py
