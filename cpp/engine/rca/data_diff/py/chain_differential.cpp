/*
 * Walks lineage chains of data states and records, in Python dictionaries, how each state's frame
 * differs from its parent's. Both full walks drop the lazy states first, then take state i + 1 as
 * the parent of state i and close the chain with a record that has only a note. Metrics are
 * dispatched by name to operations looked up on the DataDifferential class. A cache that lives for
 * one walk keeps a state that is child in one step and parent in another from being read and
 * measured twice.
 */
#include "engine/rca/data_diff/py/chain_differential.hpp"

#include <string>
#include <unordered_map>

#include "common/py/conversions.hpp"
#include "engine/rca/data_diff/py/data_differential.hpp"
#include "engine/rca/data_diff/py/frame_columns.hpp"

namespace pellar::engine::rca::data_diff::py {
namespace {

using namespace nb::literals;

// Must stay in the order of the chains array in ChainDifferential::run_full_chain_analysis, which
// pairs the two by index.
constexpr const char* kChains[] = {"validation_dataset_chain", "validation_labs_chain", "training_dataset_chain",
                                   "training_labs_chain"};

// The metrics a caller may ask for: the operation of DataDifferential that computes each,
// and the keyword under which it takes the target column.
struct Metric {
  const char* name;
  const char* operation;
  const char* keyword;
};
constexpr Metric kMetrics[] = {
    {"moments", "diff_moments", "exclude_col"},
    {"mi", "diff_mi", "label_col"},
    {"corr", "diff_corr_matrix", "exclude_col"},
    {"corr_det", "diff_corr_det", "exclude_col"},
    {"corr_avg", "diff_corr_avg_distance", "exclude_col"},
    {"cv", "diff_cv", "exclude_col"},
    {"target_corr", "diff_target_corr_fisher", "target"},
};

// The operation is looked up on the Python type at each call, so an attribute replaced on that
// class is the one that runs.
nb::object through_class(const char* name) { return nb::type<DataDifferential>().attr(name); }

// None means moments alone; an empty list stays empty and leads to empty diffs.
nb::list default_metrics(nb::handle metrics) {
  if (!metrics.is_none()) return nb::list(metrics);
  nb::list out;
  out.append("moments");
  return out;
}

// The excluded column doubles as the target when it is a string that excluding() accepts;
// otherwise the target name stands.
nb::object target_of(nb::handle exclude_col, nb::handle target_name) {
  return excluding(exclude_col) && nb::isinstance<nb::str>(exclude_col) ? nb::borrow(exclude_col)
                                                                        : nb::borrow(target_name);
}

/// The raw metrics of one frame: its moments table and its mutual information with T.
nb::dict raw_metrics(nb::handle df, nb::handle target) {
  nb::dict out;
  out["moments"] = through_class("calc_moments")(df, "exclude_col"_a = target);
  out["mi"] = through_class("calc_mi")(df, "label_col"_a = target);
  return out;
}

// Copies the tables themselves through their Python copy method; copying only the dictionary would
// leave both records pointing at the same tables.
nb::dict copied(const nb::dict& raw) {
  nb::dict out;
  for (auto [key, value] : raw) out[key] = value.attr("copy")();
  return out;
}

nb::dict differences(nb::handle child_df, nb::handle parent_df, nb::handle metrics, nb::handle target) {
  nb::dict diffs;
  for (nb::handle name : metrics) {
    // Stays null for a name that is no string, which is then reported as unknown instead of
    // failing in the cast.
    const Metric* found = nullptr;
    if (nb::isinstance<nb::str>(name)) {
      const std::string text = nb::cast<std::string>(name);
      for (const Metric& metric : kMetrics) {
        if (text == metric.name) found = &metric;
      }
    }
    if (found == nullptr) {
      // An unknown name gets a message under its own key, so the other metrics are still computed.
      diffs[name] = nb::str("Unknown metric '{}'").attr("format")(name);
      continue;
    }
    nb::dict keywords;
    // The operations take the same target under different keywords: "mi" as label_col,
    // "target_corr" as target, the rest as exclude_col.
    keywords[found->keyword] = target;
    diffs[name] = through_class(found->operation)(child_df, parent_df, **keywords);
  }
  return diffs;
}

// What one walk reads once: each state's frame and the raw metrics of each frame, handed
// out as copies so that no two records share a table.
class StateCache {
 public:
  explicit StateCache(nb::handle target) : target_(nb::borrow(target)) {}
  nb::object frame(nb::handle state) {
    auto& entry = entries_[state.ptr()];
    // An invalid object marks a frame not read yet, so the attribute is fetched once per state.
    if (!entry.frame.is_valid()) entry.frame = state.attr("dataframe");
    return entry.frame;
  }
  nb::dict raw(nb::handle state) {
    auto& entry = entries_[state.ptr()];
    // frame() looks into the same map while entry is held; references to the elements of an
    // unordered_map survive insertions.
    if (!entry.raw.is_valid()) entry.raw = raw_metrics(frame(state), target_);
    return copied(nb::borrow<nb::dict>(entry.raw));
  }

