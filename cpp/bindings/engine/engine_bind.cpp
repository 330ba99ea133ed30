/*
 * Assembles the engine part of the Python extension by creating the engine submodule and passing
 * it to one binder function per area. The binders are declared here by hand and defined in their
 * own source files, and each adds its contents below the module it receives. Control runs straight
 * through bind_engine once, when the extension is set up.
 */
#include "bindings/nb_common.hpp"
#include "common/py/logging.hpp"

namespace pellar::bindings::engine_anomaly_detection_bind {
// These declarations replace headers, so namespace, name and parameter must match the definition
// exactly. A mismatch still compiles here and only shows up as an unresolved symbol at link or
// load time.
void bind_engine_anomaly_detection(nb::module_& engine);
}  // namespace pellar::bindings::engine_anomaly_detection_bind

namespace pellar::bindings::engine_client_bind {
void bind_engine_client(nb::module_& engine);
}  // namespace pellar::bindings::engine_client_bind

namespace pellar::bindings::engine_daemons_bind {
void bind_engine_daemons(nb::module_& engine);
}  // namespace pellar::bindings::engine_daemons_bind

namespace pellar::bindings::engine_db_bind {
void bind_engine_db(nb::module_& engine);
}  // namespace pellar::bindings::engine_db_bind

namespace pellar::bindings::engine_utils_bind {
void bind_engine_utils(nb::module_& engine);
}  // namespace pellar::bindings::engine_utils_bind

namespace pellar::bindings::engine_entities_bind {
void bind_engine_entities(nb::module_& engine);
}  // namespace pellar::bindings::engine_entities_bind

namespace pellar::bindings::engine_interfaces_bind {
void bind_engine_interfaces(nb::module_& engine);
}  // namespace pellar::bindings::engine_interfaces_bind

namespace pellar::bindings::engine_implementations_bind {
void bind_engine_implementations(nb::module_& engine);
}  // namespace pellar::bindings::engine_implementations_bind

namespace pellar::bindings::engine_rca_bind {
void bind_engine_rca(nb::module_& engine);
}  // namespace pellar::bindings::engine_rca_bind

namespace pellar::bindings::engine_rca_runner_bind {
void bind_engine_rca_runner(nb::module_& engine);
}  // namespace pellar::bindings::engine_rca_runner_bind

namespace pellar::bindings::engine_data_diff_bind {
void bind_engine_data_diff(nb::module_& engine);
}  // namespace pellar::bindings::engine_data_diff_bind

namespace pellar::bindings::engine_pellar_tests_bind {
void bind_engine_pellar_tests(nb::module_& engine);
}  // namespace pellar::bindings::engine_pellar_tests_bind

namespace pellar::bindings::engine_runners_bind {
void bind_engine_runners(nb::module_& engine);
}  // namespace pellar::bindings::engine_runners_bind

namespace pellar::bindings::engine_telemetry_bind {
void bind_engine_telemetry(nb::module_& engine);
}  // namespace pellar::bindings::engine_telemetry_bind

namespace pellar::bindings::engine_test_recommenders_bind {
void bind_engine_test_recommenders(nb::module_& engine);
}  // namespace pellar::bindings::engine_test_recommenders_bind

namespace pellar::bindings::engine_bind {

// Adding an area takes a declaration above and a call below; without the call its submodule does
// not appear in Python.
void bind_engine(nb::module_& m) {
  nb::module_ engine = def_submodule(m, "engine");
  // This only registers the function. Logging stays untouched until Python calls it.
  engine.def("_configure_logging", &common::py::configure_engine_logging,
             "Sets the engine's process-wide log configuration unless the host has one.");
  // The calls run in sequence, and nanobind needs a base class registered before a class that
  // derives from it, and a bound type before it is used as a default argument value. Check for
  // such links between areas before changing the order.
  engine_db_bind::bind_engine_db(engine);
  engine_utils_bind::bind_engine_utils(engine);
  engine_entities_bind::bind_engine_entities(engine);
  engine_interfaces_bind::bind_engine_interfaces(engine);
  engine_implementations_bind::bind_engine_implementations(engine);
  engine_rca_bind::bind_engine_rca(engine);
  engine_rca_runner_bind::bind_engine_rca_runner(engine);
  engine_data_diff_bind::bind_engine_data_diff(engine);
  engine_pellar_tests_bind::bind_engine_pellar_tests(engine);
  engine_runners_bind::bind_engine_runners(engine);
  engine_test_recommenders_bind::bind_engine_test_recommenders(engine);
  engine_client_bind::bind_engine_client(engine);
  engine_telemetry_bind::bind_engine_telemetry(engine);
  engine_daemons_bind::bind_engine_daemons(engine);
  engine_anomaly_detection_bind::bind_engine_anomaly_detection(engine);
}

}  // namespace pellar::bindings::engine_bind
