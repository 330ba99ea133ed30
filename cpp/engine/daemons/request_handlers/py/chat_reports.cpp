#include "engine/daemons/request_handlers/py/chat_reports.hpp"

#include <algorithm>
#include <vector>

#include "common/py/import_cache.hpp"
#include "engine/daemons/request_handlers/py/chat_handler.hpp"
#include "engine/daemons/request_handlers/py/chat_handler_internal.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

using namespace nb::literals;

// The report layouts; the loop markers leave no lines of their own (trim_blocks and
// lstrip_blocks). Every code block's fence comes from `code_fence` of its text.
constexpr const char* kTestsTemplate = R"(
## Debug Pipeline Test Summary

{{ num_tests_run }} tests have been run on this pipeline,
we identified **{{ num_failed_tests }}** that have failed.

{% for state in failed_tests_dict %}
### Line {{ state.line_no }}: `{{ state.node_str }}`

{% for test in state.tests %}
- **{{ test.name }}**: {{ test.description }}
{% endfor %}
{% endfor %}

)";

constexpr const char* kRcaTemplate = R"(
## Debug Pipeline Failed Tests RCA Summary

{% for section in summary %}
### Failed tests at line {{ section.line_no }}: `{{ section.node_str }}`

{% for issue in section.issues %}
{{ issue }}
{% endfor %}
{% endfor %}

)";

constexpr const char* kFixesTemplate = R"(
## LLM Fixes for Failed Tests

{% for group in code_fixes_indexed_by_origin %}
### Fix for failed test(s) originating at line {{ group.line_no }} for variable {{ group.names }}

{% for fix in group.fixes %}
#### Fix for test '{{ fix.test_name }}' at line {{ fix.line_no }}

**Original code:**

{{ fix.original_fence }}python
{{ fix.original }}
{{ fix.original_fence }}

**Fixed code:**

{{ fix.fixed_fence }}python
{{ fix.fixed }}
{{ fix.fixed_fence }}

**Explanation:**

{{ fix.description }}

{% endfor %}
{% endfor %}

)";

constexpr const char* kReconciledTemplate = R"(
## Reconciled LLM Fixes for Failed Tests

{% for fix in reconciled_fixes_by_state %}
### Reconciled fix for failed test(s) with root cause at line {{ fix.line_no }} for variable {{ fix.names }}

**Original code:**

{{ fix.original_fence }}python
{{ fix.original }}
{{ fix.original_fence }}

**Reconciled code:**

{{ fix.fixed_fence }}python
{{ fix.fixed }}
{{ fix.fixed_fence }}

**Code Explanation:**

{{ fix.description }}

**Reconciliation Explanation:**

{{ fix.reconciliation }}

{% endfor %}

)";

std::string render(const char* layout, nb::kwargs values) {
  nb::object env = chat_module().attr("env");
  return nb::cast<std::string>(env.attr("from_string")(layout).attr("render")(**values));
}

using common::py::text_of;

// The source text of a state's syntax node, or "Unknown".
std::string node_text(nb::handle state) {
  nb::object node = nb::getattr(state, "node", nb::none());
  return node.is_none() ? std::string("Unknown") : text_of(node.attr("as_string")());
}

// A set as the interpreter prints it: {'a', 'b'}, or set() when empty.
std::string set_form(nb::handle items) {
  nb::object as_set = nb::borrow(reinterpret_cast<PyObject*>(&PySet_Type))(items);
  return text_of(nb::repr(as_set));
}

// A value, or "Unknown" when absent or empty.
std::string or_unknown(nb::handle value) {
  if (!value.is_valid() || value.is_none()) return "Unknown";
  std::string shown = text_of(value);
  return shown.empty() ? std::string("Unknown") : shown;
}

nb::dict code_pair(const std::string& original, const std::string& fixed) {
  nb::dict out;
  out["original"] = original;
  out["original_fence"] = code_fence(original);
  out["fixed"] = fixed;
  out["fixed_fence"] = code_fence(fixed);
  return out;
}

}  // namespace

