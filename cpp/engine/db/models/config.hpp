#pragma once

#include "common/sql/config_table.hpp"

namespace pellar::engine::db::models {

// The engine's `config` table: the same table, keys and operations as the library's.
using Config = common::sql::ConfigTable;

}  // namespace pellar::engine::db::models
