#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::authenticate {

// The login record of the signed-in user. It is built only from its JSON keys (the
// aliases below); a required text that is missing or not a text, or an optional value
// that is neither text nor null, fails validation, and unknown keys are ignored.
struct AuthData {
  std::string access_token;
  std::string uid;
  std::string email;
  std::optional<std::string> refresh_token;
  std::optional<std::string> display_name;
  std::optional<std::string> provider_id;

  bool operator==(const AuthData&) const = default;
};

/// The input keys, in field order.
inline constexpr std::array<std::string_view, 6> kAuthDataAliases = {"accessToken",  "uid",         "email",
                                                                     "refreshToken", "displayName", "providerId"};

/// What the input holds under one key.
struct FieldInput {
  enum class Kind { kMissing, kNull, kText, kOther };
  Kind kind = Kind::kMissing;
  std::string text;
};

/// Reads one input key.
using FieldLookup = std::function<FieldInput(std::string_view alias)>;

/// The record from its input; `ValidationError` lists every problem on one line.
AuthData validate_auth_data(const FieldLookup& lookup);

/// Fails with the `ValidationError` of an input that is not a mapping.
[[noreturn]] void refuse_non_object();

/// The record from JSON text; `ValidationError` when the text is not JSON or not a record.
AuthData auth_data_from_json(std::string_view json);

/// The record as compact JSON under its aliases, absent values as null.
std::string auth_data_to_json(const AuthData& data);

/// The outcome of a posted login body.
struct LoginBody {
  enum class Status { kAccepted, kNotJson, kWrongNonce, kInvalid };
  Status status = Status::kNotJson;
  std::optional<AuthData> data;
  std::string problem;  // the validation problems, one line
};

/// Parses a posted body: JSON, an object, the one-time `nonce` under "nonce", the record.
LoginBody parse_login_body(std::string_view body, std::string_view nonce);

}  // namespace pellar::authenticate
