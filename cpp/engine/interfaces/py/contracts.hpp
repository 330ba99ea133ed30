#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::interfaces::py {

// The stateless contracts between the daemon and the engine parts. Each is a native base
// class whose operations are declared abstract (see common/py/abstract_members.hpp):
// native and Python subclasses implement them, and only a class that supplies every
// operation can be built.

/// The scan entry point the daemon holds (`scan_code`).
class AbstractCodeScanner {};
/// The engine that runs code in-process under a hook (`scan`).
class AbstractCodeTracer {};
/// The context-free runner (`run()`).
class AbstractRunner {};
/// The runner given one scan's context when built (`run(test_config, line_no, logs_storage)`).
class ContextAwareAbstractRunner {};
/// A named native data test, called with named arguments (`__call__`).
class PellarV2Test {};
/// Chooses the RCA configuration for a finished test result (`recommend`).
class AbstractRCARecommender {};
/// Runs an RCA configuration (`run`, a class-level operation).
class AbstractRCARunner {};

}  // namespace pellar::engine::interfaces::py
