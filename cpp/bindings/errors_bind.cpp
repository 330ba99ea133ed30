#include <filesystem>

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::bindings {

void bind_errors(nb::module_&) {
  // Native errors become the Python types of their kinds (common/py/python_errors);
  // Python errors and nanobind's builtin errors pass through nanobind's own translator.
  nb::register_exception_translator([](const std::exception_ptr& error, void*) {
    try {
      std::rethrow_exception(error);
    } catch (const common::Error&) {
      common::py::set_python_error(error);
    } catch (const std::filesystem::filesystem_error&) {
      common::py::set_python_error(error);
    }
  });
}

}  // namespace pellar::bindings
