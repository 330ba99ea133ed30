/*
 * Routes what a step does to its pipeline either to the library's native functions or to the
 * pipeline's Python methods. The constructor makes that choice once, and the `add_` operations
 * follow it from then on, so a method replaced on the class later goes unnoticed. `log` and
 * `issue_room` read fields through `pipeline_field` either way. The pipeline is held as a borrowed
 * handle, so the caller must keep it alive.
 */
#include "core/pipelines/py/pipeline_calls.hpp"

#include "common/py/class_members.hpp"
#include "common/py/conversions.hpp"
#include "core/pipelines/issue_room.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

PipelineCalls::PipelineCalls(nb::handle pipeline) : pipeline_(pipeline) {
  native_ = nb::isinstance<Pipeline>(pipeline) &&
            common::py::keeps_members(pipeline.type(), nb::type<Pipeline>(),
                                      {"add_issue", "add_dataissue", "add_aggregate_issue", "add_tag", "add_segment"});
}

void PipelineCalls::call(void (*library)(nb::handle, nb::handle), const char* name, nb::handle value) const {
  if (native_) {
    library(pipeline_, value);
  } else {
    pipeline_.attr(name)(value);
  }
}

void PipelineCalls::add_issue(nb::handle issue) const { call(&Pipeline::add_issue, "add_issue", issue); }

void PipelineCalls::add_dataissue(nb::handle issue) const { call(&Pipeline::add_dataissue, "add_dataissue", issue); }

void PipelineCalls::add_aggregate_issue(nb::handle aggregate) const {
  call(&Pipeline::add_aggregate_issue, "add_aggregate_issue", aggregate);
}

void PipelineCalls::add_tag(nb::handle tag) const { call(&Pipeline::add_tag, "add_tag", tag); }

// Makes the choice itself because `call` discards the answer, which callers need here.
nb::object PipelineCalls::add_segment(nb::handle segment) const {
  return native_ ? Pipeline::add_segment(pipeline_, segment) : pipeline_.attr("add_segment")(segment);
}

nb::object PipelineCalls::log() const { return pipeline_field(pipeline_, &Pipeline::log); }

std::int64_t PipelineCalls::issue_room() const {
  const auto limit =
      nb::cast<std::int64_t>(common::py::as_int(pipeline_field(pipeline_, &Pipeline::issue_storage_limit)));
  // Counted afresh on each call, so the room shrinks as issues are added: a limit of 10000 with
  // 9990 held leaves 10.
  const auto held = static_cast<std::int64_t>(nb::len(pipeline_field(pipeline_, &Pipeline::issues)));
  return pipelines::issue_room(limit, held);
}

}  // namespace pellar::core::pipelines::py
