/*
 * Gives Python pipeline objects their native behaviour: construction, running of stages, issue and
 * segment collection, and pickling. Until an instance is marked ready its attributes wait in the
 * instance dictionary; afterwards they are native members, and the static accessors pick the right
 * place. Both the constructor path and the unpickling path fill the members of an already built
 * native part and then mark it ready. A run walks the live list of steps, lends nested pipelines
 * its store and a weak link to itself, and calls stages through Python attributes so that
 * overrides take part. Segments merge by business rule through an index that is dropped whenever
 * it may no longer match the list.
 */
#include "core/pipelines/py/pipeline.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/pipeline_names.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

namespace {

constexpr const char* kPipelineModuleKey = "pipelines.pipeline_module";

// The native module, which holds the registries of live pipelines.
nb::object native_module() { return common::py::held_object(kPipelineModuleKey); }

// Returns a borrowed pointer. It is null both for a type without an instance dictionary and for an
// instance whose dictionary does not exist yet.
PyObject* instance_dict(nb::handle self) {
  PyObject** dict = _PyObject_GetDictPtr(self.ptr());
  return dict == nullptr ? nullptr : *dict;
}

// Finds the Python name by comparing member pointers with the table, so a member must be listed in
// fields() to have a usable name.
const char* field_name(nb::object Pipeline::* member) {
  for (const auto& field : Pipeline::fields()) {
    if (field.member == member) return field.name;
  }
  return "?";
}

// The key must be a Python string, which set_state checks before it calls. A null result means
// that the entry belongs in the instance dictionary.
nb::object Pipeline::* field_named(nb::handle key) {
  for (const auto& field : Pipeline::fields()) {
    if (PyUnicode_CompareWithASCIIString(key.ptr(), field.name) == 0) return field.member;
  }
  return nullptr;
}

// A listed attribute, or None where a pipeline whose base constructor has not run lacks it.
nb::object get_or_none(nb::handle self, nb::object Pipeline::* member) {
  if (nb::inst_ready(self)) return nb::inst_ptr<Pipeline>(self)->*member;
  PyObject* dict = instance_dict(self);
  // The look-up yields a borrowed reference, or null for a missing key; nb::borrow below takes the
  // reference that the caller will own.
  PyObject* value = dict == nullptr ? nullptr : PyDict_GetItemString(dict, field_name(member));
  return value == nullptr ? nb::none() : nb::borrow(value);
}

// Values a subclass set before the base constructor ran wait in the instance dictionary:
// they move into their members.
void take_waiting_fields(nb::handle self, Pipeline& pipeline) {
  PyObject* dict = instance_dict(self);
  if (dict == nullptr) return;
  for (const auto& field : Pipeline::fields()) {
    if (PyObject* value = PyDict_GetItemString(dict, field.name)) {
      // The member takes its own reference before the dictionary entry goes, so the value survives
      // the deletion. Deleting the entry leaves one place that holds the attribute.
      pipeline.*(field.member) = nb::borrow(value);
      if (PyDict_DelItemString(dict, field.name) != 0) throw nb::python_error();
    }
  }
}

nb::object logger_named(nb::handle name) {
  // Each pipeline logs to a child of the module's logger, so handlers set on that logger also
  // receive its records by normal propagation.
  nb::object module_logger = common::py::cached_module("logging").attr("getLogger")(kPipelineModule);
  return module_logger.attr("getChild")(name);
}

void log_info(nb::handle self, const std::string& text) { Pipeline::get(self, &Pipeline::log).attr("info")(text); }

bool is_pipeline(nb::handle stage) { return nb::isinstance<Pipeline>(stage); }

// Whether a live pipeline other than `self` carries `name`.
bool name_in_use(nb::handle self, nb::handle name) {
  for (nb::handle pipeline : nb::object(native_module().attr("_live_pipelines"))) {
    if (pipeline.is(self)) continue;
    // A live pipeline may not have its name yet; get_or_none then gives None instead of raising,
    // and the search goes on.
    if (get_or_none(pipeline, &Pipeline::name).equal(name)) return true;
  }
  return false;
}

// The metric maps are read through the store's own look-up, parents included.
nb::object store_map(nb::handle self, const char* entry) {
  // A missing entry yields this new dictionary rather than None, so callers of the metric getters
  // can iterate the result without a check.
  nb::dict empty;
  return store_get(Pipeline::get(self, &Pipeline::store), entry, empty);
}

// The stored segment of a rule takes the tags of a new segment of that rule; returns its name.
nb::object take_tags(nb::handle stored, nb::handle segment) {
  stored.attr("tags").attr("update")(segment.attr("tags"));
  return stored.attr("name");
}

// The first stored segment of the new segment's business rule takes its tags; a new rule
// is appended. Returns the name of the segment that now stands for the rule.
nb::object merge_by_scan(nb::handle segments, nb::handle segment) {
  nb::object rule = segment.attr("business_rule");
  for (nb::handle stored : segments) {
    if (stored.attr("business_rule").equal(rule)) return take_tags(stored, segment);
  }
  segments.attr("append")(segment);
  return segment.attr("name");
}

// Pipelines whose algorithm-name walk is in progress on this thread: a walk that reaches
// one of them again has gone round a cycle of parents.
thread_local std::vector<PyObject*> walking;

}  // namespace

