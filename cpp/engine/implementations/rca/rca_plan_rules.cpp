/*
 * Tells which plan parameters must hold a recorded object id and words the two refusals of a plan;
 * the functions only return their answer, so raising the error is left to the caller.
 */
#include "engine/implementations/rca/rca_plan_rules.hpp"

#include <algorithm>
#include <span>

#include "engine/implementations/runners/test_road.hpp"

namespace pellar::engine::implementations::rca {

bool names_recorded_object(std::string_view parameter) {
  // The bindings the walk gives a test are the ones the runner takes out of its options.
  const std::span<const char* const> keys = runners::data_binding_keys();
  // `==` on a string_view compares whole texts, not pointers, so a name that merely starts with a
  // key does not match.
  return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return parameter == key; });
}

std::string undeclared_parameter_message(std::string_view parameter, std::string_view test, std::string_view node) {
  return "The RCA plan sets the parameter \"" + std::string(parameter) + "\" of test \"" + std::string(test) +
         "\" at node \"" + std::string(node) + "\", which the test does not take.";
}

std::string unrecorded_object_message(std::string_view parameter, std::string_view test, std::string_view node,
                                      std::string_view shown) {
  // `shown` gets no quotes here because Python's own form of a text already brings them.
  return "The RCA plan gives the parameter \"" + std::string(parameter) + "\" of test \"" + std::string(test) +
         "\" at node \"" + std::string(node) + "\" the value " + std::string(shown) +
         ", which is no object id that the scan recorded.";
}

}  // namespace pellar::engine::implementations::rca
