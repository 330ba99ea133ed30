#include "authenticate/auth_data.hpp"

#include <nlohmann/json.hpp>

#include <vector>

#include "common/crypto.hpp"
#include "common/errors.hpp"

namespace pellar::authenticate {
namespace {

using Json = nlohmann::json;

[[noreturn]] void refuse(const std::vector<std::string>& problems) {
  std::string text = std::to_string(problems.size()) +
                     (problems.size() == 1 ? " validation error" : " validation errors") + " for AuthData: ";
  for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
  throw common::ValidationError(text);
}

FieldLookup json_lookup(const Json& object) {
  return [&object](std::string_view alias) {
    FieldInput input;
    auto found = object.find(std::string(alias));
    if (found == object.end()) return input;
    if (found->is_null()) {
      input.kind = FieldInput::Kind::kNull;
    } else if (found->is_string()) {
      input.kind = FieldInput::Kind::kText;
      input.text = found->get<std::string>();
    } else {
      input.kind = FieldInput::Kind::kOther;
    }
    return input;
  };
}

AuthData from_json_value(const Json& value) {
  if (!value.is_object()) refuse_non_object();
  return validate_auth_data(json_lookup(value));
}

}  // namespace

AuthData validate_auth_data(const FieldLookup& lookup) {
  std::vector<std::string> problems;
  std::array<std::optional<std::string>, 6> values;
  for (std::size_t i = 0; i < kAuthDataAliases.size(); ++i) {
    std::string_view alias = kAuthDataAliases[i];
    bool required = i < 3;
    FieldInput input = lookup(alias);
    switch (input.kind) {
      case FieldInput::Kind::kText:
        values[i] = std::move(input.text);
        break;
      case FieldInput::Kind::kMissing:
        if (required) problems.push_back(std::string(alias) + ": Field required");
        break;
      case FieldInput::Kind::kNull:
        if (required) problems.push_back(std::string(alias) + ": Input should be a valid string");
        break;
      case FieldInput::Kind::kOther:
        problems.push_back(std::string(alias) + ": Input should be a valid string");
        break;
    }
  }
  if (!problems.empty()) refuse(problems);
  return AuthData{*values[0], *values[1], *values[2], values[3], values[4], values[5]};
}

void refuse_non_object() { refuse({"Input should be a valid dictionary or object"}); }

AuthData auth_data_from_json(std::string_view json) {
  Json value = Json::parse(json, nullptr, false);
  if (value.is_discarded()) refuse({"Invalid JSON"});
  return from_json_value(value);
}

std::string auth_data_to_json(const AuthData& data) {
  nlohmann::ordered_json object;
  auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  object["accessToken"] = data.access_token;
  object["uid"] = data.uid;
  object["email"] = data.email;
  object["refreshToken"] = optional(data.refresh_token);
  object["displayName"] = optional(data.display_name);
  object["providerId"] = optional(data.provider_id);
  return object.dump();
}

LoginBody parse_login_body(std::string_view body, std::string_view nonce) {
  LoginBody result;
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return result;
  result.status = LoginBody::Status::kInvalid;
  try {
    if (!value.is_object()) refuse_non_object();
  } catch (const common::ValidationError& error) {
    result.problem = error.what();
    return result;
  }
  // The page posts the nonce of the address it was opened at: a post without it was not
  // made by the page this login opened.
  auto posted = value.find("nonce");
  if (posted == value.end() || !posted->is_string() ||
      !common::secrets_equal(posted->get_ref<const std::string&>(), nonce)) {
    result.status = LoginBody::Status::kWrongNonce;
    return result;
  }
  try {
    result.data = from_json_value(value);
    result.status = LoginBody::Status::kAccepted;
  } catch (const common::ValidationError& error) {
    result.problem = error.what();
  }
  return result;
}

}  // namespace pellar::authenticate
