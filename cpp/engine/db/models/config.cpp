/*
 * Reads and writes JSON text by key in the config table.
 */
#include "engine/db/models/config.hpp"

namespace pellar::engine::db::models {

std::optional<std::string> Config::get(Session& session, const std::string& key) {
  auto rows = session.query("SELECT value FROM config WHERE key = ?", {key});
  // A missing key and a stored NULL both read as nullopt, so a caller cannot tell them apart.
  if (rows.empty() || !std::holds_alternative<std::string>(rows[0][0])) return std::nullopt;
  return std::get<std::string>(rows[0][0]);
}

void Config::set(Session& session, const std::string& key, const std::optional<std::string>& json_value) {
  SqlValue value = json_value ? SqlValue(*json_value) : SqlValue(std::monostate{});
  // An existing key gets the new value; nullopt keeps the row and stores NULL instead of deleting
  // it.
  session.execute("INSERT INTO config (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                  {key, value});
  session.commit();
}

}  // namespace pellar::engine::db::models
