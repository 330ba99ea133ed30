#pragma once

#include <cstddef>

#include "common/py/nb.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/step.hpp"

namespace pellar::core::pipelines::py {

// Stand-ins for the pipelines, steps and functions of subsystems that are not built yet.
// They keep the package's export list whole: each is published under its final name and
// module and refuses to be built (or called), naming the subsystem it waits for.

template <std::size_t N>
class PlaceholderPipeline final : public Pipeline {};

template <std::size_t N>
class PlaceholderStep final : public Step {};

/// Raises NotImplementedError: `name` belongs to `subsystem`, which is not built yet.
[[noreturn]] void refuse_placeholder(const char* name, const char* subsystem);

}  // namespace pellar::core::pipelines::py
