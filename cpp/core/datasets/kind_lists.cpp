/*
 * Compares names by their label numbers through hash sets and answers mostly with positions, in
 * the order of the list walked, so the caller picks the entries out of its own lists. The
 * functions share no state: each builds its sets afresh from its arguments. An assignment runs in
 * a fixed order, since each step rests on the one before: refuse unknown names, strike the
 * assigned ones from the other lists, then fill the opposite kind with what is left. The last
 * functions choose a kind from flags and word a refusal.
 */
#include "core/datasets/kind_lists.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace pellar::core::datasets {
namespace {

// The enum's value is the index into every array of `kFeatureKinds` lists, so those arrays run
// categorical, continuous, id, date. `GivenKinds` declares its dates before its ids, so its member
// order is not this one.
std::size_t slot(FeatureKind kind) { return static_cast<std::size_t>(kind); }

// The positions of `list` left once each name of `removed` takes away the first
// occurrence of itself still there.
std::vector<std::size_t> kept_after_removing(std::span<const std::int64_t> list,
                                             std::span<const std::int64_t> removed) {
  // Each name queues its positions in rising order, so repeats are struck from the front. From {5,
  // 7, 5}, removing {5} keeps positions 1 and 2, removing {5, 5} keeps position 1, and a third 5
  // finds an empty queue and is skipped.
  std::unordered_map<std::int64_t, std::deque<std::size_t>> places;
  for (std::size_t i = 0; i < list.size(); ++i) places[list[i]].push_back(i);
  std::vector<char> gone(list.size(), 0);
  for (std::int64_t name : removed) {
    auto found = places.find(name);
    if (found == places.end() || found->second.empty()) continue;
    gone[found->second.front()] = 1;
    found->second.pop_front();
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (gone[i] == 0) kept.push_back(i);
  }
  return kept;
}

using Labels = std::span<const std::int64_t>;

std::unordered_set<std::int64_t> set_of(Labels labels) { return {labels.begin(), labels.end()}; }

// The positions of `list` whose names are (`keep`) or are not in `among`, the first of each.
std::vector<std::size_t> first_of_each(Labels list, const std::unordered_set<std::int64_t>& among, bool keep) {
  std::vector<std::size_t> positions;
  std::unordered_set<std::int64_t> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A name enters `seen` only after it passes the membership test, and a failed insert marks a
    // repeat. For {4, 9, 4} with `among` {4}, `keep` gives position 0 and its opposite gives
    // position 1.
    if ((among.count(list[i]) != 0) == keep && seen.insert(list[i]).second) positions.push_back(i);
  }
  return positions;
}

}  // namespace

ResolvedKinds resolve_kinds(const GivenKinds& given) {
  ResolvedKinds resolved;
  const std::unordered_set<std::int64_t> features = set_of(given.features);
  const std::pair<FeatureKind, Labels> checked[] = {{FeatureKind::kCategorical, given.categorical},
                                                    {FeatureKind::kContinuous, given.continuous},
                                                    {FeatureKind::kDate, given.dates},
                                                    {FeatureKind::kId, given.ids}};
  for (const auto& [kind, list] : checked) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (features.count(list[i]) == 0) {
        resolved.unknown = UnknownKindName{kind, i};
        return resolved;
      }
    }
  }
  // `both` only reports the overlap: such a name stays in the categorical and the continuous
  // result alike, unless it is an id or a date.
  resolved.both = first_of_each(given.categorical, set_of(given.continuous), true);
  std::unordered_set<std::int64_t> ids_and_dates = set_of(given.ids);
  ids_and_dates.insert(given.dates.begin(), given.dates.end());
  resolved.categorical = first_of_each(given.categorical, ids_and_dates, false);
  resolved.continuous = first_of_each(given.continuous, ids_and_dates, false);
  return resolved;
}

std::vector<std::size_t> first_of_each_in(Labels list, Labels among) {
  return first_of_each(list, set_of(among), true);
}

std::vector<std::size_t> first_of_each_not_in(Labels list, Labels among) {
  return first_of_each(list, set_of(among), false);
}

std::vector<std::size_t> positions_not_in(Labels list, Labels among) {
  const std::unordered_set<std::int64_t> excluded = set_of(among);
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (excluded.count(list[i]) == 0) positions.push_back(i);
  }
  return positions;
}