void keep_pipeline_module(nb::handle module) { common::py::hold_object(kPipelineModuleKey, module); }

nb::object state_object(PipelineState state) { return nb::cast(state); }

// Ready instances answer from the member, others from the instance dictionary. Unlike get_or_none,
// a value that was never set raises AttributeError, as a plain Python attribute would.
nb::object Pipeline::get(nb::handle self, nb::object Pipeline::* member) {
  if (nb::inst_ready(self)) return nb::inst_ptr<Pipeline>(self)->*member;
  const char* name = field_name(member);
  if (PyObject* dict = instance_dict(self)) {
    if (PyObject* value = PyDict_GetItemString(dict, name)) return nb::borrow(value);
  }
  throw nb::attribute_error(
      (std::string("'") + Py_TYPE(self.ptr())->tp_name + "' object has no attribute '" + name + "'").c_str());
}

// Before the instance is ready, the value is parked in the dictionary, which
// PyObject_GenericGetDict creates if needed; take_waiting_fields later moves it into its member.
void Pipeline::set(nb::handle self, nb::object Pipeline::* member, nb::handle value) {
  if (nb::inst_ready(self)) {
    nb::inst_ptr<Pipeline>(self)->*member = nb::borrow(value);
  } else {
    // Straight into the dictionary: the attribute of this name is the property that called.
    nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dict.is_valid() || PyDict_SetItemString(dict.ptr(), field_name(member), value.ptr()) != 0) {
      throw nb::python_error();
    }
  }
}

std::string class_name_of(nb::handle value) {
  nb::object name = nb::steal(PyType_GetName(Py_TYPE(value.ptr())));
  if (!name.is_valid()) throw nb::python_error();
  return nb::cast<std::string>(name);
}

// Two checks apply: the type test here, then native(), which raises its own TypeError for a
// pipeline whose base __init__ has not run.
Pipeline& native_pipeline(nb::handle pipeline) {
  if (!nb::isinstance<Pipeline>(pipeline)) throw nb::type_error("Expected a pipeline.");
  return native<Pipeline>(pipeline);
}

// Objects that are not pipelines are accepted too, as long as they have an attribute of the same
// name; a parent or child may be such an object.
nb::object pipeline_field(nb::handle pipeline, nb::object Pipeline::* member) {
  if (nb::isinstance<Pipeline>(pipeline)) return Pipeline::get(pipeline, member);
  return pipeline.attr(field_name(member));
}

void set_pipeline_field(nb::handle pipeline, nb::object Pipeline::* member, nb::handle value) {
  if (nb::isinstance<Pipeline>(pipeline)) {
    Pipeline::set(pipeline, member, value);
  } else {
    nb::setattr(pipeline, field_name(member), value);
  }
}

namespace {

core::store::py::Store* native_store(nb::handle store) {
  // The type must match exactly. An instance of a Python subclass gets null here, so its own
  // overrides are reached through the attribute calls in the functions below.
  if (Py_TYPE(store.ptr()) != reinterpret_cast<PyTypeObject*>(nb::type<core::store::py::Store>().ptr())) return nullptr;
  return nb::inst_ptr<core::store::py::Store>(store);
}

}  // namespace

