/*
 * Builds a frame's call stack from the inside out, and recognises tables made again by the same
 * code under the same functions.
 */
#include "engine/implementations/scanner/func_stack.hpp"

namespace pellar::engine::implementations::scanner {

bool FuncStackWalk::ends_at(std::string_view name) const {
  return !entries_.empty() && name == kMain && entries_.front() == kMain;
}

void FuncStackWalk::add(std::string_view name, std::string_view caller_hash) {
  std::string entry(name);
  if (hashed(name)) {
    entry += ',';
    entry += caller_hash;
  }
  entries_.push_front(std::move(entry));
}

void FuncStackWalk::add_loops(const std::vector<std::string>& loops) {
  entries_.insert(entries_.begin(), loops.begin(), loops.end());
}

bool LibraryRuns::repeats(std::string_view file, const SourceSpan& at, const std::vector<std::string>& entries) {
  std::string key(file);
  for (int place : {at.line, at.col, at.end_line, at.end_col}) key += '\n' + std::to_string(place);
  for (const std::string& entry : entries) {
    key += '\n';
    // Cuts "name,<hash>" to the name; an entry without a comma stays whole.
    key += std::string_view(entry).substr(0, entry.find(','));
  }
  return !kept_.insert(std::move(key)).second;
}

}  // namespace pellar::engine::implementations::scanner
