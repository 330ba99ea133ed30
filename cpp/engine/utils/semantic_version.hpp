#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellar::engine::utils {

// A version number by Semantic Versioning 2.0.0: major, minor and patch numbers with an
// optional pre-release part and optional build metadata. Test definitions and RCA pool
// entries carry their versions in it.
class SemanticVersion {
 public:
  SemanticVersion() = default;

  /// Parses `text` strictly by the standard's grammar; throws InvalidArgument naming the text.
  static SemanticVersion parse(std::string_view text);

  std::uint64_t major() const noexcept { return major_; }
  std::uint64_t minor() const noexcept { return minor_; }
  std::uint64_t patch() const noexcept { return patch_; }
  const std::string& prerelease() const noexcept { return prerelease_; }
  const std::string& build() const noexcept { return build_; }

  /// major.minor.patch, then "-" and the pre-release part and "+" and the build part when present.
  std::string text() const;

  /// Precedence by the standard (build metadata ignored): negative, zero or positive.
  int compare(const SemanticVersion& other) const;

  /// Same numbers, same pre-release and same build text.
  bool operator==(const SemanticVersion& other) const = default;

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::string prerelease_;
  std::string build_;
};

}  // namespace pellar::engine::utils
