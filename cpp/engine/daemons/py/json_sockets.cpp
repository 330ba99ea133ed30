/*
 * Carries JSON over the daemon's publish and request sockets and lets Python signals interrupt
 * long waits. A request reaches its reader either straight from the socket or through the held_
 * queue, which hold_arrival fills from another thread; both poll and receive_payload look at that
 * queue first, which keeps requests in arrival order. A mutex guards the queue but not the socket,
 * so hold_arrival may run only while the loop's thread reads nothing.
 */
#include "engine/daemons/py/json_sockets.hpp"
#include "common/py/import_cache.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/json_ready.hpp"
#include "engine/daemons/request_limits.hpp"

namespace pellar::engine::daemons::py {
namespace {

// Waits in short slices so that Ctrl-C (checked between slices, with the GIL held)
// still interrupts a daemon that waits with the GIL released.
constexpr int kSliceMs = 100;

// A negative timeout waits without end; otherwise the last slice is cut to what remains. For 250
// ms the slices are 100, 100 and 50, then the answer is false. With 0 the loop body never runs.
template <typename Ready>
bool wait_interruptibly(int timeout_ms, Ready ready) {
  int waited = 0;
  while (timeout_ms < 0 || waited < timeout_ms) {
    int slice = timeout_ms < 0 ? kSliceMs : std::min(kSliceMs, timeout_ms - waited);
    bool got;
    {
      nb::gil_scoped_release release;
      got = ready(slice);
    }
    if (got) return true;
    // The inner scope has ended by now, so the GIL is held again, as this call requires. A signal
    // handler that raises ends the wait with its exception.
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
    waited += slice;
  }
  return false;
}

void check_flags(int flags) {
  if (flags != 0) throw common::NotSupported("Socket flags are not supported by the daemon's sockets.");
}

nb::handle json_module() { return common::py::cached_module("json"); }

}  // namespace

// Not virtual: the socket class hides this method with its own, so only a call through the base
// type lands here.
void SendJsonProtocol::send_json(nb::handle, int, nb::kwargs) {
  throw common::NotSupported("send_json is not implemented by this object.");
}

nb::object ReceiveJsonProtocol::recv_json(int, nb::kwargs) {
  throw common::NotSupported("recv_json is not implemented by this object.");
}

PublishSocket& JsonPublishSocket::socket() {
  if (!socket_) throw common::ZmqError(0, "The publish socket is closed.");
  return *socket_;
}

void JsonPublishSocket::send_json(nb::handle obj, int flags, nb::kwargs kwargs) {
  check_flags(flags);
  // Encoding first: a value with no JSON form fails here and nothing is sent. The text is
  // written natively unless the caller asks for the json module's options.
  nb::object ready = common::py::json_ready(obj);
  if (nb::len(kwargs) == 0) {
    socket().send(common::py::json_dumps(ready));
    return;
  }
  nb::str text = nb::borrow<nb::str>(json_module().attr("dumps")(ready, **kwargs));
  Py_ssize_t size = 0;
  // The pointer belongs to text and is valid only while text lives. It is null when the string has
  // no UTF-8 form, such as a lone surrogate left in by ensure_ascii=False.
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw nb::python_error();
  socket().send(std::string_view(data, static_cast<std::size_t>(size)));
}

void JsonPublishSocket::wait_for_subscriber() {
  PublishSocket& publish = socket();
  // With no deadline the wait ends only in true or an exception, so its result is not needed.
  wait_interruptibly(-1, [&](int slice) { return publish.receive_one(slice); });
}

void JsonPublishSocket::close() {
  // Dropping the pointer makes a later socket() call throw, while a second close does nothing.
  if (socket_) socket_->close();
  socket_.reset();
}

RequestSocket& JsonRequestSocket::socket() {
  if (!socket_) throw common::ZmqError(0, "The request socket is closed.");
  return *socket_;
}

nb::object JsonRequestSocket::recv_json(int flags, nb::kwargs kwargs) {
  check_flags(flags);
  std::string payload = receive_payload();
  if (nb::len(kwargs) != 0) return json_module().attr("loads")(nb::bytes(payload.data(), payload.size()), **kwargs);
  return parse_request(payload);
}

std::string JsonRequestSocket::receive_payload() {
  {
    // The lock covers only the queue and is released before the blocking receive below, so
    // hold_arrival is never kept waiting for network input.
    std::lock_guard<std::mutex> lock(held_lock_);
    if (!held_.empty()) {
      std::optional<std::string> payload = std::move(held_.front());
      held_.pop_front();
      if (!payload) throw nb::value_error(oversize_text().c_str());
      return std::move(*payload);
    }
  }
  RequestSocket& request = socket();
  // A message over the size limit never reached the process: only its refusal is left.
  if (request.take_refusal()) throw nb::value_error(oversize_text().c_str());
  std::optional<std::string> payload;
  {
    nb::gil_scoped_release release;
    payload = request.receive_within(kMaxRequestBytes);
  }
  // Read to its end: the next request starts where it ended.
  if (!payload) throw nb::value_error(oversize_text().c_str());
  return std::move(*payload);
}

nb::object parse_request(std::string_view payload) {
  // The limits are checked on the raw bytes first, so a refused request is never parsed.
  if (std::optional<std::string> refused = request_limit_error(payload)) throw nb::value_error(refused->c_str());
  return common::py::json_loads(payload, kMaxRequestDepth);
}

bool JsonRequestSocket::poll(int timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(held_lock_);
    if (!held_.empty()) return true;
  }
  RequestSocket& request = socket();
  return wait_interruptibly(timeout_ms, [&](int slice) { return request.poll(slice); });
}

bool JsonRequestSocket::hold_arrival(int timeout_ms, const std::function<bool(std::string_view)>& is_stop) {
  RequestSocket& request = socket();
  if (!request.poll(timeout_ms)) return false;
  std::optional<std::string> payload;
  if (!request.take_refusal()) payload = request.receive_within(kMaxRequestBytes);
  // This must come before the move below, which empties payload. A refused message has no payload
  // and never counts as a stop.
  const bool stop = payload && is_stop(*payload);
  std::lock_guard<std::mutex> lock(held_lock_);
  held_.push_back(std::move(payload));
  return stop;
}

void JsonRequestSocket::close() {
  if (socket_) socket_->close();
  socket_.reset();
}

bool poll_subscriber(nb::handle subscriber, int timeout_ms) {
  JsonRequestSocket* native = nullptr;
  // None can convert to a null pointer, hence the second test.
  if (nb::try_cast<JsonRequestSocket*>(subscriber, native) && native != nullptr) {
    return native->poll(timeout_ms);
  }
  // Any non-zero event mask counts as input.
  return nb::cast<long>(subscriber.attr("poll")(timeout_ms)) != 0;
}

}  // namespace pellar::engine::daemons::py
