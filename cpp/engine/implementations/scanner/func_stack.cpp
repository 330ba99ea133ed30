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

}  // namespace pellar::engine::implementations::scanner
