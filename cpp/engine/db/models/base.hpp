#pragma once

#include "common/sql/migrate.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::db::models {

// The declarations of the engine database's five tables, created together in one step:
// config, migration, test_logs, schema_version, telemetry_event.

/// The engine's table set.
const common::sql::TableSet& engine_tables();

/// Creates every engine table that the database lacks and commits; existing tables stay
/// as they are.
void create_all(Session& session);

/// True when any engine table exists already.
bool any_table_exists(Session& session);

}  // namespace pellar::engine::db::models
