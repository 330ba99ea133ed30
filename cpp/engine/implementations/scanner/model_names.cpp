/*
 * An unnamed model takes any candidate, a kModel name yields only to kFitResults, and a
 * kFitResults name stays.
 */
#include "engine/implementations/scanner/model_names.hpp"

namespace pellar::engine::implementations::scanner {

bool names_model(std::optional<ModelBinding> current, ModelBinding candidate) {
  if (!current) return true;
  return *current == ModelBinding::kModel && candidate == ModelBinding::kFitResults;
}

}  // namespace pellar::engine::implementations::scanner
