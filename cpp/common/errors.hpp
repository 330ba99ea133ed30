#pragma once

#include <stdexcept>
#include <string>

namespace pellar::common {

// The native error family. Each kind maps to one Python exception type at the binding
// edge (see bindings/errors_bind.cpp); native code never sees Python.
enum class ErrorKind {
  kGeneric,                  // Exception
  kInvalidArgument,          // ValueError
  kNotFound,                 // KeyError
  kTypeMismatch,             // TypeError
  kIoError,                  // OSError
  kProtocolError,            // ValueError
  kNotSupported,             // NotImplementedError
  kZmqError,                 // pellar_navlet's ZMQError (an OSError)
  kExitProgram,              // the daemon's ExitProgram signal
  kDatabaseError,            // pellar_navlet's DatabaseError (engine database)
  kMigrationVersionError,    // pellar_navlet's MigrationVersionError (a ValueError)
  kHttpError,                // the dashboard client's HTTPError (an OSError carrying the answer)
  kInvalidToken,             // the session file's InvalidToken (not a Fernet token of the key)
  kValidationError,          // AuthData's ValidationError (a ValueError)
  kRecordValidationError,    // the engine records' ValidationError (a ValueError)
  kDatasetError,             // pellar_navlet's DatasetError (dataset builders' refusals)
  kUnexpectedModelBehavior,  // the LLM agent layer's UnexpectedModelBehavior
  kModelHttpError,           // the LLM agent layer's ModelHTTPError (a chat service refused a request)
  kDsaAgentNotFound,         // the code-fix request's DSAAgentNotFoundError (no code-fix agent)
  kDataValidationError,      // the data guardian's DataValidationError (a frame broke a threshold)
  kSparkDatasetError,        // the Spark dataset builders' DatasetError (their refusals)
  kCount,
};

/// Base of every error that native code throws on purpose.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::kGeneric)
      : std::runtime_error(message), kind_(kind) {}

  /// Which Python exception type this error becomes.
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

#define PELLAR_DEFINE_ERROR(Name, Kind)                                            \
  class Name : public Error {                                                      \
   public:                                                                         \
    explicit Name(const std::string& message) : Error(message, ErrorKind::Kind) {} \
  };

PELLAR_DEFINE_ERROR(InvalidArgument, kInvalidArgument)
PELLAR_DEFINE_ERROR(NotFound, kNotFound)
PELLAR_DEFINE_ERROR(TypeMismatch, kTypeMismatch)
PELLAR_DEFINE_ERROR(IoError, kIoError)
PELLAR_DEFINE_ERROR(ProtocolError, kProtocolError)
PELLAR_DEFINE_ERROR(NotSupported, kNotSupported)
PELLAR_DEFINE_ERROR(InvalidToken, kInvalidToken)
PELLAR_DEFINE_ERROR(ValidationError, kValidationError)
PELLAR_DEFINE_ERROR(DatasetError, kDatasetError)
PELLAR_DEFINE_ERROR(DataValidationError, kDataValidationError)
PELLAR_DEFINE_ERROR(SparkDatasetError, kSparkDatasetError)

#undef PELLAR_DEFINE_ERROR

/// A ZeroMQ call failed; carries the library's error number and text.
class ZmqError : public Error {
 public:
  ZmqError(int error_number, const std::string& message)
      : Error(message, ErrorKind::kZmqError), error_number_(error_number) {}

  int error_number() const noexcept { return error_number_; }

 private:
  int error_number_;
};

}  // namespace pellar::common