KindPositions kind_positions(const GivenKinds& given) {
  KindPositions positions;
  std::unordered_set<std::int64_t> specified;
  for (Labels list : {given.categorical, given.continuous, given.ids, given.dates}) {
    specified.insert(list.begin(), list.end());
  }
  positions.unspecified = first_of_each(given.features, specified, false);
  const std::unordered_set<std::int64_t> dates = set_of(given.dates);
  const std::unordered_set<std::int64_t> ids = set_of(given.ids);
  // Unlike `unspecified`, this walk drops no repeats: a feature name given twice yields both of
  // its column positions.
  for (std::size_t i = 0; i < given.features.size(); ++i) {
    const bool is_date = dates.count(given.features[i]) != 0;
    const bool is_id = ids.count(given.features[i]) != 0;
    const auto position = static_cast<std::int64_t>(i);
    if (is_date) positions.dates.push_back(position);
    if (is_id) positions.ids.push_back(position);
    if (!is_date && !is_id) positions.others.push_back(position);
    // A name listed as date and id counts as measured: it lands in `dates`, `ids` and `measured`,
    // but not in `others`.
    if (is_date || !is_id) positions.measured.push_back(position);
  }
  return positions;
}

FeatureKind opposite_kind(FeatureKind kind) {
  return kind == FeatureKind::kCategorical ? FeatureKind::kContinuous : FeatureKind::kCategorical;
}

KindChange assign_kind(FeatureKind kind, std::span<const std::int64_t> names, std::span<const std::int64_t> features,
                       const std::array<std::span<const std::int64_t>, kFeatureKinds>& lists) {
  KindChange change;
  std::unordered_set<std::int64_t> known(features.begin(), features.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The insert also records the unknown name, so {8, 8} with 8 no feature reports position 0
    // alone.
    if (known.insert(names[i]).second) change.unknown.push_back(i);
  }
  // The empty `kept` lists returned here do not mean that the other kinds lose their names;
  // `unknown` has to be looked at first.
  if (!change.unknown.empty()) return change;

  // Continuous names are kept once each; the other kinds keep what they are given.
  std::unordered_set<std::int64_t> seen;
  std::vector<std::int64_t> assigned;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kind == FeatureKind::kContinuous && !seen.insert(names[i]).second) continue;
    change.assigned.push_back(i);
    assigned.push_back(names[i]);
  }
  for (std::size_t other = 0; other < kFeatureKinds; ++other) {
    // The assigned kind's own entry in `kept` stays empty, as `assigned` stands for its list.
    // Repeats count here: ids given as {3, 3} strike up to two 3s from each other list, where
    // continuous names given so strike one.
    if (other != slot(kind)) change.kept[other] = kept_after_removing(lists[other], assigned);
  }
  if (kind != FeatureKind::kCategorical && kind != FeatureKind::kContinuous) return change;

  // Every feature of no kind yet becomes the opposite kind.
  std::unordered_set<std::int64_t> listed(assigned.begin(), assigned.end());
  // Only the ids and dates that remain hold their features back; the former categorical and
  // continuous lists are not consulted. With features {1, 2, 3, 4}, ids {4} and 1 assigned as
  // categorical, `listed` starts as {1, 4} and `opposite` becomes positions 1 and 2, whatever kind
  // 2 and 3 had.
  for (FeatureKind held : {FeatureKind::kId, FeatureKind::kDate}) {
    const std::span<const std::int64_t> list = lists[slot(held)];
    for (std::size_t position : change.kept[slot(held)]) listed.insert(list[position]);
  }
  change.sets_opposite = true;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (listed.insert(features[i]).second) change.opposite.push_back(i);
  }
  return change;
}

StageFeatureKind stage_feature_kind(bool listed_continuous, bool listed_categorical, bool date_time) {
  if (date_time) return {true, false};
  return {listed_continuous, listed_categorical};
}

bool compared_as_id(const ColumnStanding& base, const ColumnStanding& comparison) { return base.id || comparison.id; }

ComparedKind compared_kind(const ColumnStanding& base, const ColumnStanding& comparison) {
  if (!comparison.categorical && !comparison.continuous) return ComparedKind::kNotCompared;
  // Tested before continuous, so a column that the base lists as both is compared as categories,
  // and the comparison side need not hold numbers for it.
  if (base.categorical) return ComparedKind::kCategorical;
  if (base.continuous && comparison.numbers) return ComparedKind::kContinuous;
  return ComparedKind::kNotCompared;
}

std::optional<std::string> numbers_reading_refusal(std::string_view feature, NumbersReading reading,
                                                   std::string_view dtype, bool target) {
  if (reading == NumbersReading::kReadable) return std::nullopt;
  const std::string_view held = reading == NumbersReading::kCategories ? "categories" : "texts";
  const std::string_view remedy =
      target ? "make its datasets with target_categorical=True" : "name it among the categorical features";
  return std::string(target ? "The target " : "The feature ") + std::string(feature) + " has the dtype " +
         std::string(dtype) + " and holds " + std::string(held) + ", which cannot be read as numbers; " +
         std::string(remedy) + ".";
}

}  // namespace pellar::core::datasets
