/*
 * Builds the `encodings` submodule with two metrics that compare a base set of embeddings with a
 * comparison set. Their dispatch comes from `with_frame_handler` and is given the names of both
 * embedding arguments. It is created once, published on the module and shared by the two
 * declarations.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/encoding_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings::core_metrics_encodings_bind {

void bind_core_metrics_encodings(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{core::metrics::metric_family_names(core::metrics::MetricFamilyId::kEncodings),
                                   common::py::cached_module("builtins").attr("float"),
                                   &bind_family_record<core::config::py::NamedValueKind::kEncodingMetric>};
  nb::module_ encodings = def_submodule(metrics, "encodings");
  install_family(encodings, family);
  // The two names match the leading parameters of both bodies. Renaming a parameter means changing
  // this tuple too, or the dispatch would refer to an argument the metric does not have.
  nb::object dispatch = with_frame_handler(encodings.attr("get_proxy_metric_handler"), nb::none(),
                                           nb::make_tuple("base_embedding", "comparison_embedding"));
  encodings.attr("_with_encoding_handler") = dispatch;
  // `.none()` without a default makes `index_feature` required but allows None: a caller with no
  // index column must still pass `index_feature=None`. The same holds for `hypercube_iou`.
  declare_builtin(encodings, family, dispatch,
                  nb::cpp_function(&encoding_drift, "base_embedding"_a.none(), "comparison_embedding"_a.none(),
                                   "index_feature"_a.none(), "kwargs"_a, nb::name("encoding_drift"),
                                   ("The mean absolute change of the mean embedding over the dimensions.")));
  declare_builtin(encodings, family, dispatch,
                  nb::cpp_function(&hypercube_iou, "base_embedding"_a.none(), "comparison_embedding"_a.none(),
                                   "index_feature"_a.none(), "kwargs"_a, nb::name("hypercube_iou"),
                                   ("Intersection over union of the bounding boxes of the two sets.")));
  finish_family(encodings, family);
}

}  // namespace pellar::bindings::core_metrics_encodings_bind
