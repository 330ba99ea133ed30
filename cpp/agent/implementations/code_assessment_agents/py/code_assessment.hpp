#pragma once

#include <array>
#include <string>

#include "agent/implementations/code_assessment_agents/code_report.hpp"
#include "agent/implementations/py/agent_provider.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::implementations::code_assessment_agents::py {

// The code-quality review agents over Python: the report record, and the looping
// agents that run one framework agent per batch of a script.

using code_assessment_agents::kCodeReportDoc;
using code_assessment_agents::kReportFields;
using code_assessment_agents::ReportField;

class CodeReportOutput {
 public:
  std::array<std::string, 6> values;

  /// From a mapping with the six text fields (others are dropped); `ValueError` naming
  /// each missing or mistyped field.
  static CodeReportOutput model_validate(nb::handle value);
  static nb::object model_json_schema();
  /// Field name to description, in field order.
  static nb::dict field_descriptions();
  nb::dict model_dump() const;
  /// (name, text) pairs in field order.
  nb::list items() const;
  std::string repr() const;
  bool operator==(const CodeReportOutput& other) const = default;
};

/// The looping agent: one framework agent with the report as output type.
class AbstractBaseCodeLoopingAgent {
 public:
  nb::object agent;
  int max_query_retries = 1;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};
struct GoogleCodeLoopingAgent : AbstractBaseCodeLoopingAgent {};
struct OpenAICodeLoopingAgent : AbstractBaseCodeLoopingAgent {};
struct AnthropicCodeLoopingAgent : AbstractBaseCodeLoopingAgent {};

/// Builds the framework agent of `self` from `model`; the packaged
/// "assessment_system_prompt" when `custom_system_prompt` is none.
void init_looping_agent(AbstractBaseCodeLoopingAgent& self, nb::handle model, nb::handle custom_system_prompt,
                        int max_query_retries);

/// The run result of the last batch, or none without batches; blocking.
nb::object query(nb::handle self, const std::string& code, nb::handle scan_results, std::int64_t batch_size);
common::py::Coroutine query_async(nb::object self, std::string code, nb::object scan_results, std::int64_t batch_size);

/// The vendor classes of the assessment agent, recorded when they are bound.
struct CodeAssessmentAgents {
  static implementations::py::VendorClasses& classes();
};
using CodeAssessmentProvider = implementations::py::AgentProvider<CodeAssessmentAgents>;

}  // namespace pellar::agent::implementations::code_assessment_agents::py
