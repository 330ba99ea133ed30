#include <utility>

#include "bindings/core/pipelines/placeholder_binding.hpp"
#include "bindings/nb_common.hpp"

namespace pellar::bindings {

namespace {

constexpr const char* kExpectations = "data-issues and expectations pipelines";

constexpr Placeholder kDataIssuesPipelines[] = {
    {"IdentifyDataIssuesPipeline", "data_issues_pipeline", kExpectations, PlaceholderKind::kPipeline},
    {"IdentifySoloDatasetIssuesPipeline", "data_issues_pipeline", kExpectations, PlaceholderKind::kPipeline},
};

}  // namespace

void bind_core_pipelines_data_issues_pipeline(nb::module_& pipelines) {
  nb::module_ package = def_submodule(pipelines, "data_issues_pipeline");
  def_submodule(package, "data_issues_pipeline");
  bind_placeholders<100>(package, kDataIssuesPipelines, "pellar_navlet.core.pipelines.data_issues_pipeline",
                         std::make_index_sequence<2>());
}

}  // namespace pellar::bindings
