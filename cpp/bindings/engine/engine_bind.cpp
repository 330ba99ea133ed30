#include "bindings/nb_common.hpp"
#include "common/py/logging.hpp"

namespace pellar::bindings {

void bind_engine_anomaly_detection(nb::module_& engine);
void bind_engine_client(nb::module_& engine);
void bind_engine_daemons(nb::module_& engine);
void bind_engine_db(nb::module_& engine);
void bind_engine_utils(nb::module_& engine);
void bind_engine_entities(nb::module_& engine);
void bind_engine_interfaces(nb::module_& engine);
void bind_engine_implementations(nb::module_& engine);
void bind_engine_rca(nb::module_& engine);
void bind_engine_rca_runner(nb::module_& engine);
void bind_engine_data_diff(nb::module_& engine);
void bind_engine_pellar_tests(nb::module_& engine);
void bind_engine_runners(nb::module_& engine);
void bind_engine_telemetry(nb::module_& engine);
void bind_engine_test_recommenders(nb::module_& engine);

void bind_engine(nb::module_& m) {
  nb::module_ engine = def_submodule(m, "engine");
  engine.def("_configure_logging", &common::py::configure_engine_logging,
             "Sets the engine's process-wide log configuration unless the host has one.");
  bind_engine_db(engine);
  bind_engine_utils(engine);
  bind_engine_entities(engine);
  bind_engine_interfaces(engine);
  bind_engine_implementations(engine);
  bind_engine_rca(engine);
  bind_engine_rca_runner(engine);
  bind_engine_data_diff(engine);
  bind_engine_pellar_tests(engine);
  bind_engine_runners(engine);
  bind_engine_test_recommenders(engine);
  bind_engine_client(engine);
  bind_engine_telemetry(engine);
  bind_engine_daemons(engine);
  bind_engine_anomaly_detection(engine);
}

}  // namespace pellar::bindings
