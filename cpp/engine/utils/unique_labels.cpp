/*
 * Makes label texts distinct without Python: the caller passes equality as group numbers, where
 * positions sharing a number are repeats of one label. Repeats are numbered first, then remaining
 * text clashes are resolved.
 */
#include "engine/utils/unique_labels.hpp"

#include <unordered_set>

namespace pellar::engine::utils {

std::vector<std::string> unique_label_texts(const std::vector<std::string>& texts,
                                            const std::vector<std::size_t>& groups) {
  std::vector<std::string> names = texts;
  constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
  std::vector<std::size_t> first(texts.size(), kUnseen);
  std::vector<std::size_t> repeats(texts.size(), 0);
  for (std::size_t position = 0; position < names.size() && position < groups.size(); ++position) {
    const std::size_t group = groups[position];
    // A group number indexes arrays of `texts.size()` entries, so a larger one is skipped and its
    // text gets no occurrence suffix.
    if (group >= first.size()) continue;
    if (first[group] == kUnseen) {
      first[group] = position;
      continue;
    }
    if (repeats[group] == 0) names[first[group]] += "_0";
    ++repeats[group];
    names[position] += "_" + std::to_string(repeats[group]);
  }

  // Names the rule still repeats: the later one takes the first free suffix.
  std::unordered_set<std::string> reserved(names.begin(), names.end());
  reserved.insert(texts.begin(), texts.end());
  std::unordered_set<std::string> emitted;
  for (std::string& name : names) {
    // Texts a, a, a_1 with groups 0, 0, 1 become a_0, a_1, a_1 above; the last clashes here and
    // ends as a_1_0.
    if (emitted.insert(name).second) continue;
    for (std::size_t k = 0;; ++k) {
      std::string candidate = name + "_" + std::to_string(k);
      if (reserved.count(candidate) == 0 && emitted.count(candidate) == 0) {
        name = std::move(candidate);
        emitted.insert(name);
        break;
      }
    }
  }
  return names;
}

}  // namespace pellar::engine::utils
