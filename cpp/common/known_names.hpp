#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellar::common {

// Names a user gives (features, measures, metrics, configuration sections and keys) are
// checked against the names that exist before any work starts. A name that does not exist
// is refused with a message that lists the names that do, so the user can correct the call
// or the file without reading the code.

/// The names of `given` that `known` does not hold, in the order given, each once.
std::vector<std::string> unknown_names(const std::vector<std::string>& given, const std::vector<std::string>& known);

/// `known` sorted and joined as 'a', 'b', 'c' ("none" when empty).
std::string listed_names(std::vector<std::string> known);

/// "Unknown <kind> 'x' (or: Unknown <kind>s 'x', 'y') <where>; the <kind>s that exist are: ...
/// <advice>". `where` and `advice` may be empty.
std::string unknown_names_message(std::string_view kind, const std::vector<std::string>& unknown,
                                  const std::vector<std::string>& known, std::string_view where,
                                  std::string_view advice);

/// "<operation>() got an unexpected keyword argument '<keyword>'; the options that exist are:
/// ..." (Python's own words, then the names a caller may give).
std::string unexpected_keyword_message(std::string_view operation, std::string_view keyword,
                                       const std::vector<std::string>& options);

/// Throws InvalidArgument with `unknown_names_message` when `given` holds a name `known`
/// does not.
void refuse_unknown_names(std::string_view kind, const std::vector<std::string>& given,
                          const std::vector<std::string>& known, std::string_view where, std::string_view advice);

}  // namespace pellar::common
