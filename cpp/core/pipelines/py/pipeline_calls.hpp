#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The operations a step calls on the pipeline it runs in. The pipeline's class is probed once:
// a pipeline of the library's own class, or of a subclass that replaced none of these
// operations, is called natively; any other pipeline (a subclass that replaced one, or a
// pipeline-like object) through its Python members, so that what it replaced is what runs.
class PipelineCalls {
 public:
  explicit PipelineCalls(nb::handle pipeline);

  void add_issue(nb::handle issue) const;
  void add_dataissue(nb::handle issue) const;
  void add_aggregate_issue(nb::handle aggregate) const;
  void add_tag(nb::handle tag) const;
  /// Adds a segment; the pipeline's answer.
  nb::object add_segment(nb::handle segment) const;

  /// The pipeline's logger.
  nb::object log() const;
  /// How many more issues the pipeline keeps: its storage limit less the issues it holds.
  std::int64_t issue_room() const;

 private:
  /// The library's operation `library` when the pipeline keeps it, else its member `name`.
  void call(void (*library)(nb::handle, nb::handle), const char* name, nb::handle value) const;

  nb::handle pipeline_;
  bool native_ = false;
};

}  // namespace pellar::core::pipelines::py
