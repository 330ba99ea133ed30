#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::entities::results {

// The walks over one RCA run that decide where issues were last seen upstream, and the
// sentences that tell people about it. Contexts and values are ids: the caller interns them
// by equality, so that two equal contexts (or features) are one id here.

/// A value (a feature, an issue name, a variable name) as people read it: `str` and `repr`.
struct ValueText {
  std::string text;
  std::string repr;
};

/// The members in literal set notation, sorted by text (ties keep their order): {'a', 'b'},
/// or set() when there is none.
std::string set_form(std::vector<ValueText> members);
/// The members' texts sorted and joined by ", ".
std::string joined_names(std::vector<ValueText> members);

/// One state a context names: its variable names, the text of its line and the file of a
/// user's module whose code made it (empty for the scanned script).
struct DescribedState {
  std::vector<ValueText> names;
  std::string line;
  std::string file;
};
/// The states of a context that are described: the model when there is one, the datasets
/// when they hold rows.
struct ContextStates {
  std::optional<DescribedState> model;
  std::optional<DescribedState> dataset;
  std::optional<DescribedState> comparison;
};
/// The model line and the dataset line of a context; empty when there is neither.
std::string describe_context(const ContextStates& states, const std::string& prefix);

/// One (label, context) -> test result entry, in the order the run recorded them.
struct RcaEntry {
  std::size_t context = 0;
  bool has_tables = false;            // the result holds its triple of tables
  bool issues_table = false;          // the triple's issues are a table
  std::size_t issues = 0;             // rows of the issues table
  std::vector<std::size_t> features;  // distinct present values of the "feature" column
  bool named = false;                 // the issues table has a "name" column
  std::vector<std::size_t> names;     // distinct values of the "name" column
};

struct RcaContext {
  std::vector<std::size_t> parents;        // in the order of the context's own set
  std::vector<std::size_t> base_features;  // as listed
  bool has_child = false;
  std::string text;         // `str` of the context, the order parents are tried in
  std::string description;  // `describe_context` of its states
};

struct RcaRun {
  std::vector<RcaEntry> entries;
  std::vector<RcaContext> contexts;
  std::vector<ValueText> values;
};

/// Which features a terminal context reports.
enum class TerminalFeatures {
  kAll,   // every feature of its result
  kBase,  // its base features (its result names none)
  kOwn,   // those of its features that no parent with issues has
};
struct TerminalContext {
  std::size_t context = 0;
  std::size_t entry = 0;
  TerminalFeatures kind = TerminalFeatures::kAll;
  std::vector<std::size_t> own;  // for kOwn, in the order of the result's features
};
struct TerminalWalk {
  std::vector<TerminalContext> found;
  /// A parent of a context with issues that has no entry: the walk cannot decide.
  std::optional<std::size_t> missing_parent;
  /// The entry, last of its context, whose result holds no tables to read features from.
  std::optional<std::size_t> without_tables;
};
/// For each distinct context (the last entry of a context is its result), whether its
/// issues were last seen there: a context with issues and no parents always is; one whose
/// result names no features is when every parent has fewer issues; otherwise it is for
/// the features that no parent with issues names.
TerminalWalk terminal_contexts(const RcaRun& run);

struct LineageWalk {
  /// The contexts whose base datasets carried issues, in the order the walk met them.
  std::vector<std::size_t> contexts;
  std::optional<std::size_t> missing_parent;
};
/// From each context with issues and no child, up through every parent (the first entry of
/// a parent is its result) while results carry issues; a context is walked once.
LineageWalk lineage_contexts(const RcaRun& run);

/// "Tested : ..." for every entry with tables, then where each feature and each base
/// feature set found its root cause. Throws NotFound("name") when a feature's first
/// result names no issues.
std::string interpret(const RcaRun& run);
std::string interpret_features(const RcaRun& run);
std::string interpret_base_feature_set(const RcaRun& run);

}  // namespace pellar::engine::entities::results
