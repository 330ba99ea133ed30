#pragma once

#include <cstdint>
#include <string>

#include "agent/py/code_fix_agent.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::py::single_fix {

// The single-region code-fix agent: one replacement for one region of the source, with a
// summary of the failed test and of the one dataset, as plain text. Its records share
// their names with the code-fix agent's, in a module of their own.

/// The dependency record of a run. Plain, every field required.
class FullCodeContext {
 public:
  FullCodeContext(nb::object original_code, std::int64_t start_line, std::int64_t start_column, std::int64_t end_line,
                  std::int64_t end_column, nb::object test_result_metadata, nb::object dataset_metadata)
      : original_code(std::move(original_code)),
        start_line(start_line),
        start_column(start_column),
        end_line(end_line),
        end_column(end_column),
        test_result_metadata(std::move(test_result_metadata)),
        dataset_metadata(std::move(dataset_metadata)) {}

  nb::object original_code;
  std::int64_t start_line;
  std::int64_t start_column;
  std::int64_t end_line;
  std::int64_t end_column;
  nb::object test_result_metadata;
  nb::object dataset_metadata;

  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The output record: the fixed code of the whole region and a description.
class CodeFixOutput {
 public:
  std::string fixed_code;
  std::string fix_description;

  static CodeFixOutput model_validate(nb::handle value);
  static nb::object model_json_schema();
  nb::dict model_dump() const;
  std::string repr() const;
  bool operator==(const CodeFixOutput& other) const = default;
};

class AbstractCodeFixAgent : public AgentHolder {};

void init_single_fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                           int max_query_retries, double temperature);

std::string summarize_test_metadata(nb::handle ctx);
std::string summarize_dataset_metadata(nb::handle ctx);

common::py::Coroutine validate_output(nb::object ctx, nb::object output);
nb::object check_output(nb::handle ctx, nb::handle output);

/// A blocking run; an agent that gives up raises this module's `InvalidPythonCodeError`.
nb::object query(nb::handle self, nb::object prompt, nb::object code_context);

void set_invalid_python_code_error_type(nb::handle type);

}  // namespace pellar::agent::py::single_fix
