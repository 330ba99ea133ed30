#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/implementations/scanner/code_paths.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"
#include "engine/implementations/scanner/syntax_tree.hpp"

// What a frame's return hands the script: the values a returned container holds, and the
// tables the script's last statement receives that nothing could name afterwards.
namespace pellar::engine::implementations::scanner::py {

void walk_returned(nb::handle value, ScannerKernel& kernel, const std::function<void(nb::handle)>& capture) {
  if (!returned_container(value)) {
    // The common case, one value that is no container: no walk to set up.
    if (kernel.capturable(value)) capture(value);
    return;
  }
  constexpr std::size_t kWalkDepth = 8;
  constexpr std::size_t kWalkElements = 10000;
  std::vector<std::pair<nb::object, std::size_t>> work{{nb::borrow(value), 0}};
  std::unordered_map<PyObject*, bool> visited;
  std::size_t seen = 0;
  while (!work.empty() && seen++ < kWalkElements) {
    auto [item, depth] = std::move(work.back());
    work.pop_back();
    if (kernel.capturable(item)) {
      capture(item);
      continue;
    }
    if (!returned_container(item) || depth >= kWalkDepth || !visited.emplace(item.ptr(), true).second) continue;
    for (nb::handle element : item) work.emplace_back(nb::borrow(element), depth + 1);
  }
}

bool unread_after_run(ScannerKernel& kernel, std::size_t stored_models, PyFrameObject* caller, CodeInfo& info,
                      nb::handle value) {
  // Only the scanned script's own frame ends the run.
  if (!kernel.runs_script(caller) || stored_models != 0) return false;
  std::shared_ptr<AstParser> parser = kernel.parser_of(info, true);
  const LineInfo* line = parser ? parser->line(PyFrame_GetLineNumber(caller)) : nullptr;
  if (line == nullptr || !scanner::ends_module_run(parser->tree()->syntax, line->node, instruction_span(caller, info)))
    return false;
  // The names the statement assigns hold the container; a table that a name of the script
  // already holds is named at the frame's return.
  std::vector<PyObject*> tables;
  bool all_tables = true;
  walk_returned(value, kernel, [&](nb::handle item) {
    all_tables = all_tables && kernel.type_kind(item) == ValueKind::kData;
    tables.push_back(item.ptr());
  });
  if (!all_tables) return false;
  std::sort(tables.begin(), tables.end());
  for (auto [name, local] : ScannerKernel::locals_of(caller, false)) {
    if (std::binary_search(tables.begin(), tables.end(), local.ptr())) return false;
  }
  return true;
}

}  // namespace pellar::engine::implementations::scanner::py
