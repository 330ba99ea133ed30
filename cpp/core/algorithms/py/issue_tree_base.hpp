#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/algorithms/issue_scores.hpp"
#include "core/algorithms/py/recursive_tree.hpp"

namespace pellar::core::algorithms::py::decisiontree {

/// Owned inputs of a native measure (codes made for numeric columns).
struct MeasureStorage {
  std::vector<std::int32_t> first_codes;
  std::vector<std::int32_t> second_codes;
  std::vector<double> first_numbers;  // a binary variable of objects as its codes 0/1
};

/// Which native measure a measure object is (the built-in ones by identity), if any.
std::optional<NativeMeasure> native_measure(nb::handle measure, bool& binary);

/// Whether a column converted from an array of objects (the point-biserial measure codes
/// such a variable itself).
bool object_column(const ConvertedFrame& frame);

/// The values that `measure` takes as its binary variable where it is the built-in
/// point-biserial measure and `column` holds texts or other objects (a "yes"/"no" label): the
/// column's codes at `rows`, ascending by value as `native_measure_columns` numbers them (NaN
/// where missing), as floats; nothing otherwise. Each set of rows measured so reads one coding,
/// whichever value comes first among its rows.
std::optional<nb::object> binary_codes(nb::handle measure, const TreeColumn& column,
                                       std::span<const std::int64_t> rows);

/// The members of a group or label setting: the items of a collection, else the value.
std::vector<nb::object> setting_members(nb::handle setting);

/// Sets `bit` in `flags` for each row whose value in column `j` of `frame` is one of the
/// members of `setting` (nothing for None).
void mark_members(const ConvertedFrame& frame, std::size_t j, nb::handle setting, std::uint8_t bit,
                  std::vector<std::uint8_t>& flags);

/// The native form of `measure` over two columns (first argument first), its codes kept in
/// `storage`; false when the measure is not a built-in one or the columns do not suit it.
bool native_measure_columns(nb::handle measure, const ConvertedFrame& first, std::size_t first_j,
                            const ConvertedFrame& second, std::size_t second_j, MeasureColumns& columns,
                            MeasureStorage& storage);

// `PellarBaseDecisionTree` of the recursive design: the bias trees' settings (resolved
// once, written back into `config` and handed to every child), the leaf and segment rules
// and the split search over categorical and continuous columns. Concrete trees fill the
// scorers and may fill `native_scoring`, which lets a built-in tree grow without its hooks.
class IssueTreeBase : public RecursiveTree {
 public:
  void initialize_score_measure() override;
  bool isleaf() override;
  bool is_valid_segment() override;
  nb::object find_best_split() override;
  virtual double score_split_categorical(std::int64_t /*split_col_idx*/) { return 0.0; }
  virtual double score_split_continuous(double /*split_value*/, std::int64_t /*split_col_idx*/) { return 0.0; }
  virtual double score_segment(std::int64_t /*acol*/, nb::handle /*segment*/) { return 0.0; }
  virtual nb::dict get_issue_segments_by_feature();
  virtual nb::object get_measure(std::int64_t col1);

  bool is_categorical_column(std::size_t j) const { return categorical_names_.count(table().names[j]) != 0; }
  bool is_continuous_column(std::size_t j) const { return continuous_names_.count(table().names[j]) != 0; }
  /// Whether column `j` is the protected attribute, the score feature or one of the columns
  /// left unsplit (`leave_unsplit`).
  bool excluded_column(std::size_t j) const;
  /// Columns (by name) that no node of this tree splits on: proxies of the protected
  /// attribute, which, like the attribute itself, would only split the groups apart. Set on
  /// the root before it grows; children inherit it.
  void leave_unsplit(std::set<std::string> names) {
    unsplit_ = std::make_shared<const std::set<std::string>>(std::move(names));
  }
  /// The position of the protected column (KeyError when x has none).
  std::size_t protected_column() const;
  /// The group and outcome flags of every row.
  const std::vector<std::uint8_t>& row_flags() const { return *flags_; }
  std::vector<std::int64_t> segment_rows(nb::handle segment) const;

  nb::list continuous;
  nb::list categorical;
  nb::object cont_cont_measure;
  nb::object cat_cat_measure;
  nb::object cat_cont_measure;
  nb::object binary_cont_measure;
  double threshold = 0.5;
  nb::object score_feature = nb::none();
  nb::object protected_attribute = nb::none();
  nb::object privileged = nb::none();
  nb::object unprivileged = nb::none();
  nb::object positive_class = nb::none();
  nb::object negative_class = nb::none();
  std::optional<std::int64_t> score_feature_idx;
  nb::object score_measure = nb::none();
  /// The candidate sides this node's split search compared (0: not searched here), and those
  /// the searches of its ancestors compared on the way to it (0 for the root).
  std::int64_t sides_compared = 0;
  std::int64_t sides_before = 0;
  /// For each segment `get_segments()` lists, by its key: the candidate sides compared on
  /// the way to it (at least 1), the number of candidates its rule was chosen among.
  nb::dict segment_chosen_among();

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  void resolve_settings(nb::dict settings) override;
  void inherit(const RecursiveTree& parent) override;
  bool grow_natively() override;
  void child_made(nb::handle child, std::size_t k) override;
  /// The native scoring of this tree (its measure's columns in `storage`), or false.
  virtual bool native_scoring(IssueScoring& /*scoring*/, MeasureStorage& /*storage*/) { return false; }
  /// Whether the tree uses the protected groups and the outcome labels.
  virtual bool draws_groups() const { return true; }
  /// The measure's two variables for the columns (feature first when `feature_first`).
  bool measure_columns(std::size_t feature, bool feature_first, IssueScoring& scoring, MeasureStorage& storage) const;

 private:
  void complete_kinds();
  void draw(const char* first_key, const char* second_key, nb::object& first, nb::object& second,
            const ConvertedFrame& values, const std::string& what);
  void compute_flags();
  std::set<std::string> categorical_names_;
  std::set<std::string> continuous_names_;
  std::shared_ptr<const std::vector<std::uint8_t>> flags_ = std::make_shared<const std::vector<std::uint8_t>>();
  std::shared_ptr<const std::set<std::string>> unsplit_;
};

}  // namespace pellar::core::algorithms::py::decisiontree
