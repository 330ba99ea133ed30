#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::daemons {

// The daemon's two ZeroMQ sockets on the loopback interface: an XPUB socket that it binds
// and publishes replies on, and a SUB socket connected to the extension's sender.
// Every failure of the library surfaces as common::ZmqError.

/// Owns one ZeroMQ context; sockets made from it must be closed before it ends.
class ZmqContext {
 public:
  ZmqContext();
  ~ZmqContext();
  ZmqContext(const ZmqContext&) = delete;
  ZmqContext& operator=(const ZmqContext&) = delete;

  void* handle();
  /// Ends the context; waits for sockets' queued messages up to their linger time.
  void close();

 private:
  void* context_;
};

/// The publish side: XPUB, bound to `endpoint`.
class PublishSocket {
 public:
  PublishSocket(ZmqContext& context, const std::string& endpoint);
  ~PublishSocket();
  PublishSocket(const PublishSocket&) = delete;
  PublishSocket& operator=(const PublishSocket&) = delete;

  /// Sends one message.
  void send(std::string_view payload);
  /// Waits up to `timeout_ms` for one incoming message (a subscription) and drops it.
  bool receive_one(int timeout_ms);
  void close();

 private:
  void* socket_;
};

/// The request side: SUB, connected to `endpoint` and subscribed to everything. A message
/// larger than `max_message_bytes` is refused by ZeroMQ from its length, before its body is
/// read; ZeroMQ then drops the connection, which this socket makes anew and counts as one
/// refused request.
class RequestSocket {
 public:
  RequestSocket(ZmqContext& context, const std::string& endpoint, std::int64_t max_message_bytes = -1);
  ~RequestSocket();
  RequestSocket(const RequestSocket&) = delete;
  RequestSocket& operator=(const RequestSocket&) = delete;

  /// True when a message or a refusal is waiting, after up to `timeout_ms` of waiting.
  bool poll(int timeout_ms);
  /// True (once for each) when a message was refused for its size since the last call.
  bool take_refusal();
  /// Receives one whole message (all its frames joined), blocking until it arrives.
  std::string receive();
  /// Receives one whole message as `receive` does; nothing when its frames hold more than
  /// `max_bytes`, which are read to the end and dropped.
  std::optional<std::string> receive_within(std::size_t max_bytes);
  void close();

 private:
  // Reads the monitor's events; a connection dropped without ZeroMQ retrying it was
  // dropped for a refused message.
  void read_monitor_events();

  void* socket_;
  void* monitor_ = nullptr;
  std::string endpoint_;
  std::int64_t max_message_bytes_;
  int refusals_ = 0;
};

/// "tcp://127.0.0.1:" followed by the port.
std::string loopback_endpoint(long port);

}  // namespace pellar::engine::daemons
