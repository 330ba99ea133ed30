/*
 * Runs a fixed series of probes over one sample of a state's table and joins their answers in the
 * order the probes are listed. The probes share one `SampleColumns`, so cells read for one probe
 * serve the next.
 */
#include <optional>

#include "common/py/import_cache.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {

nb::object MixedDatatypesTestRecommender::sample_of(nb::handle view, long seed) {
  // A view of exactly 1000 rows is not returned as it is: all its rows are drawn, in shuffled
  // order.
  if (static_cast<long>(nb::len(view)) < kInputStateSampleSize) return nb::borrow(view);
  // A new generator per call makes equal views with equal seeds give equal samples.
  nb::object rng = common::py::cached_module("numpy.random").attr("default_rng")(seed);
  return view.attr("sample")(nb::arg("n") = kInputStateSampleSize, nb::arg("random_state") = rng);
}

nb::list MixedDatatypesTestRecommender::recommend(nb::handle state, nb::handle) {
  nb::list result;
  std::optional<nb::object> view = read_table_view(state, logger);
  if (!view) return result;
  SampleColumns sample(sample_of(*view, 42));
  using Probe = nb::list (*)(nb::handle, nb::handle, SampleColumns&);
  for (Probe probe : {&recommend_datetime_tests, &recommend_uuid_test, &recommend_tests_for_numerics,
                      &recommend_mixed_capitalisation_test, &recommend_separators_test, &recommend_encodings_tests,
                      &recommend_emails_tests}) {
    for (nb::handle test : probe(test_pool_config, state, sample)) result.append(test);
  }
  return result;
}

}  // namespace pellar::engine::implementations::test_recommenders::py
