#include "authenticate/auth_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

#include "authenticate/auth_request_handler.hpp"

namespace pellar::authenticate {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr long long kLingerMs = 1000;
constexpr std::size_t kMaxDrained = 1 << 20;

}  // namespace

// A connection whose request is still arriving.
struct PellarAuthServer::Open {
  Open(PellarAuthServer& server, int connection) : fd(connection), handler(server, connection) {}
  int fd;
  PellarAuthRequestHandler handler;
};

// An answered connection on its way to closing. The close lingers: the answer is sent on with
// the end of the stream, and what the client still sends (a body the server refused unread) is
// read and dropped for a short while, since closing a socket with unread input resets the
// connection and the client would lose the answer in flight.
struct PellarAuthServer::Closing {
  int fd;
  long long until_ms;
  std::size_t drained = 0;
};

namespace {}  // namespace

PellarAuthServer::PellarAuthServer(std::string address, int port, std::filesystem::path page, std::string nonce)
    : address_(std::move(address)), port_(port), page_(std::move(page)), nonce_(std::move(nonce)) {
  int ends[2];
  if (::pipe(ends) != 0) return;
  for (int end : ends) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  wake_read_ = ends[0];
  wake_write_ = ends[1];
}

PellarAuthServer::~PellarAuthServer() {
  close_connections();
  close_socket();
  for (int end : {wake_read_, wake_write_}) {
    if (end >= 0) ::close(end);
  }
}

void PellarAuthServer::stop() {
  running_ = false;
  if (wake_write_ >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t written = ::write(wake_write_, &byte, 1);
  }
}

void PellarAuthServer::close_connections() {
  for (const auto& open : open_) ::close(open->fd);
  open_.clear();
  for (const Closing& closing : closing_) ::close(closing.fd);
  closing_.clear();
}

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
  while (running_) serve_once();
  // Requests still arriving are never answered; answers already sent finish their linger.
  for (const auto& open : open_) ::close(open->fd);
  open_.clear();
  while (!closing_.empty()) serve_once();
  close_socket();
}

void PellarAuthServer::serve_once() {
  std::vector<pollfd> waiting;
  const bool accepting = running_ && open_.size() < kMaxOpen;
  waiting.push_back({socket_, static_cast<short>(accepting ? POLLIN : 0), 0});
  long long wait_ms = kAcceptTimeout.count();
  const long long now = now_ms();
  for (const auto& open : open_) {
    waiting.push_back({open->fd, POLLIN, 0});
    wait_ms = std::min(wait_ms, open->handler.deadline_ms() - now);
  }
  for (const Closing& closing : closing_) {
    waiting.push_back({closing.fd, POLLIN, 0});
    wait_ms = std::min(wait_ms, closing.until_ms - now);
  }
  // Last, so that the connections' entries keep their places.
  if (wake_read_ >= 0) waiting.push_back({wake_read_, POLLIN, 0});
  if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max(wait_ms, 0LL))) < 0) {
    for (pollfd& entry : waiting) entry.revents = 0;  // interrupted: look again next turn
  }
  if (wake_read_ >= 0 && waiting.back().revents != 0) {
    char drained[64];
    while (::read(wake_read_, drained, sizeof drained) > 0) {
    }
  }
  std::size_t at = 1;
  for (const auto& open : open_) {
    if (waiting[at++].revents != 0) open->handler.receive();
  }
  std::vector<bool> readable;
  for (std::size_t i = 0; i < closing_.size(); ++i) readable.push_back(waiting[at++].revents != 0);
  drain_closing(readable);
  answer_ready();
  if (accepting && running_ && (waiting[0].revents & POLLIN) != 0) {
    int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) open_.push_back(std::make_unique<Open>(*this, fd));
  }
}

// Answers, in the order they came, the requests that can be answered without waiting.
void PellarAuthServer::answer_ready() {
  for (auto it = open_.begin(); it != open_.end() && running_;) {
    if (!(*it)->handler.ready()) {
      ++it;
      continue;
    }
    try {
      (*it)->handler.handle();
    } catch (const std::exception&) {
      // One broken request ends its connection only; the server goes on serving.
    }
    ::shutdown((*it)->fd, SHUT_WR);
    closing_.push_back({(*it)->fd, now_ms() + kLingerMs});
    it = open_.erase(it);
  }
}

void PellarAuthServer::drain_closing(const std::vector<bool>& readable) {
  std::vector<Closing> kept;
  const long long now = now_ms();
  for (std::size_t i = 0; i < closing_.size(); ++i) {
    Closing closing = closing_[i];
    bool done = now >= closing.until_ms || closing.drained >= kMaxDrained;
    if (!done && readable[i]) {
      char chunk[4096];
      ssize_t n = ::recv(closing.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        closing.drained += static_cast<std::size_t>(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        done = true;
      }
    }
    if (done) {
      ::close(closing.fd);
    } else {
      kept.push_back(closing);
    }
  }
  closing_ = std::move(kept);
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
