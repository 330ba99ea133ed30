/*
 * Requests pass one gate before anything is sent: the URL is parsed and refused unless its scheme
 * and host are allowed. After that a fresh libcurl handle is configured, run to completion on the
 * calling thread, and its result code is turned into a response or an exception. The handle,
 * header list, receive buffer and error buffer live in that one call, so calls share nothing but
 * libcurl's one-time global set-up. The dashboard entry point only fills in a request and its
 * limits and goes the same way.
 */
#include "common/http/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::common::http {
namespace {

// call_once makes the first of several concurrent callers do the set-up while the others wait, so
// no handle is created before it has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl calls this once per received piece, so it must append. Returning any other number than
// the bytes offered would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The host of an absolute URL, parsed by libcurl itself so that the check and the request
// agree on what the host is.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  // Gives none for a URL that cannot be parsed, including one without a scheme, because no flag
  // asks libcurl to guess one.
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> result;
  std::string text(url);
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    // Starting from null lets both curl_free calls run even when a part could not be read.
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      result.emplace(scheme, host);
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return result;
}

// Stops the request when an option is refused, so that a transfer never runs without, say, its
// certificate checks or time limits.
void check(CURLcode code) {
  if (code != CURLE_OK) throw common::Error(common::str_cat("libcurl refused an option: ", curl_easy_strerror(code)));
}

// A transfer that ran out of time: before the connection was made, or while waiting for
// the answer, with the setting that bounds the wait when there is one.
std::string timeout_text(CURL* h, const HttpRequest& request, const TransferLimits& limits) {
  curl_off_t connected = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
  // The connect time stays zero until a connection is made, so it tells the two cases apart. With
  // `idle` at 5 and a connection made, the text says that no answer came for 5 seconds.
  const bool answering = connected > 0;
  const long seconds = answering ? static_cast<long>(limits.idle.count()) : static_cast<long>(limits.connect.count());
  const char* setting = answering ? limits.idle_setting : limits.connect_setting;
  std::string text = answering ? common::str_cat("The ", request.service, " sent no answer for ", seconds,
                                                 " seconds; the request was given up (read time-out")
                               : common::str_cat("The ", request.service, " could not be connected to within ", seconds,
                                                 " seconds; the request was given up (connect time-out");
  if (setting != nullptr) text += common::str_cat(", the setting ", setting);
  return text + ").";
}

}  // namespace

bool is_allowed_url(std::string_view url) {
  auto parts = scheme_and_host(url);
  if (!parts) return false;
  const auto& [scheme, host] = *parts;
  if (scheme == "https") return true;
  // The host must match in full, so localhost.example.org over http is refused. libcurl reports an
  // IPv6 host with its brackets, hence "[::1]".
  return scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost");
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which post turns into
// Cancelled.
static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::atomic<bool>*>(user);
  return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

HttpResponse post(const HttpRequest& request, const TransferLimits& limits) {
  // Checked first, so a refused address causes no network traffic and its headers are not sent.
  if (!is_allowed_url(request.url)) {
    std::string text = common::str_cat("The ", request.service, " address must use https: ", request.url,
                                       " (plain http is taken only for a loopback host).");
    if (request.address_setting != nullptr)
      text += common::str_cat(" Correct the setting ", request.address_setting, ".");
    throw common::InvalidArgument(text);
  }
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) throw common::Error("libcurl could not make a request handle.");
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    if (list == nullptr) throw common::Error("libcurl could not add a header.");
    // A successful append returns a list that contains the old nodes, so ownership is released
    // before the reset; otherwise the reset would free nodes still in use. On failure the old list
    // is still owned and gets freed.
    headers.release();
    headers.reset(list);
  };
  add_header("Content-Type: application/json");
  add_header("Accept: application/json");
  for (const std::string& line : request.headers) add_header(line);
  std::string received;
  char error_text[CURL_ERROR_SIZE] = {0};
  check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  // A redirect would lead to an address that is_allowed_url has not seen. A 3xx status is
  // therefore returned like any other answer.
  check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  check(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));  // base and path joined verbatim
  // Keeps libcurl from using signals for time-outs, which would disturb a program with several
  // threads.
  check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(h, CURLOPT_POST, 1L));
  // libcurl keeps this pointer without copying the bytes, so the body must stay unchanged until
  // the transfer ends. The explicit size below lets it contain zero bytes.
  check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
  check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count())));
  // No byte for `idle` seconds in a row ends the transfer: the wait for each part of the answer.
  check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idle.count())));
  // When `total` is zero the option is left unset, and a slow answer that keeps moving may take as
  // long as it needs.
  if (limits.total.count() > 0) check(curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count())));
  if (limits.cancelled != nullptr) {
    // Progress calls are off by default, and without this line the cancel flag would not be looked
    // at.
    check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
    check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(limits.cancelled)));
  }
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  // The value 2 requires the certificate to name the host that was asked for, beyond being validly
  // signed.
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect));
  check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &received));
  check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  CURLcode code = curl_easy_perform(h);
  // Cancelling and timing out have their own exception or text, so they are handled before the
  // general failure.
  if (code == CURLE_ABORTED_BY_CALLBACK) throw Cancelled();
  if (code == CURLE_OPERATION_TIMEDOUT) throw common::IoError(timeout_text(h, request, limits));
  if (code != CURLE_OK) {
    // The error buffer holds the more specific message but can be empty, in which case the general
    // text for the code is used.
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    std::string text = common::str_cat("The ", request.service, " could not be reached: ", detail, ".");
    if (request.address_setting != nullptr) {
      text +=
          common::str_cat(" Check the network, and that the setting ", request.address_setting, " names the service.");
    }
    throw common::IoError(text);
  }
  HttpResponse response;
  // The status is not judged here: a 404 or 500 is returned with its body.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(received);
  return response;
}

HttpResponse post_json(std::string_view url, std::string_view json_body, const std::optional<std::string>& bearer,
                       std::chrono::seconds timeout) {
  HttpRequest request{std::string(url), {}, std::string(json_body), "dashboard", "DASHBOARD_BASE_URL"};
  if (bearer) request.headers.push_back("Authorization: Bearer " + *bearer);
  TransferLimits limits;
  // The same time-out bounds connecting and each silent stretch separately, so the whole call can
  // last longer than `timeout`.
  limits.connect = timeout;
  limits.idle = timeout;
  return post(request, limits);
}

}  // namespace pellar::common::http
