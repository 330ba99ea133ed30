#pragma once

#include <map>
#include <string>

namespace pellar::authenticate {

class PellarAuthServer;

// The handler of one connection of the login server: reads one HTTP request within the
// read time-out, answers it in HTTP/1.0 and leaves the connection to be closed. GET "/"
// gives the login page, POST "/auth" takes the login record; any other method is 501.
// Nothing taken from the request reaches a status line without being cleaned.
class PellarAuthRequestHandler {
 public:
  PellarAuthRequestHandler(PellarAuthServer& server, int connection) : server_(server), connection_(connection) {}

  /// Serves the connection's one request; a broken request is closed without an answer.
  void handle();

 private:
  bool read_request();
  bool read_body(std::size_t length);
  bool wait_readable();
  bool host_is_ours() const;
  void do_GET();
  void do_POST();
  void send_error(int code, const std::string& message);
  void send_raw(const std::string& bytes);
  std::string header(const std::string& lower_name) const;

  PellarAuthServer& server_;
  int connection_;
  long long deadline_ms_ = 0;
  std::string buffer_;
  std::string method_;
  std::string path_;
  std::map<std::string, std::string> headers_;
  std::string body_;
};

/// A reason phrase made safe for a status line: control characters become blanks and
/// the text is cut to a bounded length.
std::string clean_reason(const std::string& text);

}  // namespace pellar::authenticate
