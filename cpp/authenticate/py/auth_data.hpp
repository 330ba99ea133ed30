#pragma once

#include <filesystem>
#include <optional>

#include "authenticate/auth_data.hpp"
#include "common/py/nb.hpp"

namespace pellar::authenticate::py {

// AuthData as Python sees it (module pellar_navlet.authenticate): built from its aliases,
// dumped under its field names, and kept in the session file `STORE` as one Fernet token
// under the installation's login-file key (made on first store, owner-only, in the
// per-user configuration folder).

/// The session file's path when the module loads: "session" in the per-user data folder
/// (None when the home folder is unknown).
nb::object default_store();

/// The record from keyword arguments under the aliases.
AuthData auth_data_from_kwargs(nb::kwargs data);
/// The record from a mapping under the aliases.
AuthData auth_data_validate(nb::handle data);
/// The record as a mapping from field names (or aliases) to values, in field order.
nb::dict model_dump(const AuthData& data, bool by_alias);
std::string auth_data_repr(const AuthData& data);

/// "Store this auth data to disk"
void store(const AuthData& data);
/// "Load auth data from disk"; none when there is no session file.
std::optional<AuthData> load();

/// The session file's path as the public module holds it now.
std::optional<std::filesystem::path> session_store();

}  // namespace pellar::authenticate::py
