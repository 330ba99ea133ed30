#include "engine/implementations/scanner/py/scanner_kernel.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/implementations/scanner/code_paths.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"

namespace pellar::engine::implementations::scanner::py {

bool ScannerKernel::is_user_file(const std::string& filename) {
  if (skip_module_paths.is_none()) return true;
  return is_user_file(filename, nb::str(filename.c_str()));
}

bool ScannerKernel::is_user_file(const std::string& filename, nb::handle key) {
  if (skip_module_paths.is_none()) return true;
  const bool in_protected = scanner::in_protected(filename, protected_dirs_);
  nb::object cached = nb::none();
  if (PyDict_CheckExact(user_code_cache.ptr())) {
    PyObject* found = PyDict_GetItemWithError(user_code_cache.ptr(), key.ptr());
    if (found == nullptr && PyErr_Occurred() != nullptr) throw nb::python_error();
    if (found != nullptr) cached = nb::borrow(found);
  } else {
    cached = user_code_cache.attr("get")(key);
  }
  if (!cached.is_none() && (!in_protected || nb::cast<bool>(cached))) return nb::cast<bool>(cached);
  bool user = scanner::user_by_location(filename, in_protected);
  if (user) {
    for (const std::string& dir : library_dirs()) {
      if (scanner::in_library(filename, dir, protected_dirs_)) {
        user = false;
        break;
      }
    }
  }
  if (!in_protected) user_code_cache[key] = user;
  return user;
}

const std::vector<std::string>& ScannerKernel::library_dirs() {
  PyObject* paths = skip_module_paths.ptr();
  // A list, a tuple or a set is read in place; the same items in the same order give the
  // same folders (a set's order stays while it is unchanged, and the answer is one of any).
  const bool set = PySet_CheckExact(paths) || PyFrozenSet_CheckExact(paths);
  const bool readable = set || PyList_CheckExact(paths) || PyTuple_CheckExact(paths);
  if (readable && library_dirs_kept_) {
    const Py_ssize_t size = set ? PySet_GET_SIZE(paths) : PySequence_Fast_GET_SIZE(paths);
    bool same = static_cast<std::size_t>(size) == library_items_.size();
    if (same && set) {
      Py_ssize_t position = 0;
      PyObject* item = nullptr;
      Py_hash_t hash = 0;
      for (std::size_t i = 0; same && _PySet_NextEntry(paths, &position, &item, &hash) != 0; ++i) {
        same = item == library_items_[i].ptr();
      }
    }
    for (Py_ssize_t i = 0; same && !set && i < size; ++i) {
      same = PySequence_Fast_GET_ITEM(paths, i) == library_items_[static_cast<std::size_t>(i)].ptr();
    }
    if (same) return library_dirs_;
  }
  // Made aside first: making a canonical name may run Python.
  std::vector<std::string> dirs;
  std::vector<nb::object> items;
  bool absolute = true;
  for (nb::handle path : skip_module_paths) {
    const auto name = nb::cast<std::string>(path);
    absolute = absolute && std::filesystem::path(name).is_absolute();
    dirs.push_back(canonic(name));
    items.push_back(nb::borrow(path));
  }
  library_dirs_ = std::move(dirs);
  std::vector<nb::object> earlier = std::exchange(library_items_, std::move(items));
  library_dirs_kept_ = readable && absolute;
  return library_dirs_;
}

}  // namespace pellar::engine::implementations::scanner::py
