/*
 * Turns the candidate states of a scan into a ranked list of plain dictionaries. Each state is put
 * to the repository, each test that comes back becomes one record, and the records are sorted only
 * once all states have been asked, so the tests of different states may interleave in the result.
 */
#include "engine/daemons/py/recommendations.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/py/uuid.hpp"

namespace pellar::engine::daemons::py {

nb::list generate_recommendations(nb::handle recommender_repository, nb::handle scan_results) {
  // The rank is kept beside its record as a C++ integer, so the sort compares numbers without
  // reading the dictionaries.
  std::vector<std::pair<std::int64_t, nb::dict>> records;
  for (nb::handle state : scan_results.attr("candidate_test_states")) {
    nb::object tests = recommender_repository.attr("recommend")(state);
    for (nb::handle test : tests) {
      std::string alias = nb::cast<std::string>(nb::str(test.attr("alias")));
      nb::object line_no = state.attr("line_no");
      nb::dict record;
      record["pellar_api"] = nb::str(("pellar." + alias).c_str());
      record["description"] = test.attr("description");
      // A state made where a library's method met a value the scan never saw has no statement.
      nb::object node = state.attr("node");
      record["code_line"] = node.is_none() ? nb::str("Line {}").attr("format")(line_no)
                                           : nb::str("Line {}: {}").attr("format")(line_no, node.attr("as_string")());
      record["line_no"] = line_no;
      // The fresh UUID keeps ids distinct when the same alias is recommended for several states.
      record["test_id"] = nb::str((alias + "__").c_str()) + nb::str(common::py::new_uuid4());
      record["content"] = test.attr("to_dict")();
      nb::object rank = test.attr("get_test_rank")(scan_results);
      record["rank"] = rank;
      records.emplace_back(nb::cast<std::int64_t>(rank), std::move(record));
    }
  }
  // Ranks 3, 1, 3 come out as 1, 3, 3, with the two 3s in the order they were recommended.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nb::list result;
  for (auto& [rank, record] : records) result.append(record);
  return result;
}

}  // namespace pellar::engine::daemons::py
