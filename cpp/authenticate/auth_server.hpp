#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "authenticate/auth_data.hpp"

namespace pellar::authenticate {

// "TCP Server with auth state tracking built-in": the loopback HTTP/1.0 server of one
// login. It serves the login page at "/" and takes the page's POST of the login record
// at "/auth", one request per connection, and stops after the first accepted record. One
// thread serves every open connection: each request is answered once it has all arrived,
// so a connection that sends nothing (a browser's preconnect) holds none of the others and
// is closed unanswered at the end of its own read time-out. A post must carry this login's one-time nonce, and every
// request must name this server in its Host header (and Origin, when sent), so that no
// other page or program can plant a login.
class PellarAuthServer {
 public:
  static constexpr std::chrono::milliseconds kAcceptTimeout{1000};
  static constexpr std::chrono::seconds kReadTimeout{5};
  static constexpr long kMaxBody = 10000;
  /// Connections whose request is still arriving; more wait in the listen queue.
  static constexpr std::size_t kMaxOpen = 64;

  enum class Binding { kPending, kBound, kFailed };

  /// A server for (`address`, `port`) serving the page file `page`; nothing is bound yet.
  PellarAuthServer(std::string address, int port, std::filesystem::path page, std::string nonce);
  ~PellarAuthServer();
  PellarAuthServer(const PellarAuthServer&) = delete;
  PellarAuthServer& operator=(const PellarAuthServer&) = delete;

  /// Binds with address reuse and listens; `std::system_error` when that fails.
  void bind_and_listen();
  /// Serves until a login is accepted or `stop` is called, then closes the socket.
  void serve_forever();
  /// One turn of the loop: waits up to the accept time-out for input on any connection,
  /// answers each request that has all arrived (or timed out) and takes new connections.
  void serve_once();

  /// "Signal that auth is complete and server should stop after current request"
  void shutdown_after_auth(AuthData data);
  /// Ends the serving loop after the request in progress, storing nothing; a loop waiting
  /// for input is woken at once. Safe from any thread.
  void stop();
  bool is_running() const { return running_; }
  std::optional<AuthData> auth_data() const;

  /// Waits until the socket is bound (or binding failed), at most `timeout`.
  Binding wait_until_bound(std::chrono::milliseconds timeout) const;
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  const std::string& nonce() const { return nonce_; }
  const std::filesystem::path& page() const { return page_; }

 private:
  struct Open;
  struct Closing;

  void set_binding(Binding binding);
  void close_socket();
  void answer_ready();
  void drain_closing(const std::vector<bool>& readable);
  void close_connections();

  std::string address_;
  int port_;
  std::filesystem::path page_;
  std::string nonce_;
  std::atomic<bool> running_{true};
  int socket_ = -1;
  // A pipe whose read end the loop waits on beside the connections, written by `stop`
  // (both -1 when it could not be made: the loop then notices a stop at its next turn).
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::vector<std::unique_ptr<Open>> open_;
  std::vector<Closing> closing_;

  mutable std::mutex mutex_;
  mutable std::condition_variable bound_;
  Binding binding_ = Binding::kPending;
  std::optional<AuthData> auth_data_;
};

}  // namespace pellar::authenticate
