#pragma once

#include <string>
#include <string_view>

namespace pellar::engine::implementations::rca {

// The rules an RCA plan's node parameters keep before a walk runs them: a parameter the
// pool test takes, and data named only by the object id of a state the scan recorded.

/// Whether a parameter's value is the object id of a recorded state (the data and model
/// bindings of a test).
bool names_recorded_object(std::string_view parameter);

/// The refusal of a node parameter that the pool test does not take.
std::string undeclared_parameter_message(std::string_view parameter, std::string_view test, std::string_view node);

/// The refusal of a data parameter whose value (`shown`, as Python writes it) is no object
/// id that the scan recorded.
std::string unrecorded_object_message(std::string_view parameter, std::string_view test, std::string_view node,
                                      std::string_view shown);

}  // namespace pellar::engine::implementations::rca
