#include "engine/implementations/scanner/scan_preparation.hpp"

#include <filesystem>
#include <system_error>

namespace pellar::engine::implementations::scanner {

std::string prepare_cell(std::string_view code) {
  std::string out;
  out.reserve(code.size() + 8);
  bool line_start = true;
  for (char c : code) {
    if (line_start && c == '%') out += '#';
    out += c;
    line_start = c == '\n';
  }
  return out + " \npass";
}

std::vector<std::string> python_files_under(const std::string& root_text) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  const fs::path root(root_text);
  std::error_code error;
  if (!fs::is_directory(root, error)) return files;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".py" && it->is_regular_file(error)) {
      files.push_back(fs::absolute(it->path()).string());
    }
  }
  return files;
}

}  // namespace pellar::engine::implementations::scanner