nb::object store_entry(nb::handle store, const char* name) {
  if (core::store::py::Store* native = native_store(store)) return native->read(store, nb::str(name));
  return nb::getattr(store, name);
}

void set_store_entry(nb::handle store, const char* name, nb::handle value) {
  if (core::store::py::Store* native = native_store(store)) {
    native->write(nb::str(name), nb::borrow(value));
  } else {
    nb::setattr(store, name, value);
  }
}

nb::object store_get(nb::handle store, const char* name, nb::handle default_value) {
  if (core::store::py::Store* native = native_store(store)) {
    return native->get(store, nb::str(name), nb::borrow(default_value));
  }
  // Any other store must offer get(name, default) as a Python method.
  return store.attr("get")(name, default_value);
}

void store_default(nb::handle store, const char* name, nb::handle value) {
  if (core::store::py::Store* native = native_store(store)) {
    native->set_default(store, nb::str(name), nb::borrow(value));
  } else {
    store.attr("set_default")(name, value);
  }
}

void Pipeline::initialize(nb::handle self, nb::object name, nb::object steps, nb::object store,
                          nb::object inherit_store, nb::object parent_pipeline, nb::object record_to_db,
                          nb::object issue_storage_limit) {
  // The native part must already be constructed in place, as construct_native does. native()
  // cannot be used here because it rejects an instance that is not ready.
  Pipeline& pipeline = being_set_up<Pipeline>(self);
  // This must come before the instance is marked ready: from then on get() looks only at the
  // members and would miss values still waiting in the dictionary.
  take_waiting_fields(self, pipeline);
  // From here on the attributes are the members, for this constructor and the caller's.
  nb::inst_mark_ready(self);
  // None and falsy names such as an empty string both lead to a generated name.
  nb::object chosen = (name.is_none() || !common::py::truth(name)) ? nb::object(default_pipeline_name(self)) : name;
  pipeline.name = chosen;
  pipeline.steps = steps;
  // An explicit store wins, then a new store built on inherit_store. With neither, a store that
  // the subclass set before this constructor is kept, and only a None member gets a new one.
  if (!store.is_none()) {
    pipeline.store = store;
  } else if (!inherit_store.is_none()) {
    pipeline.store = core::store::py::new_store(inherit_store);
  } else if (pipeline.store.is_none()) {
    pipeline.store = core::store::py::new_store();
  }
  // The store is given the pipeline when its name and steps are set, but before this constructor
  // assigns the id, logger and lists, so set_pipeline must not depend on those.
  pipeline.store.attr("set_pipeline")(self);
  pipeline.state = state_object(PipelineState::kIdle);
  pipeline.deleted = nb::bool_(false);
  pipeline.child_pipelines = nb::list();
  pipeline.id = nb::int_(-1);
  pipeline.log = logger_named(chosen);
  pipeline.parent_id = parent_pipeline.is_none() ? nb::none() : pipeline_field(parent_pipeline, &Pipeline::id);
  if (!parent_pipeline.is_none()) set_parent(self, parent_pipeline);
  pipeline.start_date = nb::none();
  pipeline.record_to_db = record_to_db;
  pipeline.issues = nb::list();
  pipeline.dataissues = nb::list();
  pipeline.aggregate_issues = nb::list();
  pipeline.segments = nb::list();
  pipeline.issue_storage_limit = issue_storage_limit;
  nb::object module = native_module();
  // All pipelines register under the same key here, so the entry for -1 is the one constructed
  // last. Registration comes at the end, so a constructor that throws earlier leaves no entry in
  // either registry.
  module.attr("_pipelines_by_id")[nb::int_(-1)] = self;
  module.attr("_live_pipelines").attr("add")(self);
}

nb::str Pipeline::default_pipeline_name(nb::handle self) {
  // TYPE is read from the class, not the instance, and title-cased: "training" becomes "Training".
  const std::string type = nb::cast<std::string>(
      nb::str(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("TYPE")).attr("title")());
  // The GIL guards the process's numbers. A name a live pipeline already carries is passed
  // over, so that two pipelines on one store never share the entries keyed by name.
  static PipelineNumbers numbers;
  // Each name already taken raises the try count and asks for another number; the loop ends at the
  // first name that no other live pipeline carries.
  for (long tries = 0;; ++tries) {
    nb::str name(pipelines::default_pipeline_name(type, numbers.next(tries)).c_str());
    if (!name_in_use(self, name)) return name;
  }
}

