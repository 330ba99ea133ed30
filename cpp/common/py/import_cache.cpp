#include "common/py/import_cache.hpp"

#include <array>
#include <string>
#include <string_view>

namespace pellar::common::py {
namespace {

// Names are copied, so a name built at run time is as safe as a literal.
struct Entry {
  std::string name;
  PyObject* module = nullptr;
};

// Touched only with the GIL held. Raw module pointers: no destructor may release a Python
// object after the interpreter has gone.
std::array<Entry, 128> cache{};

Entry* find(std::string_view name) {
  // Lengths differ for most entries, so a miss costs a size comparison.
  for (Entry& entry : cache) {
    if (entry.module == nullptr) return nullptr;
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

nb::module_ cached_module(const char* name) {
  if (Entry* entry = find(name)) return nb::borrow<nb::module_>(entry->module);
  // An import may release the GIL, and another thread may have stored the same module
  // meanwhile: look again before taking a free slot.
  nb::module_ module = nb::module_::import_(name);
  if (Entry* entry = find(name)) return nb::borrow<nb::module_>(entry->module);
  for (Entry& entry : cache) {
    if (entry.module == nullptr) {
      entry.name = name;
      entry.module = module.inc_ref().ptr();
      return module;
    }
  }
  throw nb::import_error("the module cache is full");
}

nb::module_ import_module(const char* name) { return nb::module_::import_(name); }

nb::module_ import_module(const std::string& name) { return nb::module_::import_(name.c_str()); }

void clear_import_cache() noexcept {
  for (Entry& entry : cache) {
    Py_XDECREF(entry.module);
    entry = Entry{};
  }
}

}  // namespace pellar::common::py
