#include "engine/daemons/py/scan_stop.hpp"

#include <signal.h>

#include <string_view>
#include <system_error>

#include "common/parallel.hpp"
#include "common/py/import_cache.hpp"
#include "engine/daemons/py/json_sockets.hpp"
#include "engine/daemons/process_state.hpp"
#include "engine/daemons/py/message_loop.hpp"
#include "engine/daemons/stop_request.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

namespace pellar::engine::daemons::py {
namespace {

// How often the reader looks whether the scan has ended.
constexpr int kReadSliceMs = 50;

std::atomic<JsonRequestSocket*> watched_socket{nullptr};
std::atomic<int> delivered_stops{0};
// A stop request read while the scan is still prepared waits for the script to start.
std::atomic<bool> stop_pending{false};

// Whether the scanner's run frame, and so the script, is on the calling thread's stack.
bool script_on_stack() {
  PyFrameObject* frame = PyEval_GetFrame();
  nb::object held = nb::borrow(reinterpret_cast<PyObject*>(frame));
  while (frame != nullptr) {
    PyCodeObject* code = PyFrame_GetCode(frame);
    const bool run_frame =
        PyUnicode_CompareWithASCIIString(code->co_filename, implementations::scanner::py::ScannerKernel::kRunFile) == 0;
    Py_DECREF(code);
    if (run_frame) return true;
    frame = PyFrame_GetBack(frame);
    held = nb::steal(reinterpret_cast<PyObject*>(frame));
  }
  return false;
}

void on_stop_signal(nb::args) {
  // Before the script starts the stop is kept for it; one that comes as the script ends is
  // late. Either way the daemon's own work goes on.
  if (!script_on_stack()) return;
  if (!stop_pending.exchange(false)) return;
  ++delivered_stops;
  PyErr_SetString(PyExc_KeyboardInterrupt, kScanStoppedText);
  throw nb::python_error();
}

bool on_main_thread() {
  nb::object main = common::py::cached_module("threading").attr("main_thread")();
  return nb::cast<unsigned long>(main.attr("ident")) == PyThread_get_thread_ident();
}

}  // namespace

int scan_stop_signal() { return SIGRTMIN + 4; }

void watch_for_stop_requests(JsonRequestSocket* socket) {
  if (socket != nullptr) {
    nb::handle signal = common::py::cached_module("_signal");
    signal.attr("signal")(scan_stop_signal(), nb::cpp_function(&on_stop_signal, nb::name("stop_scan")));
  }
  watched_socket.store(socket);
}

void pass_on_pending_stop() {
  if (stop_pending.load()) pthread_kill(pthread_self(), scan_stop_signal());
}

bool take_delivered_stop() {
  int delivered = delivered_stops.load();
  while (delivered > 0 && !delivered_stops.compare_exchange_weak(delivered, delivered - 1)) {
  }
  return delivered > 0;
}

ScanStopWatcher::ScanStopWatcher() {
  JsonRequestSocket* socket = watched_socket.load();
  if (socket == nullptr || !on_main_thread()) return;
  std::optional<std::string> token = expected_token();
  const pthread_t main = pthread_self();
  stop_pending.store(false);
  try {
    // The reader takes no Ctrl-C: one delivered to it would leave the script's blocking call
    // on the main thread waiting.
    const common::SignalsKeptFromNewThreads kept;
    reader_ = std::thread([this, socket, token = std::move(token), main] {
      try {
        while (!stopping_.load()) {
          const bool stop = socket->hold_arrival(
              kReadSliceMs, [&](std::string_view payload) { return is_stop_request(payload, token); });
          if (stop) {
            stop_pending.store(true);
            pthread_kill(main, scan_stop_signal());
          } else if (SecondInterruptEndsProcess::take_restarted_interrupt()) {
            // A Ctrl-C that a library's restarting action let the script's blocking call
            // wait through: the stop signal, with no stop pending, only ends that call, and the
            // interpreter then raises the KeyboardInterrupt it has noted.
            pthread_kill(main, scan_stop_signal());
          }
        }
      } catch (...) {
        // The socket failed: the loop meets the failure when it reads next.
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had (the process's limits): the scan runs, and only Ctrl-C stops it.
  }
}

ScanStopWatcher::~ScanStopWatcher() {
  if (!reader_.joinable()) return;
  stopping_.store(true);
  {
    nb::gil_scoped_release release;
    reader_.join();
  }
  stop_pending.store(false);
}

}  // namespace pellar::engine::daemons::py