 private:
  struct Entry {
    nb::object frame;
    nb::object raw;
  };
  nb::object target_;
  // Keyed by object identity, without holding a reference to the state. The states must outlive
  // the cache, which the lists of both walks ensure; otherwise a reused address could return
  // another state's tables.
  std::unordered_map<PyObject*, Entry> entries_;
};

nb::dict step_record(nb::handle child, nb::handle parent, nb::handle metrics, nb::handle target, StateCache& cache) {
  nb::dict record;
  record["child_state"] = child;
  record["parent_state"] = parent;
  record["raw_child_metrics"] = cache.raw(child);
  record["raw_parent_metrics"] = cache.raw(parent);
  // The differences are computed anew from the cached frames and do not use the raw metrics above.
  record["diffs"] = differences(cache.frame(child), cache.frame(parent), metrics, target);
  return record;
}

// The index counts eager states only: a chain of three ends with "No parent above index 2".
nb::dict last_record(nb::handle child, std::size_t index) {
  nb::dict record;
  record["child_state"] = child;
  record["info"] = "No parent above index " + std::to_string(index);
  return record;
}

// Filtering comes before pairing, so a chain of A, a lazy B and C compares A with C and numbers
// them 0 and 1.
nb::list eager_states(nb::handle chain) {
  nb::list out;
  for (nb::handle state : chain) {
    if (!common::py::truth(state.attr("is_lazy"))) out.append(state);
  }
  return out;
}

}  // namespace

// Applies no defaults: metrics must be iterable here, and target_name is used as given. Without a
// cache, the raw metrics are computed directly and belong to this result alone.
nb::dict SingleChainDifferential::_compute_for_parent_child(nb::handle child_df, nb::handle parent_df,
                                                            nb::handle metrics, nb::handle exclude_col,
                                                            nb::handle target_name) {
  nb::object target = target_of(exclude_col, target_name);
  nb::dict out;
  out["raw_child_metrics"] = raw_metrics(child_df, target);
  out["raw_parent_metrics"] = raw_metrics(parent_df, target);
  out["diffs"] = differences(child_df, parent_df, metrics, target);
  return out;
}

nb::dict SingleChainDifferential::run_full_chain_analysis(nb::handle chain, nb::handle metrics, nb::handle exclude_col,
                                                          nb::handle target_name) {
  AnalysisScope scope;
  nb::list wanted = default_metrics(metrics);
  // The temporary "target" string lives until the end of this statement, and target_of takes its
  // own reference before that.
  nb::object target = target_of(exclude_col, target_name.is_none() ? nb::handle(nb::str("target")) : target_name);
  nb::list states = eager_states(chain);
  StateCache cache(target);
  nb::dict steps;
  const std::size_t size = nb::len(states);
  // Written as i + 1 < size because size is unsigned: size - 1 would wrap around for an empty
  // chain.
  for (std::size_t i = 0; i + 1 < size; ++i)
    steps[nb::int_(i)] = step_record(states[i], states[i + 1], wanted, target, cache);
  if (size > 0) steps[nb::int_(size - 1)] = last_record(states[size - 1], size - 1);
  return steps;
}

// Each chain is copied into a new list without its lazy states, so later changes to the caller's
// list do not reach this object.
ChainDifferential::ChainDifferential(nb::handle validation_dataset_chain, nb::handle validation_labs_chain,
                                     nb::handle training_dataset_chain, nb::handle training_labs_chain,
                                     nb::object model)
    : validation_dataset_chain(eager_states(validation_dataset_chain)),
      validation_labs_chain(eager_states(validation_labs_chain)),
      training_dataset_chain(eager_states(training_dataset_chain)),
      training_labs_chain(eager_states(training_labs_chain)),
      model(std::move(model)),
      target_name(nb::str("target")) {}

nb::dict ChainDifferential::run_full_chain_analysis(nb::handle metrics, nb::handle exclude_col) {
  AnalysisScope scope;
  nb::list wanted = default_metrics(metrics);
  nb::object target = target_of(exclude_col, target_name);
  const nb::list* chains[] = {&validation_dataset_chain, &validation_labs_chain, &training_dataset_chain,
                              &training_labs_chain};
  nb::dict results;
  std::size_t depth = 0;
  for (int c = 0; c < 4; ++c) {
    // Each chain gets its dictionary up front, so an empty chain still appears in the results.
    results[kChains[c]] = nb::dict();
    depth = std::max(depth, nb::len(*chains[c]));
  }
  StateCache cache(target);
  // Goes level by level: step 0 of all chains, then step 1. Chains of 3, 1, 0 and 2 states give a
  // depth of 3, and the shorter ones drop out as i reaches their size. The one cache also serves a
  // state object that several chains share.
  for (std::size_t i = 0; i < depth; ++i) {
    for (int c = 0; c < 4; ++c) {
      const nb::list& chain = *chains[c];
      const std::size_t size = nb::len(chain);
      if (i >= size) continue;
      // A second reference to the dictionary stored in results, so the assignment below fills that
      // one in place.
      nb::object steps = results[kChains[c]];
      steps[nb::int_(i)] =
          i + 1 == size ? last_record(chain[i], i) : step_record(chain[i], chain[i + 1], wanted, target, cache);
    }
  }
  return results;
}

// Reports the Python references held here to the cyclic garbage collector. A new member that holds
// a Python object must be visited too, or cycles through it cannot be collected.
int ChainDifferential::traverse(visitproc visit, void* arg) const {
  Py_VISIT(validation_dataset_chain.ptr());
  Py_VISIT(validation_labs_chain.ptr());
  Py_VISIT(training_dataset_chain.ptr());
  Py_VISIT(training_labs_chain.ptr());
  Py_VISIT(model.ptr());
  Py_VISIT(target_name.ptr());
  return 0;
}

// Breaks reference cycles by dropping the states and the model. The members become empty lists and
// None rather than null, so they remain valid Python objects.
void ChainDifferential::clear() {
  validation_dataset_chain = nb::list();
  validation_labs_chain = nb::list();
  training_dataset_chain = nb::list();
  training_labs_chain = nb::list();
  model = nb::none();
}

}  // namespace pellar::engine::rca::data_diff::py
