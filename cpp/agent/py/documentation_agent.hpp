#pragma once

#include <string>
#include <vector>

#include "agent/implementations/py/agent_provider.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::py {

// The documentation agent: a technical and a business section agent over one vendor
// model, each told the code and the metadata of the lineage's sources, ends and models.

constexpr int kDocumentationRetries = 2;

/// The records of a documentation run.
struct DocumentationOutput {
  std::string technical;
  std::string business;
  static DocumentationOutput model_validate(nb::handle value);
  static nb::object model_json_schema();
};
struct DocumentationBuilderOutput {
  std::string documentation;
  static DocumentationBuilderOutput model_validate(nb::handle value);
  static nb::object model_json_schema();
};
class DocumentationDeps {
 public:
  DocumentationDeps(std::string code, nb::object scan_results)
      : code(std::move(code)), scan_results(std::move(scan_results)) {}
  std::string code;
  nb::object scan_results;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

class AbstractDocumentationAgent {
 public:
  nb::object business_agent;
  nb::object technical_agent;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};
struct PydanticOpenAIDocumentationAgent : AbstractDocumentationAgent {};
struct PydanticGoogleDocumentationAgent : AbstractDocumentationAgent {};
struct PydanticAnthropicDocumentationAgent : AbstractDocumentationAgent {};

void init_documentation_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                              int max_query_retries, double temperature);

/// "The user's code is \n <code>."
std::string add_code(nb::handle ctx);
/// The metadata of the lineage's sources and ends and of the models, as indented JSON.
/// The metadata of the scan's models and of its data states that begin or end the lineage,
/// in the scan's order; `on_other` (when given) is called with each state of another kind.
nb::list terminal_state_metadata(nb::handle states, void (*on_other)(nb::handle state));
std::string add_metadata(nb::handle ctx);
/// "Error generating section: <type>: <message>", or the section's documentation.
std::string extract_text(nb::handle result);

common::py::Coroutine section_query(nb::object agent, std::vector<std::string> focus, nb::object deps);
common::py::Coroutine technical_query_tool(nb::object self, nb::object deps);
common::py::Coroutine business_query_tool(nb::object self, nb::object deps);
common::py::Coroutine generate_documentation(nb::object self, nb::object deps);
DocumentationOutput generate_documentation_sync(nb::handle self, nb::handle deps);

struct DocumentationAgents {
  static implementations::py::VendorClasses& classes();
};
using PydanticDocumentationAgentProvider = implementations::py::AgentProvider<DocumentationAgents>;

}  // namespace pellar::agent::py
