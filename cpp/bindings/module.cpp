#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/interpreter_version.hpp"
#include "common/py/keyword_checked.hpp"
#include "common/py/native_signatures.hpp"
#include "common/py/package_folder.hpp"
#include "engine/daemons/py/daemon_main.hpp"

namespace pellar::bindings::errors_bind {
void bind_errors(nb::module_& m);
}  // namespace pellar::bindings::errors_bind

namespace pellar::bindings::common_bind {
void bind_common(nb::module_& m);
}  // namespace pellar::bindings::common_bind

namespace pellar::bindings::engine_bind {
void bind_engine(nb::module_& m);
}  // namespace pellar::bindings::engine_bind

namespace pellar::bindings::core_bind {
void bind_core(nb::module_& m);
}  // namespace pellar::bindings::core_bind

namespace pellar::bindings::authenticate_bind {
void bind_authenticate(nb::module_& m);
}  // namespace pellar::bindings::authenticate_bind

namespace pellar::bindings::agent_bind {
void bind_agent(nb::module_& m);
}  // namespace pellar::bindings::agent_bind

namespace pellar::bindings::spark_bind {
void bind_spark(nb::module_& m);
}  // namespace pellar::bindings::spark_bind

namespace pellar::bindings::spark_plugin_bind {
void bind_spark_plugin(nb::module_& m);
}  // namespace pellar::bindings::spark_plugin_bind

namespace pellar::bindings {}  // namespace pellar::bindings

#ifdef PELLAR_TEST_HOOKS
namespace pellar::tests {
void bind_test_hooks(nanobind::module_& m);
}  // namespace pellar::tests
#endif

NB_MODULE(_native, m) {
  pellar::common::py::require_supported_interpreter();
  // Before anything imports a module that the daemon's start folder could replace.
  pellar::engine::daemons::py::start_again_on_safe_path();
  pellar::common::py::capture_package_folder("pellar_navlet");
  pellar::common::py::install_native_signatures(m);
  pellar::bindings::errors_bind::bind_errors(m);
  pellar::bindings::common_bind::bind_common(m);
  pellar::bindings::engine_bind::bind_engine(m);
  pellar::bindings::core_bind::bind_core(m);
  pellar::bindings::spark_bind::bind_spark(m);
  pellar::bindings::spark_plugin_bind::bind_spark_plugin(m);
  pellar::bindings::authenticate_bind::bind_authenticate(m);
  pellar::bindings::agent_bind::bind_agent(m);
#ifdef PELLAR_TEST_HOOKS
  pellar::tests::bind_test_hooks(m);
#endif
  // Every native function declared above names a misspelt keyword with the ones it takes.
  pellar::common::py::check_keywords_in(m);
  // Cached modules are released when this module is torn down.
  m.attr("_import_cache") = nanobind::capsule(&m, [](void*) noexcept { pellar::common::py::clear_import_cache(); });
}
