/*
 * Pins glibc's mmap and trim thresholds through mallopt, unless a scan of the process environment
 * finds the allocator already tuned.
 */
#include "common/allocator_thresholds.hpp"

#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

extern char** environ;

namespace pellar::common {

bool allocator_tuned_by(const char* const* environment) {
  if (environment == nullptr) return false;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    const std::string_view name = variable.substr(0, equals);
    if (name.starts_with("MALLOC_")) return true;
    // Without '=' there is no value to search, and npos + 1 would wrap to 0 and search the name
    // itself.
    if (name == "GLIBC_TUNABLES" && equals != std::string_view::npos &&
        variable.substr(equals + 1).find("glibc.malloc.") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool settle_allocator_thresholds() {
#if defined(__GLIBC__)
  // The static local's initializer runs once, even with concurrent first callers; later calls
  // return that first answer.
  static const bool settled = [] {
    if (allocator_tuned_by(environ)) return false;
    constexpr int kMmapThreshold = 32 * 1024 * 1024;
    constexpr int kTrimThreshold = 128 * 1024;
    const bool mmap_set = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
    const bool trim_set = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
    return mmap_set && trim_set;
  }();
  return settled;
#else
  return false;
#endif
}

}  // namespace pellar::common
