#pragma once

#include <string>
#include <string_view>

namespace pellar::spark::models {

// The executors of a Spark session run the package's own callables (a model's predictions,
// the neighbour queries of individual fairness) in the Python its context names. A local
// session's workers run on this machine, so whether that Python has the package can be
// asked before a job fails on every row with an import error.

/// Whether a session of `master` ("local", "local[4]", "local[*, 2]", "local-cluster[...]")
/// starts its Python workers on the driver's machine.
bool workers_run_here(std::string_view master);

/// The refusal of a local session whose workers run `worker_python`, which cannot import the
/// package, while the driver runs `driver_python`: says which setting makes them one Python.
std::string worker_python_refusal(std::string_view worker_python, std::string_view driver_python);

}  // namespace pellar::spark::models
