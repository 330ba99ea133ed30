#pragma once

#include "engine/db/session.hpp"

namespace pellar::engine::db::models {

// The declarations of the engine database's five tables, created together in one step:
// config, migration, test_logs, schema_version, telemetry_event.

/// Creates every engine table that the database lacks; existing tables stay as they are.
void create_all(Session& session);

/// True when any engine table exists already.
bool any_table_exists(Session& session);

}  // namespace pellar::engine::db::models