nb::object Pipeline::parent(nb::handle self) {
  if (!nb::inst_ready(self)) return nb::none();
  const nb::object& ref = nb::inst_ptr<Pipeline>(self)->parent_ref_;
  // Calling the weak reference gives the parent, or None once it has been destroyed.
  return ref.is_none() ? nb::none() : ref();
}

void Pipeline::set_parent(nb::handle self, nb::handle parent) {
  if (!nb::inst_ready(self)) return;
  // Only a weak reference is kept, so a child does not keep its parent alive. The parent's type
  // must support weak references, or this raises TypeError.
  nb::inst_ptr<Pipeline>(self)->parent_ref_ = common::py::cached_module("weakref").attr("ref")(parent);
}

void Pipeline::init_steps(nb::handle self) {
  if (!has_steps(self)) throw common::NotSupported("Pipeline must define steps");
}

bool Pipeline::has_steps(nb::handle self) {
  nb::object steps = get_or_none(self, &Pipeline::steps);
  return !steps.is_none() && nb::len(steps) > 0;
}

void Pipeline::run(nb::handle self) {
  using P = Pipeline;
  // Called through Python so that a subclass can build its steps here. It runs before the state
  // changes and outside the try block, so a pipeline without steps raises without being marked as
  // failed.
  self.attr("init_steps")();
  log_info(self, "Starting pipeline");
  nb::module_ datetime = common::py::cached_module("datetime");
  P::set(self, &P::start_date, datetime.attr("datetime").attr("now")(datetime.attr("timezone").attr("utc")));
  nb::object running = state_object(PipelineState::kRunning);
  P::set(self, &P::state, running);
  for (auto list : {&P::issues, &P::dataissues, &P::segments, &P::aggregate_issues}) {
    // Emptied in place, as `clear()` empties a list: callers may hold the list.
    if (PySequence_DelSlice(P::get(self, list).ptr(), 0, PY_SSIZE_T_MAX) != 0) throw nb::python_error();
  }
  // Emptying in place keeps the same list object, so its address alone would not show that the
  // index is out of date.
  if (nb::inst_ready(self)) nb::inst_ptr<Pipeline>(self)->reset_segment_index();
  try {
    nb::object log = P::get(self, &P::log);
    // Iterated as a Python for loop over the live list, so stages may change it.
    for (nb::handle stage : P::get(self, &P::steps)) {
      if (is_pipeline(stage)) {
        nb::str stage_name = nb::str(P::get(stage, &P::name));
        log_info(self, "Start Phase " + nb::cast<std::string>(stage_name));
        // A parent id that is already truthy is kept. Otherwise the stage takes this pipeline's
        // id; -1 is truthy and is passed on as it is, while None or 0 falls back to this
        // pipeline's own parent id.
        if (!common::py::truth(P::get(stage, &P::parent_id))) {
          nb::object id = P::get(self, &P::id);
          P::set(stage, &P::parent_id, common::py::truth(id) ? id : P::get(self, &P::parent_id));
        }
        set_parent(stage, self);
        // The link and the store must be in place before the stage runs, because its steps read
        // and write through them.
        P::set(stage, &P::store, P::get(self, &P::store));
        stage.attr("run")();
        log_info(self, "Completed Phase " + nb::cast<std::string>(stage_name));
      } else {
        stage.attr("execute")(log, self);
      }
    }
    P::set(self, &P::state, state_object(PipelineState::kComplete));
  } catch (...) {
    // The failed state is set only if the state is still the very object stored at the start, so a
    // state that a stage set itself survives. Rethrowing lets an enclosing pipeline go through the
    // same handling.
    if (P::get(self, &P::state).is(running)) P::set(self, &P::state, state_object(PipelineState::kFailed));
    throw;
  }
  log_info(self, "Completed pipeline");
}

nb::str Pipeline::text(nb::handle self) {
  return nb::str("<{} ({})>").format(get(self, &Pipeline::name), get(self, &Pipeline::id));
}