std::string summarize_pipeline_tests(nb::handle test_run_dict) {
  struct Failed {
    std::int64_t line_no;
    nb::dict entry;
  };
  std::vector<Failed> failed;
  std::int64_t run = 0;
  std::int64_t failed_count = 0;
  for (auto [state, results] : nb::cast<nb::dict>(test_run_dict)) {
    nb::list tests;
    for (nb::handle result : results) {
      ++run;
      if (nb::cast<std::int64_t>(result.attr("number_of_issues")()) <= 0) continue;
      ++failed_count;
      nb::object test = nb::getattr(result, "test", nb::none());
      nb::dict shown;
      shown["name"] = or_unknown(test.is_none() ? nb::object() : nb::getattr(test, "name", nb::none()));
      shown["description"] = or_unknown(test.is_none() ? nb::object() : nb::getattr(test, "description", nb::none()));
      tests.append(shown);
    }
    if (nb::len(tests) == 0) continue;
    nb::dict entry;
    std::int64_t line = nb::cast<std::int64_t>(state.attr("line_no"));
    entry["line_no"] = line;
    entry["node_str"] = node_text(state);
    entry["tests"] = tests;
    failed.push_back(Failed{line, entry});
  }
  std::stable_sort(failed.begin(), failed.end(),
                   [](const Failed& a, const Failed& b) { return a.line_no < b.line_no; });
  nb::list ordered;
  for (const Failed& f : failed) ordered.append(f.entry);
  nb::kwargs values;
  values["num_tests_run"] = run;
  values["num_failed_tests"] = failed_count;
  values["failed_tests_dict"] = ordered;
  return render(kTestsTemplate, values);
}

std::string summarize_rca_analysis(nb::handle scan_results, nb::handle rca_issue_dict_by_state) {
  nb::list summary;
  for (auto [state, pair] : nb::cast<nb::dict>(rca_issue_dict_by_state)) {
    nb::dict section;
    section["line_no"] = state.attr("line_no");
    section["node_str"] = node_text(state);
    nb::list issues;
    for (nb::handle triple : pair[1].attr("get_terminal_node_context")()) {
      nb::object dataset = nb::getattr(triple[0], "dataset", nb::none());
      nb::object object_id = dataset.is_none() ? nb::none() : nb::getattr(dataset, "object_id", nb::none());
      if (object_id.is_none()) continue;
      nb::object found = scan_results.attr("get_state_by_object_id")(object_id);
      if (found.is_none() || nb::getattr(found, "node", nb::none()).is_none()) continue;
      issues.append("Dataset with variable names `" + set_form(found.attr("names")) + "` at line " +
                    text_of(found.attr("line_no")) + " has identified variables `" + set_form(triple[2]) +
                    "` with issues causing `" + text_of(triple[1].attr("test_name")) + "`");
    }
    section["issues"] = issues;
    summary.append(section);
  }
  nb::kwargs values;
  values["summary"] = summary;
  return render(kRcaTemplate, values);
}

std::string summarize_code_fixes(nb::handle scan_results, nb::handle code_fixes_with_state) {
  // Groups by originating state, under the states' own equality, in first-use order.
  std::vector<std::pair<nb::object, nb::list>> groups;
  for (auto [object_id, fixes] : nb::cast<nb::dict>(code_fixes_with_state)) {
    nb::object state = scan_results.attr("get_state_by_object_id")("object_id"_a = object_id);
    if (state.is_none()) continue;
    for (nb::handle fix : fixes) {
      nb::object origin = fix.attr("originating_state");
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first.equal(origin); });
      if (group == groups.end()) {
        groups.emplace_back(origin, nb::list());
        group = groups.end() - 1;
      }
      nb::dict shown = code_pair(node_text(state), text_of(fix.attr("code_fix")));
      shown["test_name"] = fix.attr("originating_test").attr("name");
      shown["line_no"] = state.attr("line_no");
      shown["description"] = fix.attr("code_fix_description");
      group->second.append(shown);
    }
  }
  nb::list shown_groups;
  for (auto& [origin, fixes] : groups) {
    nb::dict group;
    group["line_no"] = origin.attr("line_no");
    group["names"] = set_form(origin.attr("names"));
    group["fixes"] = fixes;
    shown_groups.append(group);
  }
  nb::kwargs values;
  values["code_fixes_indexed_by_origin"] = shown_groups;
  return render(kFixesTemplate, values);
}

std::string summarize_reconciled_code_fixes(nb::handle scan_results, nb::handle reconciled_fixes) {
  nb::list shown;
  for (auto [object_id, fix] : nb::cast<nb::dict>(reconciled_fixes)) {
    nb::object state = scan_results.attr("get_state_by_object_id")("object_id"_a = object_id);
    if (state.is_none()) continue;
    nb::dict entry = code_pair(node_text(state), text_of(fix.attr("code_fix")));
    entry["line_no"] = state.attr("line_no");
    entry["names"] = set_form(state.attr("names"));
    entry["description"] = fix.attr("code_fix_description");
    entry["reconciliation"] = fix.attr("reconciliation_description");
    shown.append(entry);
  }
  nb::kwargs values;
  values["reconciled_fixes_by_state"] = shown;
  return render(kReconciledTemplate, values);
}

}  // namespace pellar::engine::daemons::request_handlers::py
