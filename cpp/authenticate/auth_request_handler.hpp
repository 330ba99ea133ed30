#pragma once

#include <map>
#include <string>

namespace pellar::authenticate {

class PellarAuthServer;

// The handler of one connection of the login server: gathers one HTTP request within the
// read time-out, answers it in HTTP/1.0 and leaves the connection to be closed. GET "/"
// gives the login page, POST "/auth" takes the login record; any other method is 501.
// Nothing taken from the request reaches a status line without being cleaned. The server
// feeds it with `receive` whenever its connection is readable and calls `handle` once it is
// `ready`, so that a client that sends slowly, or nothing at all, holds only its own request.
class PellarAuthRequestHandler {
 public:
  /// A handler of the connected socket `connection`; the read time-out starts now.
  PellarAuthRequestHandler(PellarAuthServer& server, int connection);

  /// Reads what the connection has now, without waiting; false once the stream has ended.
  bool receive();
  /// Whether `handle` can answer without waiting: the request is whole, the stream has
  /// ended, the head grew past its bound or the read time-out has passed.
  bool ready();
  /// When the read time-out ends, on the steady clock in milliseconds.
  long long deadline_ms() const { return deadline_ms_; }

  /// Serves the connection's one request; a broken request is closed without an answer.
  void handle();
  /// Reads the request line and headers; false (after a 400 where the line is malformed)
  /// when no whole request arrived.
  bool parse_request();
  /// "Return a valid response for / only"
  void do_GET();
  /// "Get authentication from the login page"
  void do_POST();

  PellarAuthServer& server() const { return server_; }
  const std::string& command() const { return method_; }
  const std::string& path() const { return path_; }

 private:
  bool take_head();
  bool split_head(std::size_t end);
  bool read_body(std::size_t length);
  bool wait_readable();
  bool host_is_ours() const;
  void send_error(int code, const std::string& message);
  void send_raw(const std::string& bytes);
  std::string header(const std::string& lower_name) const;

  PellarAuthServer& server_;
  int connection_;
  long long deadline_ms_ = 0;
  bool closed_ = false;
  bool head_done_ = false;
  bool head_ok_ = false;
  std::string buffer_;
  std::string method_;
  std::string path_;
  std::map<std::string, std::string> headers_;
  std::string body_;
};

/// The steady clock in milliseconds, the clock of `deadline_ms`.
long long now_ms();

/// A reason phrase made safe for a status line: control characters become blanks and
/// the text is cut to a bounded length.
std::string clean_reason(const std::string& text);

}  // namespace pellar::authenticate
