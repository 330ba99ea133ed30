#include "core/pipelines/py/bias_trees.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

// The public tree classes; refused while the trees are not part of the package.
nb::object tree_class(const char* name) {
  nb::object module;
  try {
    module = common::py::import_module("pellar_navlet.core.algorithms.decisiontree");
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ImportError)) throw;
  }
  nb::object cls = module.is_valid() ? nb::getattr(module, name, nb::none()) : nb::object(nb::none());
  if (cls.is_none() || nb::hasattr(cls, "_stand_in_for")) {
    throw common::NotSupported(std::string(name) +
                               " is not available yet: segments by bias trees need the bias decision trees");
  }
  return cls;
}

nb::dict merged(std::initializer_list<nb::handle> parts) {
  nb::dict out;
  for (nb::handle part : parts) out.update(part);
  return out;
}

std::string name_of(nb::handle measure) { return nb::cast<std::string>(nb::str(measure.attr("__name__"))); }

void add_segments(nb::dict& found, nb::handle tree) {
  for (auto [rule, mask] : nb::borrow<nb::dict>(tree.attr("get_segments")())) found[rule] = mask;
}

}  // namespace

BiasTreeSegments grow_bias_trees(const BiasTreeRequest& request, nb::handle log) {
  nb::object proxy_tree = tree_class("ProxyIssueDecisionTree");
  nb::object correlation_tree = tree_class("CorrelationIssueDecisionTree");
  nb::object skew_tree = tree_class("SkewIssueDecisionTree");
  BiasTreeSegments out;
  nb::dict proxy_measures, correlation_measures;
  nb::dict proxy_settings = merged({request.common, request.measures});
  proxy_settings["threshold"] = request.proxy_threshold;
  nb::dict correlation_settings = merged({request.common, request.measures, request.groups});
  correlation_settings["threshold"] = request.correlation_threshold;
  for (nb::handle column : request.x.attr("columns")) {
    if (column.equal(request.protected_name)) continue;
    const std::string feature = nb::cast<std::string>(nb::str(column));
    proxy_settings["score_feature"] = column;
    correlation_settings["score_feature"] = column;
    log.attr("info")("Checking proxy for feature " + feature);
    nb::object proxy = proxy_tree("x"_a = request.x, "y"_a = request.protected_values, "max_depth"_a = request.max_depth,
                                  "min_samples"_a = request.min_samples, **proxy_settings);
    log.attr("info")("Calculated proxy using " + name_of(proxy.attr("score_measure")));
    proxy_measures[column] = proxy.attr("score_measure");
    log.attr("info")("Checking correlation for feature " + feature);
    nb::object correlation =
        correlation_tree("x"_a = request.x, "y"_a = request.target, "max_depth"_a = request.max_depth,
                         "min_samples"_a = request.min_samples, **correlation_settings);
    log.attr("info")("Calculated correlation using " + name_of(correlation.attr("score_measure")));
    correlation_measures[column] = correlation.attr("score_measure");
    add_segments(out.segments, proxy);
    add_segments(out.segments, correlation);
  }
  log.attr("info")("Checking Skew");
  nb::dict skew_settings = merged({request.common, request.groups});
  skew_settings["threshold"] = request.skew_threshold;
  add_segments(out.segments, skew_tree("x"_a = request.x, "y"_a = request.target,
                                       "min_samples"_a = request.min_samples, **skew_settings));
  out.measure_dict["proxy"] = proxy_measures;
  out.measure_dict["correlation"] = correlation_measures;
  return out;
}

}  // namespace pellar::core::pipelines::py
