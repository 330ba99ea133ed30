/*
 * Checks which option names a drift search step accepts and how it refuses the others. The names
 * known to the step itself are joined by those its measures declare, and a given name found in
 * neither raises InvalidArgument. A measure may also declare that it takes any name, which
 * switches the refusal off.
 */
#include "core/pipelines/segment_search/drift_search_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::pipelines::segment_search {
namespace {

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(DriftSearchOptions, TheStepKnowsItsOwnParametersItsTreesSettingsAndTheHistogramOptions) {
  const std::vector<std::string> feature = drift_step_options(RcaFamily::kFeature);
  for (const char* name : {"max_tree_depth", "features", "max_depth", "split_on_features", "number_of_bins",
                           "bucket_type", "stop_min_threshold"}) {
    EXPECT_TRUE(holds(feature, name)) << name;
  }
  // The accepted names depend on the family: "features" is known to the feature step but not to
  // the target step.
  EXPECT_FALSE(holds(drift_step_options(RcaFamily::kTarget), "features"));
}

TEST(DriftSearchOptions, AnOptionNoneTakesIsRefusedWithTheNamesThatExist) {
  struct Case {
    const char* what;
    std::vector<std::string> given;
    // Each taker pairs its declared names with a flag for taking any name. One taker with the flag
    // set is enough, as the last case shows beside a taker that declares nothing.
    std::vector<DeclaredOptions> takers;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"nothing given", {}, {}, false},
      {"a tree setting", {"max_depth"}, {}, false},
      {"a histogram option", {"number_of_bins", "bucket_type"}, {}, false},
      {"a misspelt tree setting", {"max_dept"}, {}, true},
      {"an option a measure declares", {"smoothing"}, {{{"smoothing"}, false}}, false},
      {"an option no measure declares", {"smoothing"}, {{{"window"}, false}}, true},
      {"a measure that takes any name", {"smoothing"}, {{{}, false}, {{}, true}}, false},
  };
  for (const Case& c : cases) {
    if (c.refused) {
      EXPECT_THROW(refuse_unknown_drift_options(RcaFamily::kFeature, c.given, c.takers), common::InvalidArgument)
          << c.what;
    } else {
      EXPECT_NO_THROW(refuse_unknown_drift_options(RcaFamily::kFeature, c.given, c.takers)) << c.what;
    }
  }
  try {
    // One unknown name among valid ones is enough to throw, and the message must single out the
    // misspelt one.
    refuse_unknown_drift_options(RcaFamily::kConcept, {"max_dept", "max_depth"}, {{{"smoothing"}, false}});
    FAIL() << "a misspelt option passed";
  } catch (const common::InvalidArgument& error) {
    const std::string text = error.what();
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the message begins with this text.
    EXPECT_EQ(text.rfind("Unknown option 'max_dept' of RCAConceptDriftSegmentsStep; the options that exist are: ", 0),
              0U)
        << text;
    // The names offered to the user cover both sources: the step's own settings and the options
    // declared by the measures.
    EXPECT_NE(text.find("'max_depth'"), std::string::npos) << text;
    EXPECT_NE(text.find("'smoothing'"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace pellar::core::pipelines::segment_search
