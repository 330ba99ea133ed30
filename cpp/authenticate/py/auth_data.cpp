/*
 * Turns the auth record into Python values and back, and keeps it on disk as one encrypted token.
 * Input is read alias by alias into `validate_auth_data`; output goes through `model_dump`, which
 * the repr reuses. `store` and `load` mirror each other: both resolve their paths while holding
 * the GIL, then release it for file work and encryption, so code after the release must not touch
 * Python objects.
 */
#include "authenticate/py/auth_data.hpp"

#include <system_error>

#include "authenticate/fernet.hpp"
#include "common/dotenv.hpp"
#include "common/errors.hpp"
#include "common/private_file.hpp"
#include "common/py/import_cache.hpp"
#include "common/user_dirs.hpp"

namespace pellar::authenticate::py {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppName = "pellar_navlet";
constexpr const char* kPublicModule = "pellar_navlet.authenticate";

// Position is the contract: index i must mean the same field here, in `kAuthDataAliases` and in
// `model_dump`. For example, key(3) has to name the refresh token in both spellings.
constexpr std::array<const char*, 6> kFieldNames = {"access_token",  "uid",          "email",
                                                    "refresh_token", "display_name", "provider_id"};

fs::path session_key_file() { return common::user_config_dir(kAppName) / "session.key"; }

// A null pointer stands for an absent key and leaves the input as constructed, so that a missing
// field stays distinct from an explicit None, which becomes `kNull`.
FieldInput input_of(PyObject* value) {
  FieldInput input;
  if (value == nullptr) return input;
  if (value == Py_None) {
    input.kind = FieldInput::Kind::kNull;
  } else if (PyUnicode_Check(value)) {
    input.kind = FieldInput::Kind::kText;
    input.text = nb::cast<std::string>(nb::handle(value));
  } else {
    input.kind = FieldInput::Kind::kOther;
  }
  return input;
}

// The size is passed along so that text with an embedded null character is not cut short.
nb::object optional_text(const std::optional<std::string>& value) {
  return value ? nb::object(nb::str(value->c_str(), value->size())) : nb::none();
}

}  // namespace

nb::object default_store() {
  try {
    fs::path file = common::user_data_dir(kAppName) / "session";
    return common::py::cached_module("pathlib").attr("Path")(nb::str(file.c_str()));
  } catch (const common::NotFound&) {
    return nb::none();
  }
}

std::optional<fs::path> session_store() {
  // Looked up at each call: a user or test may replace STORE in its module.
  nb::object store = common::py::import_module(kPublicModule).attr("STORE");
  if (store.is_none()) return std::nullopt;
  // `os.fspath` takes a plain str as well as a path object, so either may stand in STORE.
  return fs::path(nb::cast<std::string>(common::py::cached_module("os").attr("fspath")(store)));
}

AuthData auth_data_validate(nb::handle data) {
  if (!PyDict_Check(data.ptr())) refuse_non_object();
  return validate_auth_data([&](std::string_view alias) {
    // The reference is borrowed and null for an absent key. `input_of` copies the text, so the
    // input does not depend on the dict afterwards.
    PyObject* value = PyDict_GetItemString(data.ptr(), std::string(alias).c_str());
    return input_of(value);
  });
}

AuthData auth_data_from_kwargs(nb::kwargs data) { return auth_data_validate(data); }

nb::dict model_dump(const AuthData& data, bool by_alias) {
  nb::dict dumped;
  // Returns a temporary string, which lives until the end of the full statement; the `c_str()`
  // pointers below are valid just that long.
  auto key = [&](std::size_t i) { return by_alias ? std::string(kAuthDataAliases[i]) : std::string(kFieldNames[i]); };
  dumped[key(0).c_str()] = data.access_token;
  dumped[key(1).c_str()] = data.uid;
  dumped[key(2).c_str()] = data.email;
  dumped[key(3).c_str()] = optional_text(data.refresh_token);
  dumped[key(4).c_str()] = optional_text(data.display_name);
  dumped[key(5).c_str()] = optional_text(data.provider_id);
  return dumped;
}

std::string auth_data_repr(const AuthData& data) {
  nb::dict fields = model_dump(data, false);
  std::string text = "AuthData(";
  bool first = true;
  for (auto [name, value] : fields) {
    text += (first ? "" : ", ") + nb::cast<std::string>(name) + "=" + nb::cast<std::string>(nb::repr(value));
    first = false;
  }
  return text + ")";
}

void store(const AuthData& data) {
  std::optional<fs::path> file = session_store();
  if (!file) throw common::NotFound("The session file has no place: the home directory is unknown.");
  fs::path key_file = session_key_file();
  nb::gil_scoped_release release;
  // The key is made or read before the session file is written, so a token written here has a key
  // on disk that opens it.
  Fernet cipher(common::read_or_create_secret(key_file));
  common::create_private_directories(file->parent_path());
  // A temporary file renamed into place: the file is never partial and never readable
  // by others, whatever the folder's or the umask's modes.
  common::write_private_file_atomically(*file, cipher.encrypt(auth_data_to_json(data)));
}

std::optional<AuthData> load() {
  std::optional<fs::path> file = session_store();
  if (!file) return std::nullopt;
  fs::path key_file = session_key_file();
  nb::gil_scoped_release release;
  if (!fs::exists(*file)) return std::nullopt;
  if (fs::is_directory(*file)) {
    throw fs::filesystem_error("cannot read", *file, std::make_error_code(std::errc::is_a_directory));
  }
  std::string token = common::read_text_file(*file);
  // Unlike `store`, this must not create a key: a fresh one could not decrypt the existing token.
  std::optional<std::string> key = common::read_secret(key_file);
  // Without the key that wrote it, no file is a token of this installation.
  if (!key) throw common::InvalidToken("");
  return auth_data_from_json(Fernet(*key).decrypt(token));
}

}  // namespace pellar::authenticate::py
