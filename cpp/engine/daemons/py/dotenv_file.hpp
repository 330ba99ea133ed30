#pragma once

#include <filesystem>
#include <string>

namespace pellar::engine::daemons::py {

// The daemon's `.env` file in the per-user data directory: created private on first use,
// loaded into `os.environ` at start-up.

/// The path of the `.env` file, creating the data directory (0700) and an empty file
/// (0600) when they are missing.
std::filesystem::path get_or_create_dotenv();

/// Loads the file's variables into `os.environ`, replacing those already set. Once
/// `keep_llm_keys_private` was called, the LLM key variables among them are held by the
/// process instead (common::py::get_setting answers them), out of the environment.
void load_dotenv(const std::filesystem::path& file);

/// The daemon's choice, made at start-up: scanned scripts run in its process and the
/// processes they start inherit its environment, so the keys it loads stay out of it.
void keep_llm_keys_private();

/// Whether `name` is one of the LLM key variables (OPENAI_API_KEY, GOOGLE_API_KEY,
/// ANTHROPIC_API_KEY, AGENT_API_KEY).
bool is_llm_key_variable(const std::string& name);

}  // namespace pellar::engine::daemons::py
