#pragma once

#include <string>

#include "agent/implementations/documentation_prompts.hpp"
#include "agent/py/documentation_agent.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::implementations::py {

// The two-stage documentation agent on Google Gemini: bullet-point notes per section
// ("Technical", "Businesss") from a notes agent, then one final run that writes the
// technical and business documentation from those notes. Progress lines go to the
// notebook's display when a kernel runs, else to the console.

/// This module's own records, of the same fields as the documentation agent's.
struct LoopingDocumentationOutput : agent::py::DocumentationOutput {};
struct LoopingDocumentationBuilderOutput : agent::py::DocumentationBuilderOutput {};

/// The plain base of the agents; it declares nothing they must supply.
class BaseAgent {
 public:
  virtual ~BaseAgent() = default;
};

class DocumentationBuilderGoogleAgent : public BaseAgent {
 public:
  nb::object agent;
  int max_query_retries = 1;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

class DocumentationLoopingAgent : public BaseAgent {
 public:
  std::string api_key;
  nb::object agent;
  int max_query_retries = 1;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

using implementations::kFinalSystemPrompt;
using implementations::kNotesSystemPrompt;

/// Shows one line: IPython's display inside a kernel, else the console.
void display_line(const std::string& text);

void init_notes_agent(DocumentationBuilderGoogleAgent& self, const std::string& api_key, const std::string& model,
                      nb::handle system_prompt, int max_query_retries);
void init_looping_agent(DocumentationLoopingAgent& self, const std::string& api_key, const std::string& model,
                        nb::handle system_prompt, int max_query_retries);

nb::object run_section(nb::handle self, const std::string& section, const std::string& code, nb::handle sr);
nb::object choose_query(nb::handle self, const std::string& code, nb::handle sr, const std::string& section);
nb::list terminal_nodes(nb::handle scan_results);
nb::dict looping_query(nb::handle self, const std::string& code, nb::handle scan_results);
nb::object final_query(nb::handle self, const std::string& code, nb::handle results, nb::handle feedback);
nb::tuple documentation_query(nb::handle self, const std::string& code, nb::handle scan_results, nb::handle feedback);

/// The one agent of the process, while the switch is on and GOOGLE_API_KEY is set.
nb::object looping_agent_instance(nb::handle agent_class);
nb::object& looping_agent_slot();

}  // namespace pellar::agent::implementations::py
