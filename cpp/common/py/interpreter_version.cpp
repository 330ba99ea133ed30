#include "common/py/interpreter_version.hpp"

#include <string>

#include "common/py/nb.hpp"

namespace pellar::common::py {

void require_supported_interpreter() {
  // The build already refuses any other version; this guards a module copied or renamed
  // into another interpreter, whose frames and code objects are laid out differently.
  const unsigned long running = Py_Version;
  const unsigned long major = (running >> 24) & 0xff;
  const unsigned long minor = (running >> 16) & 0xff;
  if (major != 3 || minor != 11) {
    throw nb::import_error(("pellar_navlet supports only CPython 3.11, but this is Python " + std::to_string(major) +
                            "." + std::to_string(minor) + ".")
                               .c_str());
  }
}

}  // namespace pellar::common::py