void Pipeline::delete_(nb::handle self) {
  set(self, &Pipeline::deleted, nb::bool_(true));
  nb::object children = get(self, &Pipeline::child_pipelines);
  std::string names;
  for (nb::handle child : children) {
    // Deletion recurses through each child's own delete. The warning below names direct children
    // only; deeper ones are reported by their own parents.
    child.attr("delete")();
    if (!names.empty()) names += ", ";
    names += nb::cast<std::string>(nb::str(pipeline_field(child, &Pipeline::name)));
  }
  if (nb::len(children) > 0) get(self, &Pipeline::log).attr("warning")("Also deleted child pipelines: " + names);
}

nb::object Pipeline::undelete(nb::handle self, nb::handle data_pipeline_id) {
  // Only the pipeline with the matching id is restored. If a parent with id 1 and its child with
  // id 2 are both deleted, undelete(2) on the parent clears the child's flag, returns the child
  // and leaves the parent deleted.
  if (get(self, &Pipeline::id).equal(data_pipeline_id)) {
    set(self, &Pipeline::deleted, nb::bool_(false));
    return nb::borrow(self);
  }
  for (nb::handle child : get(self, &Pipeline::child_pipelines)) {
    nb::object found = child.attr("undelete")(data_pipeline_id);
    if (is_pipeline(found)) return found;
  }
  return nb::none();
}

nb::object Pipeline::get_metrics_for_pipeline(nb::handle self) { return store_map(self, "computed_metrics"); }
nb::object Pipeline::get_diff_metrics(nb::handle self) { return store_map(self, "diff_metrics"); }
nb::object Pipeline::get_protected_metrics(nb::handle self) { return store_map(self, "protected_metrics"); }

nb::object Pipeline::get_algorithm_class_name(nb::handle self) {
  // If A's parent is B and B's parent is A, the walk from A reaches B, then A again, and ends here
  // with None instead of recursing forever.
  if (std::find(walking.begin(), walking.end(), self.ptr()) != walking.end()) return nb::none();
  walking.push_back(self.ptr());
  // The destructor also pops when a look-up throws; an entry left behind would make later calls
  // for that pipeline on this thread return None.
  struct Pop {
    ~Pop() { walking.pop_back(); }
  } pop;
  nb::object model = get_or_none(self, &Pipeline::model);
  // The nearest pipeline with a model decides, even when that model has no NAME; parents are asked
  // only when the model is None.
  if (!model.is_none()) return nb::getattr(model, "NAME", nb::str("Unknown"));
  nb::object up = parent(self);
  if (up.is_none()) return nb::none();
  return up.attr("get_algorithm_class_name")();
}

nb::object Pipeline::get_issues(nb::handle) { return common::py::cached_module("pandas").attr("DataFrame")(); }

void Pipeline::add_issue(nb::handle self, nb::handle issue) {
  nb::object issues = get(self, &Pipeline::issues);
  // Issues beyond the limit are dropped silently: with a limit of 2, the third call finds a length
  // of 2 and appends nothing. The other issue lists have no such limit.
  if (nb::cast<long>(nb::int_(nb::len(issues))) < nb::cast<long>(get(self, &Pipeline::issue_storage_limit))) {
    issues.attr("append")(issue);
  }
}

void Pipeline::add_dataissue(nb::handle self, nb::handle issue) {
  get(self, &Pipeline::dataissues).attr("append")(issue);
}

void Pipeline::add_aggregate_issue(nb::handle self, nb::handle aggregate) {
  get(self, &Pipeline::aggregate_issues).attr("append")(aggregate);
}

nb::object Pipeline::add_segment(nb::handle self, nb::handle segment) {
  nb::object segments = get(self, &Pipeline::segments);
  if (nb::inst_ready(self)) return nb::inst_ptr<Pipeline>(self)->merge_segment(segments, segment);
  // An instance restored without its native part merges by a plain scan.
  return merge_by_scan(segments, segment);
}

void Pipeline::reset_segment_index() {
  segment_index_.clear();
  indexed_list_ = nullptr;
}

