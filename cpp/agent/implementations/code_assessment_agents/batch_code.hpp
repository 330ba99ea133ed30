#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::agent::implementations::code_assessment_agents {

/// The pieces of a script and the 1-based number of the first line of each; the numbers
/// hold one entry more than the pieces when the last line ends a piece by a cut.
struct CodeBatches {
  std::vector<std::string> batches;
  std::vector<std::int64_t> line_numbers;
};

/// Split code into batches while preserving code structure: runs of at least
/// `batch_size` lines, cut only after a line outside an open bracket or continuation and
/// not indented deeper than the latest "def ", "class " or "for" header.
CodeBatches batch_code(std::string_view code, std::int64_t batch_size);

}  // namespace pellar::agent::implementations::code_assessment_agents
