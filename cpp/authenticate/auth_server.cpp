#include "authenticate/auth_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "authenticate/auth_request_handler.hpp"

namespace pellar::authenticate {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kMaxDrained = 1 << 20;

// Closes an accepted connection on every way out of its request. The close lingers: the
// answer is sent on with the end of the stream, and what the client still sends (a body the
// server refused unread) is read and dropped for a short while, since closing a socket with
// unread input resets the connection and the client would lose the answer in flight.
struct Connection {
  int fd;
  ~Connection() {
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLinger;
    std::size_t drained = 0;
    char chunk[4096];
    while (drained < kMaxDrained) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
};

}  // namespace

PellarAuthServer::PellarAuthServer(std::string address, int port, std::filesystem::path page, std::string nonce)
    : address_(std::move(address)), port_(port), page_(std::move(page)), nonce_(std::move(nonce)) {}

PellarAuthServer::~PellarAuthServer() { close_socket(); }

void PellarAuthServer::close_socket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void PellarAuthServer::bind_and_listen() {
  try {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) fail("socket");
    int on = 1;
    if (::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("setsockopt");
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port_));
    if (::inet_pton(AF_INET, address_.c_str(), &where.sin_addr) != 1) {
      errno = EINVAL;
      fail("inet_pton");
    }
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) fail("bind");
    if (::listen(socket_, 5) != 0) fail("listen");
  } catch (...) {
    close_socket();
    set_binding(Binding::kFailed);
    throw;
  }
  set_binding(Binding::kBound);
}

void PellarAuthServer::serve_forever() {
  while (running_) handle_request();
  close_socket();
}

void PellarAuthServer::handle_request() {
  pollfd waiting{socket_, POLLIN, 0};
  int ready = ::poll(&waiting, 1, static_cast<int>(kAcceptTimeout.count()));
  if (ready <= 0) return;
  int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  Connection connection{fd};
  try {
    PellarAuthRequestHandler(*this, fd).handle();
  } catch (const std::exception&) {
    // One broken request ends its connection only; the server goes on serving.
  }
}

void PellarAuthServer::shutdown_after_auth(AuthData data) {
  {
    std::lock_guard lock(mutex_);
    auth_data_ = std::move(data);
  }
  running_ = false;
}

std::optional<AuthData> PellarAuthServer::auth_data() const {
  std::lock_guard lock(mutex_);
  return auth_data_;
}

PellarAuthServer::Binding PellarAuthServer::wait_until_bound(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  bound_.wait_for(lock, timeout, [&] { return binding_ != Binding::kPending; });
  return binding_;
}

void PellarAuthServer::set_binding(Binding binding) {
  std::lock_guard lock(mutex_);
  binding_ = binding;
  bound_.notify_all();
}

}  // namespace pellar::authenticate
