#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/py/nb.hpp"
#include "engine/daemons/zmq_channel.hpp"

namespace pellar::engine::daemons::py {

// How the daemon's handlers, context and loop see the two sockets: one operation each,
// so that nothing but start-up depends on the transport. Any object with a matching
// `send_json` / `recv_json` serves (tests pass their own).

/// "Protocol for objects that can send JSON-serializable dictionaries."
class SendJsonProtocol {
 public:
  /// "Send a dictionary as a JSON payload."
  void send_json(nb::handle obj, int flags, nb::kwargs kwargs);
};

/// "Protocol for objects that can receive JSON objects"
class ReceiveJsonProtocol {
 public:
  /// "Receive JSON"
  nb::object recv_json(int flags, nb::kwargs kwargs);
};

/// The XPUB socket as a SendJsonProtocol: one JSON text per message, as `json.dumps` writes it.
class JsonPublishSocket : public SendJsonProtocol {
 public:
  explicit JsonPublishSocket(std::unique_ptr<PublishSocket> socket) : socket_(std::move(socket)) {}

  void send_json(nb::handle obj, int flags, nb::kwargs kwargs);
  /// Blocks, with the GIL released and interrupts honoured, until one message arrives.
  void wait_for_subscriber();
  void close();

 private:
  PublishSocket& socket();
  std::unique_ptr<PublishSocket> socket_;
};

/// The SUB socket as a ReceiveJsonProtocol: one JSON value per message, as `json.loads` reads it.
class JsonRequestSocket : public ReceiveJsonProtocol {
 public:
  explicit JsonRequestSocket(std::unique_ptr<RequestSocket> socket) : socket_(std::move(socket)) {}

  nb::object recv_json(int flags, nb::kwargs kwargs);
  /// The bytes of one message, received with the GIL released.
  std::string receive_payload();
  /// True when a request waits, after up to `timeout_ms` (GIL released, interrupts honoured).
  bool poll(int timeout_ms);
  void close();

  /// Called without the GIL, on another thread, while the loop's thread reads nothing:
  /// waits up to `timeout_ms` for one request and keeps it for `receive_payload`, in order
  /// (a refused one as its refusal). Answers whether `is_stop` holds for the kept request.
  bool hold_arrival(int timeout_ms, const std::function<bool(std::string_view)>& is_stop);

 private:
  RequestSocket& socket();
  std::unique_ptr<RequestSocket> socket_;
  std::mutex held_lock_;
  // Requests read ahead by `hold_arrival`; nothing for one refused for its size.
  std::deque<std::optional<std::string>> held_;
};

/// The value of one request's bytes, read natively: `ValueError` for a request past the
/// channel's bounds, the json module's errors for one that is not JSON.
nb::object parse_request(std::string_view payload);

/// Waits for input on `subscriber`: natively for the daemon's own socket, else through
/// its `poll(timeout_ms)` method (a pyzmq socket answers with an event mask).
bool poll_subscriber(nb::handle subscriber, int timeout_ms);

}  // namespace pellar::engine::daemons::py
