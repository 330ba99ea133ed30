#pragma once

#include <cstddef>
#include <string>

#include "common/py/nb.hpp"
#include "core/pipelines/segment_rule_index.hpp"
#include "core/pipelines/py/native_fields.hpp"

namespace pellar::core::pipelines::py {

// The public path of the pipeline module; its pipelines log under its name.
inline constexpr const char* kPipelineModule = "pellar_navlet.core.pipelines.pipeline";
inline constexpr long kDefaultIssueLimit = 10000;
/// What a pipeline logs when it is handed a model that is already fitted.
inline constexpr const char* kFittedModelWarning =
    "Warning: potential data leak. You are evaluating a fitted model. If you use the same dataset that you used to "
    "train the model and you pass on just the training/validation/test split without passing on which was your "
    "validation dataset when you fitted the model, some observations that were previously in train can now be in "
    "test - which can skew your results";

enum class PipelineState { kIdle = 0, kRunning = 1, kFailed = 2, kComplete = 3 };

// `Pipeline`: an ordered list of stages run on one shared store, with the result lists the
// stages fill. Its state is held in the members listed in `fields()`. A subclass may set any
// of them (usually `model` or `store`) before this constructor runs: until then the value waits
// in the instance dictionary (the attributes read it from there), and `initialize` moves it into
// the member. Overridable operations are called through Python attribute look-up.
class Pipeline {
 public:
  nb::object name = nb::none(), steps = nb::none(), store = nb::none(), state = nb::none(), deleted = nb::none(),
             child_pipelines = nb::none(), id = nb::none(), log = nb::none(), parent_id = nb::none(),
             start_date = nb::none(), record_to_db = nb::none(), issues = nb::none(), dataissues = nb::none(),
             aggregate_issues = nb::none(), segments = nb::none(), issue_storage_limit = nb::none(), model = nb::none();
  static constexpr auto fields() {
    using F = Field<Pipeline>;
    return std::array{F{"name", &Pipeline::name},
                      F{"steps", &Pipeline::steps},
                      F{"store", &Pipeline::store},
                      F{"state", &Pipeline::state},
                      F{"deleted", &Pipeline::deleted},
                      F{"child_pipelines", &Pipeline::child_pipelines},
                      F{"id", &Pipeline::id},
                      F{"log", &Pipeline::log},
                      F{"parent_id", &Pipeline::parent_id},
                      F{"start_date", &Pipeline::start_date},
                      F{"record_to_db", &Pipeline::record_to_db},
                      F{"issues", &Pipeline::issues},
                      F{"dataissues", &Pipeline::dataissues},
                      F{"aggregate_issues", &Pipeline::aggregate_issues},
                      F{"segments", &Pipeline::segments},
                      F{"issue_storage_limit", &Pipeline::issue_storage_limit},
                      F{"model", &Pipeline::model}};
  }

  /// A listed attribute of `self`: the member once the base constructor has run, before that
  /// the value waiting in the instance dictionary (AttributeError when there is none).
  static nb::object get(nb::handle self, nb::object Pipeline::* member);
  /// Sets a listed attribute of `self` (see `get`).
  static void set(nb::handle self, nb::object Pipeline::* member, nb::handle value);

  /// The constructor's algorithm, shared with native subclasses.
  static void initialize(nb::handle self, nb::object name, nb::object steps, nb::object store, nb::object inherit_store,
                         nb::object parent_pipeline, nb::object record_to_db, nb::object issue_storage_limit);

  static nb::str default_pipeline_name(nb::handle self);
  /// The live parent pipeline (weakly held), or None.
  static nb::object parent(nb::handle self);
  /// Records `parent` as the real parent of `self` (a weak reference); a pipeline whose base
  /// constructor has not run has no native part to hold it, and keeps no parent.
  static void set_parent(nb::handle self, nb::handle parent);

  static void init_steps(nb::handle self);
  /// Whether `self` holds steps (a non-empty `steps`): a pipeline that builds its own steps
  /// in `init_steps` then keeps those it was given.
  static bool has_steps(nb::handle self);
  static void run(nb::handle self);
  static nb::str text(nb::handle self);

  static void delete_(nb::handle self);
  static nb::object undelete(nb::handle self, nb::handle data_pipeline_id);
  static nb::object get_metrics_for_pipeline(nb::handle self);
  static nb::object get_diff_metrics(nb::handle self);
  static nb::object get_protected_metrics(nb::handle self);
  static nb::object get_algorithm_class_name(nb::handle self);
  static nb::object get_issues(nb::handle self);

  static void add_issue(nb::handle self, nb::handle issue);
  static void add_dataissue(nb::handle self, nb::handle issue);
  static void add_aggregate_issue(nb::handle self, nb::handle aggregate);
  static nb::object add_segment(nb::handle self, nb::handle segment);
  static void add_tag(nb::handle self, nb::handle tag);

  static nb::dict get_state(nb::handle self);
  static void set_state(nb::handle self, nb::dict state);

 private:
  nb::object merge_segment(nb::handle segments, nb::handle segment);
  void reset_segment_index();

  // A weak reference to the pipeline that set this one up as a child (None until then). It is
  // left out of the pickled state and out of the collector's walk: a weak reference without a
  // callback holds nothing a cycle could run through.
  nb::object parent_ref_ = nb::none();

  // The first position of each business rule in `segments`. The list belongs to the instance
  // dictionary and callers may change it, so the index remembers which list it describes.
  SegmentRuleIndex segment_index_;
  const void* indexed_list_ = nullptr;
};

/// `type(value).__name__`, as a refusal names the class of the object refused.
std::string class_name_of(nb::handle value);

/// The native part of a pipeline whose base constructor has run (TypeError for anything else).
Pipeline& native_pipeline(nb::handle pipeline);

/// One listed attribute of any pipeline: the member of a native pipeline (or the value waiting
/// for its base constructor), else the attribute of that name (a pipeline-like object).
nb::object pipeline_field(nb::handle pipeline, nb::object Pipeline::* member);
/// Sets one listed attribute of any pipeline (see `pipeline_field`).
void set_pipeline_field(nb::handle pipeline, nb::object Pipeline::* member, nb::handle value);

inline nb::object store_of(nb::handle pipeline) { return pipeline_field(pipeline, &Pipeline::store); }
inline nb::object model_of(nb::handle pipeline) { return pipeline_field(pipeline, &Pipeline::model); }

/// An entry of a pipeline's store (`store_of(pipeline)`), read as `store.<name>` reads it: a
/// native store answers without an attribute look-up (entries only, never the store's methods).
nb::object store_entry(nb::handle store, const char* name);
/// Writes an entry of a store, as `store.<name> = value` does.
void set_store_entry(nb::handle store, const char* name, nb::handle value);
/// An entry of a store, or `default_value` where neither the store nor a parent holds one:
/// `store.get(name, default_value)`.
nb::object store_get(nb::handle store, const char* name, nb::handle default_value);
/// Writes an entry of a store unless the store (or a parent) holds one: `store.set_default`.
void store_default(nb::handle store, const char* name, nb::handle value);

/// Keeps the module the binder made, which holds `_pipelines_by_id` and `_live_pipelines`.
void keep_pipeline_module(nb::handle module);

/// The `PipelineState` member of a native state.
nb::object state_object(PipelineState state);

}  // namespace pellar::core::pipelines::py
