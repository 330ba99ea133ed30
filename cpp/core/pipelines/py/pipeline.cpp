#include "core/pipelines/py/pipeline.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

namespace {

constexpr const char* kPipelineModuleKey = "pipelines.pipeline_module";
constexpr const char* kParentRef = "_parent_ref";

// The native module, which holds the registries of live pipelines.
nb::object native_module() { return common::py::held_object(kPipelineModuleKey); }

nb::object attr_or_none(nb::handle object, const char* name) { return nb::getattr(object, name, nb::none()); }

nb::object logger_named(nb::handle name) {
  nb::object module_logger = common::py::cached_module("logging").attr("getLogger")(kPipelineModule);
  return module_logger.attr("getChild")(name);
}

void log_info(nb::handle self, const std::string& text) { self.attr("log").attr("info")(text); }

bool is_pipeline(nb::handle stage) { return nb::isinstance<Pipeline>(stage); }

// Whether a live pipeline other than `self` carries `name`.
bool name_in_use(nb::handle self, nb::handle name) {
  for (nb::handle pipeline : nb::object(native_module().attr("_live_pipelines"))) {
    if (pipeline.is(self)) continue;
    nb::object other = attr_or_none(pipeline, "name");
    if (other.equal(name)) return true;
  }
  return false;
}

// The metric maps are read through the store's own look-up, parents included.
nb::object store_map(nb::handle self, const char* entry) {
  nb::dict empty;
  return self.attr("store").attr("get")(entry, empty);
}

// The first stored segment of the new segment's business rule takes its tags; a new rule
// is appended. Returns the name of the segment that now stands for the rule.
nb::object merge_by_scan(nb::handle segments, nb::handle segment) {
  nb::object rule = segment.attr("business_rule");
  for (nb::handle stored : segments) {
    if (stored.attr("business_rule").equal(rule)) {
      stored.attr("tags").attr("update")(segment.attr("tags"));
      return stored.attr("name");
    }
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

void Pipeline::initialize(nb::handle self, nb::object name, nb::object steps, nb::object store,
                          nb::object inherit_store, nb::object parent_pipeline, nb::object record_to_db,
                          nb::object issue_storage_limit) {
  nb::object chosen = (name.is_none() || !common::py::truth(name)) ? nb::object(default_pipeline_name(self)) : name;
  self.attr("name") = chosen;
  self.attr("steps") = steps;
  if (!store.is_none()) {
    self.attr("store") = store;
  } else if (!inherit_store.is_none()) {
    self.attr("store") = core::store::py::new_store(inherit_store);
  } else if (!nb::hasattr(self, "store")) {
    self.attr("store") = core::store::py::new_store();
  }
  self.attr("store").attr("set_pipeline")(self);
  self.attr("state") = state_object(PipelineState::kIdle);
  self.attr("deleted") = false;
  self.attr("child_pipelines") = nb::list();
  self.attr("id") = -1;
  self.attr("log") = logger_named(chosen);
  self.attr("parent_id") = parent_pipeline.is_none() ? nb::none() : nb::object(parent_pipeline.attr("id"));
  if (!parent_pipeline.is_none()) set_parent(self, parent_pipeline);
  self.attr("start_date") = nb::none();
  self.attr("record_to_db") = record_to_db;
  self.attr("issues") = nb::list();
  self.attr("dataissues") = nb::list();
  self.attr("aggregate_issues") = nb::list();
  self.attr("segments") = nb::list();
  self.attr("issue_storage_limit") = issue_storage_limit;
  if (!nb::hasattr(self, "model")) self.attr("model") = nb::none();
  nb::object module = native_module();
  module.attr("_pipelines_by_id")[nb::int_(-1)] = self;
  module.attr("_live_pipelines").attr("add")(self);
}

nb::str Pipeline::default_pipeline_name(nb::handle self) {
  std::string type = nb::cast<std::string>(
      nb::str(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("TYPE")).attr("title")());
  type.erase(std::remove(type.begin(), type.end(), '-'), type.end());
  // The number counts up through 1..999 in the process (the GIL guards the counter), so a
  // pipeline's construction never draws from the user's global generator; a name that a live
  // pipeline already carries is passed over, so that two pipelines on one store never share the
  // entries that are keyed by name (past 999 live pipelines of one type, the number grows).
  static long drawn = 0;
  for (long tries = 0;; ++tries) {
    const long number = tries < 999 ? drawn++ % 999 + 1 : tries + 1;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%04ld", number);
    nb::str name((type + "Pipeline" + digits).c_str());
    if (!name_in_use(self, name)) return name;
  }
}

nb::object Pipeline::parent(nb::handle self) {
  nb::object dict = nb::getattr(self, "__dict__", nb::none());
  if (dict.is_none() || !nb::cast<nb::dict>(dict).contains(kParentRef)) return nb::none();
  nb::object ref = nb::cast<nb::dict>(dict)[kParentRef];
  return ref.is_none() ? nb::none() : ref();
}

void Pipeline::set_parent(nb::handle self, nb::handle parent) {
  self.attr(kParentRef) = common::py::cached_module("weakref").attr("ref")(parent);
}

void Pipeline::init_steps(nb::handle self) {
  nb::object steps = attr_or_none(self, "steps");
  if (steps.is_none() || nb::len(steps) == 0) throw common::NotSupported("Pipeline must define steps");
}

void Pipeline::run(nb::handle self) {
  self.attr("init_steps")();
  log_info(self, "Starting pipeline");
  nb::module_ datetime = common::py::cached_module("datetime");
  self.attr("start_date") = datetime.attr("datetime").attr("now")(datetime.attr("timezone").attr("utc"));
  nb::object running = state_object(PipelineState::kRunning);
  self.attr("state") = running;
  for (const char* list : {"issues", "dataissues", "segments", "aggregate_issues"}) self.attr(list).attr("clear")();
  if (nb::inst_ready(self)) nb::inst_ptr<Pipeline>(self)->reset_segment_index();
  try {
    nb::object log = self.attr("log");
    // Iterated as a Python for loop over the live list, so stages may change it.
    for (nb::handle stage : self.attr("steps")) {
      if (is_pipeline(stage)) {
        nb::str stage_name = nb::str(stage.attr("name"));
        log_info(self, "Start Phase " + nb::cast<std::string>(stage_name));
        if (!common::py::truth(stage.attr("parent_id"))) {
          nb::object id = self.attr("id");
          stage.attr("parent_id") = common::py::truth(id) ? id : nb::object(self.attr("parent_id"));
        }
        set_parent(stage, self);
        stage.attr("store") = self.attr("store");
        stage.attr("run")();
        log_info(self, "Completed Phase " + nb::cast<std::string>(stage_name));
      } else {
        stage.attr("execute")(log, self);
      }
    }
    self.attr("state") = state_object(PipelineState::kComplete);
  } catch (...) {
    if (self.attr("state").is(running)) self.attr("state") = state_object(PipelineState::kFailed);
    throw;
  }
  log_info(self, "Completed pipeline");
}

nb::str Pipeline::text(nb::handle self) { return nb::str("<{} ({})>").format(self.attr("name"), self.attr("id")); }

void Pipeline::delete_(nb::handle self) {
  self.attr("deleted") = true;
  nb::object children = self.attr("child_pipelines");
  std::string names;
  for (nb::handle child : children) {
    child.attr("delete")();
    if (!names.empty()) names += ", ";
    names += nb::cast<std::string>(nb::str(child.attr("name")));
  }
  if (nb::len(children) > 0) self.attr("log").attr("warning")("Also deleted child pipelines: " + names);
}

nb::object Pipeline::undelete(nb::handle self, nb::handle data_pipeline_id) {
  if (self.attr("id").equal(data_pipeline_id)) {
    self.attr("deleted") = false;
    return nb::borrow(self);
  }
  for (nb::handle child : self.attr("child_pipelines")) {
    nb::object found = child.attr("undelete")(data_pipeline_id);
    if (is_pipeline(found)) return found;
  }
  return nb::none();
}

nb::object Pipeline::get_metrics_for_pipeline(nb::handle self) { return store_map(self, "computed_metrics"); }
nb::object Pipeline::get_diff_metrics(nb::handle self) { return store_map(self, "diff_metrics"); }
nb::object Pipeline::get_protected_metrics(nb::handle self) { return store_map(self, "protected_metrics"); }

nb::object Pipeline::get_algorithm_class_name(nb::handle self) {
  if (std::find(walking.begin(), walking.end(), self.ptr()) != walking.end()) return nb::none();
  walking.push_back(self.ptr());
  struct Pop {
    ~Pop() { walking.pop_back(); }
  } pop;
  nb::object model = attr_or_none(self, "model");
  if (!model.is_none()) return nb::getattr(model, "NAME", nb::str("Unknown"));
  nb::object up = parent(self);
  if (up.is_none()) return nb::none();
  return up.attr("get_algorithm_class_name")();
}

nb::object Pipeline::get_issues(nb::handle) { return common::py::cached_module("pandas").attr("DataFrame")(); }

void Pipeline::add_issue(nb::handle self, nb::handle issue) {
  nb::object issues = self.attr("issues");
  if (nb::cast<long>(nb::int_(nb::len(issues))) < nb::cast<long>(self.attr("issue_storage_limit"))) {
    issues.attr("append")(issue);
  }
}

void Pipeline::add_dataissue(nb::handle self, nb::handle issue) { self.attr("dataissues").attr("append")(issue); }

void Pipeline::add_aggregate_issue(nb::handle self, nb::handle aggregate) {
  self.attr("aggregate_issues").attr("append")(aggregate);
}

nb::object Pipeline::add_segment(nb::handle self, nb::handle segment) {
  nb::object segments = self.attr("segments");
  if (nb::inst_ready(self)) return nb::inst_ptr<Pipeline>(self)->merge_segment(segments, segment);
  // An instance restored without its native part merges by a plain scan.
  return merge_by_scan(segments, segment);
}

void Pipeline::reset_segment_index() {
  segment_index_.clear();
  indexed_list_ = nullptr;
  indexed_count_ = 0;
}

nb::object Pipeline::merge_segment(nb::handle segments, nb::handle segment) {
  nb::object rule = segment.attr("business_rule");
  if (!nb::isinstance<nb::str>(rule) || !nb::isinstance<nb::list>(segments)) {
    reset_segment_index();
    return merge_by_scan(segments, segment);
  }
  const std::size_t size = nb::len(segments);
  if (indexed_list_ != segments.ptr() || size < indexed_count_) {
    reset_segment_index();
    indexed_list_ = segments.ptr();
  }
  nb::list list = nb::borrow<nb::list>(segments);
  auto index_rest = [&]() {
    for (std::size_t i = indexed_count_; i < nb::len(list); ++i) {
      nb::object stored_rule = list[i].attr("business_rule");
      if (nb::isinstance<nb::str>(stored_rule)) segment_index_.emplace(nb::cast<std::string>(stored_rule), i);
    }
    indexed_count_ = nb::len(list);
  };
  index_rest();
  const std::string key = nb::cast<std::string>(rule);
  auto found = segment_index_.find(key);
  if (found != segment_index_.end() && !list[found->second].attr("business_rule").equal(rule)) {
    // The list was changed in place behind the index: read it again.
    reset_segment_index();
    indexed_list_ = segments.ptr();
    index_rest();
    found = segment_index_.find(key);
  }
  if (found != segment_index_.end()) {
    nb::object stored = list[found->second];
    stored.attr("tags").attr("update")(segment.attr("tags"));
    return stored.attr("name");
  }
  list.append(segment);
  segment_index_.emplace(key, indexed_count_);
  indexed_count_ = nb::len(list);
  return segment.attr("name");
}

void Pipeline::add_tag(nb::handle self, nb::handle tag) {
  nb::object store = self.attr("store");
  store.attr("set_default")("tags", nb::list());
  store.attr("tags").attr("append")(tag);
}

nb::dict Pipeline::get_state(nb::handle self) {
  nb::dict state = nb::borrow<nb::dict>(nb::cast<nb::dict>(self.attr("__dict__")).attr("copy")());
  for (const char* left_out : {"log", kParentRef}) {
    if (state.contains(left_out)) PyDict_DelItemString(state.ptr(), left_out);
  }
  return state;
}

void Pipeline::set_state(nb::handle self, nb::dict state) {
  if (state.contains("name")) state["log"] = logger_named(state["name"]);
  for (auto [key, value] : state) nb::setattr(self, key, value);
}

}  // namespace pellar::core::pipelines::py
