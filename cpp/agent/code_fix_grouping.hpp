#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pellar::agent {

/// The fixes kept of one dataset's proposed fixes, given by their code texts: of several
/// with the same code, the last one, at the place of the first. The indices of the kept
/// fixes, in their places' order.
std::vector<std::size_t> fixes_without_repeats(const std::vector<std::string>& codes);

}  // namespace pellar::agent
