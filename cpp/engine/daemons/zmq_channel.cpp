#include "engine/daemons/zmq_channel.hpp"

#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/errors.hpp"

namespace pellar::engine::daemons {
namespace {

using common::ZmqError;

// Closing waits this long for queued replies, so that a gone extension cannot hold the
// process forever.
constexpr int kLingerMs = 2000;
// How long a dropped connection may wait for ZeroMQ's own retry before the drop counts as
// a refused message (after which ZeroMQ does not connect again by itself).
constexpr int kRetryWaitMs = 250;
// How long a refusal waits for the new connection, so that the request after it is heard.
constexpr int kRejoinWaitMs = 2000;

[[noreturn]] void throw_last_error() {
  int error = zmq_errno();
  throw ZmqError(error, zmq_strerror(error));
}

void check(int rc) {
  if (rc != 0) throw_last_error();
}

void* open_socket(ZmqContext& context, int type) {
  void* socket = zmq_socket(context.handle(), type);
  if (socket == nullptr) throw_last_error();
  return socket;
}

void close_socket(void*& socket) {
  if (socket == nullptr) return;
  int linger = kLingerMs;
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_close(socket);
  socket = nullptr;
}

// Polls one socket for input; EINTR counts as "nothing yet" so that callers can look at
// signals and come back.
bool poll_in(void* socket, int timeout_ms) {
  zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
  int rc = zmq_poll(&item, 1, timeout_ms);
  if (rc < 0) {
    if (zmq_errno() == EINTR) return false;
    throw_last_error();
  }
  return (item.revents & ZMQ_POLLIN) != 0;
}

std::optional<std::string> receive_message(void* socket, std::size_t max_bytes) {
  std::string payload;
  bool over = false;
  while (true) {
    zmq_msg_t part;
    zmq_msg_init(&part);
    int rc;
    do {
      rc = zmq_msg_recv(&part, socket, 0);
    } while (rc < 0 && zmq_errno() == EINTR);
    if (rc < 0) {
      zmq_msg_close(&part);
      throw_last_error();
    }
    const std::size_t size = zmq_msg_size(&part);
    if (!over && size > max_bytes - payload.size()) {
      over = true;
      std::string().swap(payload);
    }
    if (!over) payload.append(static_cast<const char*>(zmq_msg_data(&part)), size);
    bool more = zmq_msg_more(&part) != 0;
    zmq_msg_close(&part);
    if (!more) return over ? std::nullopt : std::optional<std::string>(std::move(payload));
  }
}

std::string receive_message(void* socket) { return *receive_message(socket, std::string().max_size()); }

}  // namespace

ZmqContext::ZmqContext() : context_(zmq_ctx_new()) {
  if (context_ == nullptr) throw_last_error();
}

ZmqContext::~ZmqContext() { close(); }

void* ZmqContext::handle() {
  if (context_ == nullptr) throw ZmqError(ETERM, "The ZeroMQ context is closed.");
  return context_;
}

void ZmqContext::close() {
  if (context_ == nullptr) return;
  while (zmq_ctx_term(context_) != 0 && zmq_errno() == EINTR) {
  }
  context_ = nullptr;
}

PublishSocket::PublishSocket(ZmqContext& context, const std::string& endpoint)
    : socket_(open_socket(context, ZMQ_XPUB)) {
  if (zmq_bind(socket_, endpoint.c_str()) != 0) {
    int error = zmq_errno();
    close();
    throw ZmqError(error, zmq_strerror(error));
  }
}

PublishSocket::~PublishSocket() { close(); }

void PublishSocket::send(std::string_view payload) {
  int rc;
  do {
    rc = zmq_send(socket_, payload.data(), payload.size(), 0);
  } while (rc < 0 && zmq_errno() == EINTR);
  if (rc < 0) throw_last_error();
}

bool PublishSocket::receive_one(int timeout_ms) {
  if (!poll_in(socket_, timeout_ms)) return false;
  receive_message(socket_);
  return true;
}

void PublishSocket::close() { close_socket(socket_); }

RequestSocket::RequestSocket(ZmqContext& context, const std::string& endpoint, std::int64_t max_message_bytes)
    : socket_(open_socket(context, ZMQ_SUB)), endpoint_(endpoint), max_message_bytes_(max_message_bytes) {
  try {
    if (max_message_bytes_ >= 0) {
      check(zmq_setsockopt(socket_, ZMQ_MAXMSGSIZE, &max_message_bytes_, sizeof(max_message_bytes_)));
      std::string monitor_endpoint =
          "inproc://pellar-request-monitor-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
      check(zmq_socket_monitor(socket_, monitor_endpoint.c_str(),
                               ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_HANDSHAKE_SUCCEEDED));
      monitor_ = open_socket(context, ZMQ_PAIR);
      check(zmq_connect(monitor_, monitor_endpoint.c_str()));
    }
    check(zmq_connect(socket_, endpoint.c_str()));
    check(zmq_setsockopt(socket_, ZMQ_SUBSCRIBE, "", 0));
  } catch (...) {
    close();
    throw;
  }
}

RequestSocket::~RequestSocket() { close(); }

namespace {

// The event number of one monitor event (its first frame), or -1 when none is waiting.
int next_monitor_event(void* monitor, int timeout_ms) {
  if (!poll_in(monitor, timeout_ms)) return -1;
  std::string frames = receive_message(monitor);
  std::uint16_t event = 0;
  if (frames.size() >= sizeof(event)) std::memcpy(&event, frames.data(), sizeof(event));
  return event;
}

}  // namespace

void RequestSocket::read_monitor_events() {
  if (monitor_ == nullptr) return;
  int event;
  while ((event = next_monitor_event(monitor_, 0)) != -1) {
    if (event != ZMQ_EVENT_DISCONNECTED) continue;
    // An ordinary drop (the peer went away) is retried by ZeroMQ at once; a message over
    // the size limit ends the connection for good.
    int after = next_monitor_event(monitor_, kRetryWaitMs);
    if (after == ZMQ_EVENT_CONNECT_RETRIED) continue;
    zmq_disconnect(socket_, endpoint_.c_str());
    check(zmq_connect(socket_, endpoint_.c_str()));
    ++refusals_;
    for (int waited = 0; waited < kRejoinWaitMs; waited += kRetryWaitMs) {
      if (next_monitor_event(monitor_, kRetryWaitMs) == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) break;
    }
  }
}

bool RequestSocket::poll(int timeout_ms) {
  read_monitor_events();
  if (refusals_ > 0) return true;
  if (monitor_ == nullptr) return poll_in(socket_, timeout_ms);
  zmq_pollitem_t items[] = {{socket_, 0, ZMQ_POLLIN, 0}, {monitor_, 0, ZMQ_POLLIN, 0}};
  int rc = zmq_poll(items, 2, timeout_ms);
  if (rc < 0) {
    if (zmq_errno() == EINTR) return false;
    throw_last_error();
  }
  if ((items[1].revents & ZMQ_POLLIN) != 0) read_monitor_events();
  return refusals_ > 0 || (items[0].revents & ZMQ_POLLIN) != 0;
}

bool RequestSocket::take_refusal() {
  if (refusals_ == 0) return false;
  --refusals_;
  return true;
}

std::string RequestSocket::receive() { return receive_message(socket_); }

std::optional<std::string> RequestSocket::receive_within(std::size_t max_bytes) {
  return receive_message(socket_, max_bytes);
}

void RequestSocket::close() {
  if (monitor_ != nullptr && socket_ != nullptr) zmq_socket_monitor(socket_, nullptr, 0);
  close_socket(monitor_);
  close_socket(socket_);
}

std::string loopback_endpoint(long port) { return "tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace pellar::engine::daemons
