#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellar::common {

// Reader and writer of dotenv files: `KEY=value` lines with optional `export`, comments,
// single- and double-quoted values (which may span lines) and `${VAR:-default}` expansion.
// Values are written single-quoted and escaped so that they read back exactly.

/// One binding of a dotenv text, with the span of text it came from.
struct DotenvBinding {
  std::optional<std::string> key;    // none for comments and blank stretches
  std::optional<std::string> value;  // none for a bare `KEY` without `=`
  bool single_quoted = false;        // single-quoted values are taken literally
  bool malformed = false;            // a line that could not be parsed (skipped)
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Splits a dotenv text into its bindings, in order; never throws on bad lines.
std::vector<DotenvBinding> parse_dotenv(std::string_view text);

/// Looks a variable up in the process environment or elsewhere.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The variables of a dotenv text with `${...}` expanded, in file order. With `override`
/// the file's own earlier values win over `environment`, else the environment wins.
/// Bindings without a value are left out.
std::vector<std::pair<std::string, std::string>> dotenv_values(std::string_view text, bool override,
                                                               const EnvLookup& environment);

/// The text with `key` set to `value` (the first binding replaced, or a line appended).
/// Refuses keys that cannot be written plainly and values with control characters.
std::string dotenv_set_key(std::string_view text, std::string_view key, std::string_view value);

/// The text without any binding of `key`; `removed` tells whether one was there.
std::string dotenv_unset_key(std::string_view text, std::string_view key, bool& removed);

/// Reads a whole file; a missing file reads as empty text.
std::string read_text_file(const std::filesystem::path& file);

/// Replaces a file's contents through a private (0600) temporary file and a rename.
void write_private_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace pellar::common
