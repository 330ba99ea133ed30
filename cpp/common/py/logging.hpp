#pragma once

#include <string>
#include <string_view>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// A handle on a Python `logging` logger. It keeps only the name, so that instances can be
// static without holding Python objects past interpreter shutdown; records below the
// logger's effective level cost one call and no formatting.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  nb::object object() const;

  void debug(std::string_view message) const { log(10, message); }
  void info(std::string_view message) const { log(20, message); }
  void warning(std::string_view message) const { log(30, message); }
  void error(std::string_view message) const { log(40, message); }
  bool enabled_for(int level) const;

 private:
  void log(int level, std::string_view message) const;
  std::string name_;
};

/// `logger.isEnabledFor(level)` for a `logging.Logger` (or the root logger), read from the
/// logger's own fields without entering Python code (its cache, `disabled`, the manager's
/// `disable`, the levels up its parents); any other logger is asked.
bool logger_enabled_for(nb::handle logger, int level);

/// The engine's process-wide log set-up: INFO to standard error as
/// "LEVEL:logger:message", unless the host has configured logging already.
void configure_engine_logging();

}  // namespace pellar::common::py
