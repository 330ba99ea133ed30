#include "core/pipelines/py/bias_trees.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/algorithms/py/issue_trees.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/segment_rules.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/tree_run.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;
namespace trees = algorithms::py::decisiontree;

namespace {

nb::dict merged(std::initializer_list<nb::handle> parts) {
  nb::dict out;
  for (nb::handle part : parts) out.update(part);
  return out;
}

// A tree of `type` over the request's rows, made without growing: the run grows it.
nb::object unbuilt_tree(nb::handle type, nb::handle x, nb::handle y, nb::handle min_samples, nb::handle max_depth,
                        nb::dict settings) {
  settings["x"] = x;
  settings["y"] = y;
  settings["min_samples"] = min_samples;
  if (!max_depth.is_none()) settings["max_depth"] = max_depth;
  settings["build"] = false;
  return type(**settings);
}

// The bias trees grow when asked; one of the library's own classes grows natively. A bias
// tree lists no segments beyond its critical ones, so the second answer of its growth is,
// for each critical segment, the number of candidate sides its rule was chosen among.
TreeGrowth bias_growth() {
  return TreeGrowth{[](nb::handle tree) { return !nb::detail::nb_inst_python_derived(tree.ptr()); },
                    [](nb::handle tree, nb::object& critical, nb::object& chosen_among, std::size_t) {
                      tree.attr("build_decision_tree")();
                      critical = tree.attr("get_segments")();
                      chosen_among =
                          static_cast<trees::IssueTreeBase&>(trees::as_recursive(tree)).segment_chosen_among();
                    }};
}

// The count `counts` holds for `key`; 1 (a rule chosen among no others) where it holds none.
std::int64_t count_in(nb::handle counts, nb::handle key) {
  if (!counts.is_valid() || !nb::isinstance<nb::dict>(counts)) return 1;
  nb::dict listed = nb::borrow<nb::dict>(counts);
  return listed.contains(key) ? nb::cast<std::int64_t>(listed[key]) : 1;
}

}  // namespace

BiasTreeSegments grow_bias_trees(const BiasTreeRequest& request, nb::handle log) {
  BiasTreeSegments out;
  nb::dict proxy_measures, correlation_measures;
  nb::dict proxy_settings = merged({request.common, request.measures});
  proxy_settings["threshold"] = request.proxy_threshold;
  nb::dict correlation_settings = merged({request.common, request.measures, request.groups});
  correlation_settings["threshold"] = request.correlation_threshold;
  nb::dict found, chosen_among;
  // A segment's rule states each column's bound of a side once (a tree that cut a column twice
  // on a path wrote both cuts). A rule two trees chose was chosen among the candidates of both:
  // the larger count holds.
  auto book = [&found, &chosen_among](nb::handle critical, nb::handle counts) {
    for (auto [rule, mask] : nb::borrow<nb::dict>(critical)) {
      nb::str written = common::py::str_from_utf8(algorithms::tightest_bounds_rule(common::py::text_of(rule)));
      found[written] = mask;
      chosen_among[written] = std::max(count_in(counts, rule), count_in(chosen_among, written));
    }
  };
  // The proxy trees' roots come first: a feature whose association with the protected
  // attribute over all rows passes the proxy threshold is a proxy of it. No tree splits on a
  // proxy, as none splits on the attribute itself: its segments would hold mostly one group,
  // where neither the groups' outcomes nor a feature's association with the attribute can
  // be compared. (A root that fails is raised at its turn below.)
  struct ProxyRoot {
    nb::object tree;
    std::exception_ptr error;
  };
  std::vector<ProxyRoot> proxy_roots;
  std::set<std::string> proxies;
  for (nb::handle column : request.x.attr("columns")) {
    if (column.equal(request.protected_name)) continue;
    proxy_settings["score_feature"] = column;
    ProxyRoot root;
    try {
      root.tree = unbuilt_tree(nb::type<trees::ProxyIssueDecisionTree>(), request.x, request.protected_values,
                               request.min_samples, request.max_depth, merged({proxy_settings}));
      auto& node = static_cast<trees::IssueTreeBase&>(trees::as_recursive(root.tree));
      if (node.score > node.threshold) proxies.insert(algorithms::py::plain_text(column));
    } catch (...) {
      root.error = std::current_exception();
    }
    proxy_roots.push_back(std::move(root));
  }
  auto unsplit = [&proxies](nb::handle tree) {
    static_cast<trees::IssueTreeBase&>(trees::as_recursive(tree)).leave_unsplit(proxies);
  };
  // The trees grow four at a time; their log lines, segments and measures keep the order of
  // a run that grows each in turn.
  TreeRun run(log, bias_growth());
  std::size_t feature_at = 0;
  for (nb::handle column : request.x.attr("columns")) {
    if (column.equal(request.protected_name)) continue;
    const std::string feature = nb::cast<std::string>(nb::str(column));
    proxy_settings["score_feature"] = column;
    correlation_settings["score_feature"] = column;
    run.info("Checking proxy for feature " + feature);
    nb::object proxy;
    ProxyRoot& root = proxy_roots[feature_at++];
    run.add(
        [&]() {
          if (root.error) std::rethrow_exception(root.error);
          proxy = root.tree;
          unsplit(proxy);
          return proxy;
        },
        book, "");
    if (proxy.is_valid()) {
      run.info("Calculated proxy using " + callable_name(proxy.attr("score_measure")));
      proxy_measures[column] = proxy.attr("score_measure");
    }
    run.info("Checking correlation for feature " + feature);
    nb::object correlation;
    run.add(
        [&]() {
          correlation = unbuilt_tree(nb::type<trees::CorrelationIssueDecisionTree>(), request.x, request.target,
                                     request.min_samples, request.max_depth, merged({correlation_settings}));
          unsplit(correlation);
          return correlation;
        },
        book, "");
    if (correlation.is_valid()) {
      run.info("Calculated correlation using " + callable_name(correlation.attr("score_measure")));
      correlation_measures[column] = correlation.attr("score_measure");
    }
  }
  run.info("Checking Skew");
  nb::dict skew_settings = merged({request.common, request.groups});
  skew_settings["threshold"] = request.skew_threshold;
  run.add(
      [&]() {
        nb::object skew = unbuilt_tree(nb::type<trees::SkewIssueDecisionTree>(), request.x, request.target,
                                       request.min_samples, nb::none(), skew_settings);
        unsplit(skew);
        return skew;
      },
      book, "");
  run.finish();
  out.segments = found;
  out.chosen_among = chosen_among;
  out.measure_dict["proxy"] = proxy_measures;
  out.measure_dict["correlation"] = correlation_measures;
  return out;
}

}  // namespace pellar::core::pipelines::py
