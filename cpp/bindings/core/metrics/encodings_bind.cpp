#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/encoding_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/metric_function.hpp"

namespace pellar::bindings {

void bind_core_metrics_encodings(nb::module_& metrics) {
  using namespace core::metrics::py;
  static const MetricFamily family{
      .module = kEncodingsModule,
      .public_module = kEncodingsPublic,
      .record = "EncodingMetric",
      .record_doc = "The value of an encodings metric, under the metric's registered name.",
      .value_annotation = common::py::cached_module("builtins").attr("float"),
      .bind_record = &bind_family_record<core::config::py::NamedValueKind::kEncodingMetric>,
      .registry = "ENCODING_METRICS_REGISTRY",
      .handler_registry = "__ENCODING_METRIC_HANDLER_REGISTRY",
      .count_key = "ENCODING_METRICS",
      .declare = "encoding_metric",
      .register_name = "register_encoding_metric",
      .proxy = "proxy_encoding_metric",
      .reset = "reset_metric_registry",
  };
  nb::module_ encodings = def_submodule(metrics, "encodings");
  install_family(encodings, family);
  nb::object dispatch = with_handler(encodings.attr("get_proxy_metric_handler"), nb::none(),
                                     nb::make_tuple("base_embedding", "comparison_embedding"),
                                     common::py::cached_module("pandas").attr("DataFrame"));
  encodings.attr("_with_encoding_handler") = dispatch;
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

}  // namespace pellar::bindings
