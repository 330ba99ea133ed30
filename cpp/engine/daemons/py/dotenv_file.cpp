/*
 * Creates the daemon's settings file when needed and loads its variables, splitting them between
 * the process environment and a private store. The split depends on one process-wide flag that
 * starts false, so keep_llm_keys_private has to run before load_dotenv: keys loaded earlier are
 * already in the environment and are not moved.
 */
#include "engine/daemons/py/dotenv_file.hpp"

#include "agent/llm/model_settings.hpp"
#include "common/dotenv.hpp"
#include "common/py/console.hpp"
#include "common/py/environ.hpp"
#include "common/py/nb.hpp"
#include "common/py/python_errors.hpp"
#include "common/user_dirs.hpp"

namespace pellar::engine::daemons::py {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppName = "pellar_navlet";

bool& keys_private() {
  static bool private_keys = false;
  return private_keys;
}

}  // namespace

fs::path get_or_create_dotenv() {
  fs::path directory = common::user_data_dir(kAppName);
  try {
    common::create_private_directories(directory);
    fs::path file = directory / ".env";
    if (common::create_private_file(file)) {
      common::py::output(".env file created at " + file.string());
    }
    return file;
  } catch (...) {
    nb::object cause = common::py::exception_to_python(std::current_exception());
    nb::object error = nb::borrow(PyExc_Exception)(nb::str(
        ("Unable to create .env file automatically. Please try creating a .env file at location: " + directory.string())
            .c_str()));
    // Both setters steal a reference, hence one inc_ref for each. Together they give the error the
    // same links as Python's "raise ... from cause".
    PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
    PyException_SetContext(error.ptr(), cause.inc_ref().ptr());
    PyErr_SetObject(PyExc_Exception, error.ptr());
    throw nb::python_error();
  }
}

bool is_llm_key_variable(const std::string& name) {
  for (const agent::llm::KeySetting& setting : agent::llm::kKeySettings) {
    // The match is exact and case-sensitive: openai_api_key does not count as OPENAI_API_KEY.
    if (name == setting.name) return true;
  }
  return false;
}

void keep_llm_keys_private() { keys_private() = true; }

void load_dotenv(const fs::path& file) {
  std::string text = common::read_text_file(file);
  // The lookup goes through get_setting, so it also finds keys held outside the environment.
  auto values = common::dotenv_values(text, /*override=*/true,
                                      [](const std::string& name) { return common::py::get_setting(name); });
  for (const auto& [name, value] : values) {
    if (keys_private() && is_llm_key_variable(name)) {
      common::py::hold_private_setting(name, value);
    } else {
      common::py::set_environ(name, value);
    }
  }
}

}  // namespace pellar::engine::daemons::py
