#include "engine/implementations/scanner/script_exit.hpp"

namespace pellar::engine::implementations::scanner {

std::string exit_status_text(std::optional<long long> status, std::string_view printed) {
  if (status) return "The scanned script exited with status " + std::to_string(*status) + ".";
  std::string text = "The scanned script exited with status 1";
  if (printed.empty()) return text + ".";
  return text + ": " + std::string(printed);
}

}  // namespace pellar::engine::implementations::scanner
