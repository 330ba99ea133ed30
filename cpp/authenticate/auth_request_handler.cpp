#include "authenticate/auth_request_handler.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "authenticate/auth_data.hpp"
#include "authenticate/auth_server.hpp"

namespace pellar::authenticate {
namespace {

constexpr std::size_t kMaxHeaderBytes = 65536;
constexpr std::size_t kMaxReason = 200;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string html_escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#x27;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

const char* standard_reason(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Error";
  }
}

std::string date_header() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string("Date: ") + text + "\r\n";
}

std::string status_line(int code, const std::string& reason) {
  return "HTTP/1.0 " + std::to_string(code) + " " + clean_reason(reason) + "\r\nServer: PellarAuth\r\n" + date_header();
}

// A whole decimal number, or none (signs allowed, as int() takes them).
std::optional<long> parse_length(const std::string& text) {
  std::string value = trim(text);
  if (value.empty()) return 0L;
  std::size_t used = 0;
  try {
    long length = std::stol(value, &used, 10);
    if (used != value.size()) return std::nullopt;
    return length;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string clean_reason(const std::string& text) {
  std::string cleaned;
  for (char c : text.substr(0, kMaxReason)) {
    unsigned char u = static_cast<unsigned char>(c);
    cleaned += (u < 0x20 || u == 0x7f) ? ' ' : c;
  }
  return cleaned;
}

PellarAuthRequestHandler::PellarAuthRequestHandler(PellarAuthServer& server, int connection)
    : server_(server), connection_(connection) {
  deadline_ms_ =
      now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(PellarAuthServer::kReadTimeout).count();
  // A client that stops reading cannot hold the server either.
  timeval limit{static_cast<time_t>(PellarAuthServer::kReadTimeout.count()), 0};
  ::setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void PellarAuthRequestHandler::handle() {
  if (!parse_request()) return;
  if (method_ != "GET" && method_ != "POST") {
    send_error(501, "Unsupported method");
    return;
  }
  if (!host_is_ours()) {
    send_error(403, "Forbidden host or origin");
    return;
  }
  if (method_ == "GET") {
    do_GET();
  } else {
    do_POST();
  }
}

bool PellarAuthRequestHandler::wait_readable() {
  long long left = deadline_ms_ - now_ms();
  if (left <= 0) return false;
  pollfd waiting{connection_, POLLIN, 0};
  int ready = ::poll(&waiting, 1, static_cast<int>(left));
  return ready > 0;
}

bool PellarAuthRequestHandler::receive() {
  if (closed_) return false;
  char chunk[4096];
  ssize_t n = ::recv(connection_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  (head_done_ ? body_ : buffer_).append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool PellarAuthRequestHandler::ready() {
  if (closed_ || now_ms() >= deadline_ms_) return true;
  if (!take_head()) return buffer_.size() > kMaxHeaderBytes;
  if (!head_ok_ || method_ != "POST" || path_ != "/auth") return true;
  // A post is whole with its body, unless its length is one that is refused unread.
  std::optional<long> length = parse_length(header("content-length"));
  return !length || *length <= 0 || *length > PellarAuthServer::kMaxBody ||
         body_.size() >= static_cast<std::size_t>(*length);
}

bool PellarAuthRequestHandler::take_head() {
  if (head_done_) return true;
  std::size_t end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  head_done_ = true;
  head_ok_ = split_head(end);
  return true;
}

bool PellarAuthRequestHandler::split_head(std::size_t end) {
  std::istringstream lines(buffer_.substr(0, end));
  std::string request_line;
  std::getline(lines, request_line);
  std::istringstream parts(trim(request_line));
  std::string version;
  if (!(parts >> method_ >> path_ >> version) || version.rfind("HTTP/", 0) != 0) return false;
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(trim(line.substr(0, colon)));
    if (!headers_.count(name)) headers_[name] = trim(line.substr(colon + 1));
  }
  body_ = buffer_.substr(end + 4);
  return true;
}

bool PellarAuthRequestHandler::parse_request() {
  while (!take_head()) {
    if (buffer_.size() > kMaxHeaderBytes || !wait_readable() || !receive()) return false;
  }
  if (!head_ok_) {
    send_error(400, "Bad request syntax");
    return false;
  }
  return true;
}

bool PellarAuthRequestHandler::read_body(std::size_t length) {
  // A stream that ends first leaves what came as the body.
  while (body_.size() < length && !closed_) {
    if (!wait_readable()) return false;
    receive();
  }
  if (body_.size() > length) body_.resize(length);
  return true;
}

std::string PellarAuthRequestHandler::header(const std::string& lower_name) const {
  auto found = headers_.find(lower_name);
  return found == headers_.end() ? std::string() : found->second;
}

bool PellarAuthRequestHandler::host_is_ours() const {
  // The loopback address and the name "localhost" reach this server alike, so a browser
  // opened on either is this server's page; any other name is a page rebound to it.
  std::string port = ":" + std::to_string(server_.port());
  std::vector<std::string> own{server_.address() + port};
  if (server_.address() == "127.0.0.1") own.push_back("localhost" + port);
  auto is_own = [&own](const std::string& text) { return std::find(own.begin(), own.end(), text) != own.end(); };
  if (!is_own(lower(header("host")))) return false;
  auto origin = headers_.find("origin");
  if (origin == headers_.end()) return true;
  std::string named = lower(origin->second);
  constexpr std::string_view kScheme = "http://";
  return named.starts_with(kScheme) && is_own(named.substr(kScheme.size()));
}

void PellarAuthRequestHandler::do_GET() {
  if (path_ != "/") {
    send_error(404, standard_reason(404));
    return;
  }
  std::ifstream file(server_.page(), std::ios::binary);
  if (!file) return;  // no page: the connection closes without an answer
  std::ostringstream page;
  page << file.rdbuf();
  std::string bytes = page.str();
  send_raw(status_line(200, "OK") + "Content-Type: text/html; charset=utf-8\r\nContent-length: " +
           std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
}

void PellarAuthRequestHandler::do_POST() {
  if (path_ != "/auth") {
    send_error(404, standard_reason(404));
    return;
  }
  std::optional<long> length = parse_length(header("content-length"));
  if (!length) return;  // not a number: closed without an answer
  if (*length <= 0) {
    send_error(400, "Empty Payload");
    return;
  }
  if (*length > PellarAuthServer::kMaxBody) {
    send_error(413, "Payload Too Large");
    return;
  }
  if (!read_body(static_cast<std::size_t>(*length))) {
    send_error(408, "Request Timeout");
    return;
  }
  LoginBody posted = parse_login_body(body_, server_.nonce());
  switch (posted.status) {
    case LoginBody::Status::kNotJson:
      send_error(400, "Invalid JSON");
      return;
    case LoginBody::Status::kWrongNonce:
      send_error(403, "Unknown login");
      return;
    case LoginBody::Status::kInvalid:
      send_error(400, "Invalid data: " + posted.problem);
      return;
    case LoginBody::Status::kAccepted:
      break;
  }
  send_raw(status_line(200, "OK") + "\r\nAuthenticated.");
  server_.shutdown_after_auth(std::move(*posted.data));
}

void PellarAuthRequestHandler::send_error(int code, const std::string& message) {
  std::string reason = clean_reason(message);
  std::string body =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error response</title></head>\n"
      "<body>\n<h1>Error response</h1>\n<p>Error code: " +
      std::to_string(code) + "</p>\n<p>Message: " + html_escape(reason) + ".</p>\n</body>\n</html>\n";
  send_raw(status_line(code, reason) +
           "Connection: close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
}

void PellarAuthRequestHandler::send_raw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace pellar::authenticate
