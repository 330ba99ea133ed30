/*
 * Names the dotted public module paths of the test and root entity classes as compile-time
 * constants, inline so that several source files can include them without duplicate definitions.
 */
#pragma once

namespace pellar::engine::entities {

// Public paths of the classes.
inline constexpr const char* kTestConfigPublic = "pellar_navlet.engine.entities.test_config.entity_test";
inline constexpr const char* kRcaConfigPublic = "pellar_navlet.engine.entities.rca_config.rca_config";
inline constexpr const char* kEntityTestResultPublic = "pellar_navlet.engine.entities.results.entity_test_result";
inline constexpr const char* kRcaResultPublic = "pellar_navlet.engine.entities.results.rca_result";

}  // namespace pellar::engine::entities
