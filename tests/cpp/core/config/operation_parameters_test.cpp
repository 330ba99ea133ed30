/*
 * Checks the rules that decide which arguments and configuration keys an operation accepts,
 * working from declared parameter lists alone. One group of tests covers calls: arguments by
 * position, names left out and names not declared, with the error texts compared in full. The
 * other covers ConfigSections, which has to be filled through declare before its sections and keys
 * can be checked. The scan signature serves both groups, so a change to it alters the expected
 * counts, missing names and listed options.
 */
#include "core/config/operation_parameters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::config {
namespace {

using Kind = ParameterKind;

// def scan(self, dataset, threshold=0.5, *args, mode, **kwargs)
std::vector<OperationParameter> scan_parameters() {
  // The last field tells whether the parameter has a default. The list holds a parameter of each
  // kind but positional-only, which the slot test adds itself.
  return {{"self", Kind::kPositionalOrKeyword, false},
          {"dataset", Kind::kPositionalOrKeyword, false},
          {"threshold", Kind::kPositionalOrKeyword, true},
          {"args", Kind::kVarPositional, false},
          {"mode", Kind::kKeywordOnly, false},
          {"kwargs", Kind::kVarKeyword, false}};
}

// Gives the message of the TypeMismatch that the call throws, or an empty text where it returns
// normally, so an expected "" means the call was accepted. An exception of another type is not
// caught here and fails the test.
std::string type_error_of(const auto& call) {
  try {
    call();
  } catch (const common::TypeMismatch& error) {
    return error.what();
  }
  return "";
}

TEST(OperationParameters, PositionalSlotsCountOnlyParametersTakenByPosition) {
  // self, dataset and threshold make the three slots. *args adds none, so a fourth positional
  // argument is refused below.
  EXPECT_EQ(positional_slots(scan_parameters()), 3U);
  EXPECT_EQ(positional_slots({{"only", Kind::kPositionalOnly, false}, {"named", Kind::kKeywordOnly, false}}), 1U);
  EXPECT_NO_THROW(check_positional_count("scan", scan_parameters(), 3));
  EXPECT_EQ(type_error_of([] { check_positional_count("scan", scan_parameters(), 4); }),
            "scan() takes 3 positional arguments but 4 were given");
  // Python's own wording for one slot, and for one argument given where none is taken.
  const std::vector<OperationParameter> self_only{{"self", Kind::kPositionalOrKeyword, false},
                                                  {"named", Kind::kKeywordOnly, true}};
  EXPECT_EQ(type_error_of([&] { check_positional_count("scan", self_only, 2); }),
            "scan() takes 1 positional argument but 2 were given");
  EXPECT_EQ(type_error_of([] { check_positional_count("scan", {}, 1); }),
            "scan() takes 0 positional arguments but 1 was given");
}

TEST(OperationParameters, MissingParametersKeepDeclarationOrder) {
  // A default makes no difference here: threshold is listed as missing too, and so are args and
  // kwargs. The given names are in another order than the declaration, so the result cannot simply
  // follow them.
  EXPECT_EQ(missing_parameters(scan_parameters(), {"mode", "self"}),
            (std::vector<std::string>{"dataset", "threshold", "args", "kwargs"}));
  EXPECT_TRUE(missing_parameters({}, {"x"}).empty());
}

TEST(OperationParameters, NamedArgumentsAreCheckedAsPythonChecksACall) {
  struct Case {
    std::vector<std::string> given;
    bool refuse;
    std::string error;
  };
  // A parameter with a default may be left out, as threshold is in the first case, but a
  // keyword-only one without a default, such as mode, is required. In the last case **kwargs takes
  // 'extra', so the name reported is 'args'; the options are listed alphabetically and without
  // self.
  const std::vector<Case> cases = {
      {{"self", "dataset", "mode"}, true, ""},
      {{"self", "dataset", "mode", "threshold"}, true, ""},
      {{"self", "mode"}, false, "scan() missing 1 required argument: 'dataset'"},
      {{"self", "dataset"}, true, "scan() missing 1 required argument: 'mode'"},
      {{"self", "dataset", "mode", "extra"}, false, ""},
      {{"self", "dataset", "mode", "args", "kwargs", "extra"},
       true,
       "scan() got an unexpected keyword argument 'args'; the options that exist are: 'dataset', 'mode', "
       "'threshold'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type_error_of([&] { check_named_arguments("scan", scan_parameters(), c.given, c.refuse); }), c.error);
  }
}

TEST(OperationParameters, UndeclaredNamesAreRefusedWithTheNamesThatExistUnlessKwargsTakeThem) {
  // def dataset(cls, features, label=None)
  const std::vector<OperationParameter> entry{{"cls", Kind::kPositionalOrKeyword, false},
                                              {"features", Kind::kPositionalOrKeyword, false},
                                              {"label", Kind::kPositionalOrKeyword, true}};
  // The refusal names the misspelt argument only, and cls is not offered among the options.
  EXPECT_EQ(type_error_of([&] { refuse_undeclared_names("dataset", entry, {"features", "labl"}); }),
            "dataset() got an unexpected keyword argument 'labl'; the options that exist are: 'features', 'label'.");
  // only the names given are checked: a required one left out is the operation's own refusal
  EXPECT_EQ(type_error_of([&] { refuse_undeclared_names("dataset", entry, {"label"}); }), "");
  EXPECT_EQ(type_error_of([] { refuse_undeclared_names("scan", scan_parameters(), {"anything"}); }), "");
}

TEST(ConfigSections, RefuseSectionsAndKeysNoOperationDeclares) {
  ConfigSections sections;
  sections.declare("scan_outliers", scan_parameters());
  // A second declaration under the same name adds to the section: window is accepted below beside
  // the parameters of scan.
  sections.declare("scan_outliers", {{"window", Kind::kPositionalOrKeyword, true}});
  // A section without parameters is still a known one.
  sections.declare("scan_missing", {});
  EXPECT_NO_THROW(sections.check_sections({"scan_missing", "scan_outliers"}));
  // The key extras passes in both sections although neither declares it.
  EXPECT_NO_THROW(sections.check_keys("scan_outliers", {"dataset", "threshold", "mode", "window", "extras"}));
  EXPECT_NO_THROW(sections.check_keys("scan_missing", {"extras"}));

  try {
    // The known names come back in alphabetical order, although scan_outliers was declared first.
    sections.check_sections({"scan_outliers", "scan_missng"});
    FAIL() << "an unknown section was accepted";
  } catch (const common::InvalidArgument& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("Unknown configuration section 'scan_missng' in the configuration"), std::string::npos);
    EXPECT_NE(text.find("'scan_missing', 'scan_outliers'"), std::string::npos);
  }
  // self and kwargs are declared names but not keys a configuration can set, so they are refused
  // just like the misspelt one.
  for (const char* key : {"self", "kwargs", "treshold"}) {
    try {
      sections.check_keys("scan_outliers", {"dataset", key});
      FAIL() << "the key " << key << " was accepted";
    } catch (const common::InvalidArgument& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(std::string("Unknown configuration key '") + key +
                          "' in the configuration section 'scan_outliers'"),
                std::string::npos);
      EXPECT_NE(text.find("'dataset', 'extras', 'mode', 'threshold', 'window'"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pellar::core::config