nb::object Pipeline::merge_segment(nb::handle segments, nb::handle segment) {
  nb::object rule = segment.attr("business_rule");
  // The index is keyed by C++ strings and positions in a real list. Anything else uses the scan,
  // and the index is dropped so that the next indexed merge reads the list from the start.
  if (!nb::isinstance<nb::str>(rule) || !nb::isinstance<nb::list>(segments)) {
    reset_segment_index();
    return merge_by_scan(segments, segment);
  }
  nb::list list = nb::borrow<nb::list>(segments);
  // The index is reused only for the same list object and while it still covers the list's length;
  // otherwise it is rebuilt from the first entry.
  if (indexed_list_ != segments.ptr() || !segment_index_.covers(nb::len(list))) {
    reset_segment_index();
    indexed_list_ = segments.ptr();
  }
  // The rules of the entries appended since the last merge.
  auto read_rest = [&] {
    for (std::size_t i = segment_index_.read_count(); i < nb::len(list); ++i) {
      nb::object stored_rule = list[i].attr("business_rule");
      // A rule that is not a string is still reported, as nullopt, so that positions in the index
      // stay in step with positions in the list.
      segment_index_.read(nb::isinstance<nb::str>(stored_rule) ? std::optional(nb::cast<std::string>(stored_rule))
                                                               : std::nullopt);
    }
  };
  read_rest();
  const std::string key = nb::cast<std::string>(rule);
  for (bool reread = false;; reread = true) {
    const std::optional<std::size_t> position = segment_index_.find(key);
    // A stored segment's rule may have changed since it was indexed. If "B" was indexed at
    // position 1 and that segment now says "C", matches is false. After a reread the comparison is
    // skipped, since the index was just built from the list.
    const bool matches = position && !reread && list[*position].attr("business_rule").equal(rule);
    switch (merge_step(position, matches, reread)) {
      case RuleMerge::kJoin:
        return take_tags(list[*position], segment);
      case RuleMerge::kReread:
        reset_segment_index();
        // The reset has cleared this pointer; without setting it again, the next merge would take
        // the list for a different one and rebuild once more.
        indexed_list_ = segments.ptr();
        read_rest();
        continue;
      case RuleMerge::kAppend:
        list.append(segment);
        // Recording the new entry at once keeps the index level with the list, so the next merge
        // need not read it again.
        segment_index_.read(key);
        return segment.attr("name");
    }
  }
}

void Pipeline::add_tag(nb::handle self, nb::handle tag) {
  nb::object store = get(self, &Pipeline::store);
  // The default comes first so that the append below has a list to work on when no tags were
  // stored.
  store_default(store, "tags", nb::list());
  store_entry(store, "tags").attr("append")(tag);
}

nb::dict Pipeline::get_state(nb::handle self) {
  nb::dict state;
  if (PyObject* dict = instance_dict(self)) {
    // Working on a copy keeps the removal of the logger below from touching the live instance.
    // Members are written over the copy, so they win over dictionary entries of the same name.
    state = nb::steal<nb::dict>(PyDict_Copy(dict));
    if (!state.is_valid()) throw nb::python_error();
  }
  const bool ready = nb::inst_ready(self);
  for (const auto& field : fields()) {
    if (ready) state[field.name] = nb::inst_ptr<Pipeline>(self)->*(field.member);
  }
  // The logger is not pickled; set_state makes it again from the name.
  if (state.contains("log") && PyDict_DelItemString(state.ptr(), "log") != 0) throw nb::python_error();
  return state;
}

void Pipeline::set_state(nb::handle self, nb::dict state) {
  // The new logger is put into the state itself, so the loop below places it in its member like
  // any other field and it replaces a pickled "log" entry.
  if (state.contains("name")) state["log"] = logger_named(state["name"]);
  Pipeline& pipeline = being_set_up<Pipeline>(self);
  nb::dict rest;
  for (auto [key, value] : state) {
    nb::object Pipeline::* member = PyUnicode_Check(key.ptr()) ? field_named(key) : nullptr;
    if (member != nullptr) {
      pipeline.*member = nb::borrow(value);
    } else {
      rest[key] = value;
    }
  }
  // Marked ready only after the members are filled, so attribute reads from here on find the
  // restored values.
  nb::inst_mark_ready(self);
  // Everything else was the instance dictionary's (the caller put the members of a derived
  // class back already).
  restore_instance_dict(self, rest);
}

}  // namespace pellar::core::pipelines::py
