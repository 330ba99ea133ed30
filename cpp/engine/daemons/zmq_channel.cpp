#include "engine/daemons/zmq_channel.hpp"

#include <zmq.h>

#include <cerrno>

#include "common/errors.hpp"

namespace pellar::engine::daemons {
namespace {

using common::ZmqError;

// Closing waits this long for queued replies, so that a gone extension cannot hold the
// process forever.
constexpr int kLingerMs = 2000;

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

std::string receive_message(void* socket) {
  std::string payload;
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
    payload.append(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
    bool more = zmq_msg_more(&part) != 0;
    zmq_msg_close(&part);
    if (!more) return payload;
  }
}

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

RequestSocket::RequestSocket(ZmqContext& context, const std::string& endpoint)
    : socket_(open_socket(context, ZMQ_SUB)) {
  try {
    check(zmq_connect(socket_, endpoint.c_str()));
    check(zmq_setsockopt(socket_, ZMQ_SUBSCRIBE, "", 0));
  } catch (...) {
    close();
    throw;
  }
}

RequestSocket::~RequestSocket() { close(); }

bool RequestSocket::poll(int timeout_ms) { return poll_in(socket_, timeout_ms); }

std::string RequestSocket::receive() { return receive_message(socket_); }

void RequestSocket::close() { close_socket(socket_); }

std::string loopback_endpoint(long port) { return "tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace pellar::engine::daemons
