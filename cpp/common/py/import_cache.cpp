#include "common/py/import_cache.hpp"

#include <array>
#include <cstring>

namespace pellar::common::py {
namespace {

struct Entry {
  const char* name = nullptr;
  PyObject* module = nullptr;
};

// Touched only with the GIL held. Raw pointers: no destructor may run after the
// interpreter has gone.
std::array<Entry, 64> cache{};

}  // namespace

nb::handle cached_module(const char* name) {
  for (Entry& entry : cache) {
    if (entry.name == nullptr) {
      entry.module = nb::module_::import_(name).release().ptr();
      entry.name = name;
      return entry.module;
    }
    if (entry.name == name || std::strcmp(entry.name, name) == 0) return entry.module;
  }
  throw nb::import_error("the module cache is full");
}

void clear_import_cache() noexcept {
  for (Entry& entry : cache) {
    Py_XDECREF(entry.module);
    entry = Entry{};
  }
}

}  // namespace pellar::common::py
