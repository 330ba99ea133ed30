#include "common/py/text_cells.hpp"

#include <array>
#include <unordered_map>

namespace pellar::common::py {

std::optional<TextCodes> factorise_text_cells(std::span<PyObject* const> cells, bool with_codes) {
  TextCodes out;
  if (with_codes) out.codes.resize(cells.size());
  // A column repeats a few text objects: a direct-mapped table of recent objects answers most
  // cells, the objects seen the others, and only a new object is read as a text.
  constexpr std::size_t kRecent = 1024;
  std::array<PyObject*, kRecent> recent_object{};
  std::array<std::int64_t, kRecent> recent_code{};
  std::unordered_map<PyObject*, std::int64_t> objects;
  std::unordered_map<TextUnits, std::int64_t, TextUnitsHash> texts;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    PyObject* cell = cells[i];
    const std::size_t slot = (reinterpret_cast<std::uintptr_t>(cell) >> 4) % kRecent;
    std::int64_t code = 0;
    if (cell != nullptr && recent_object[slot] == cell) {
      code = recent_code[slot];
    } else {
      auto [known, fresh] = objects.try_emplace(cell, -1);
      if (fresh) {
        const TextCell read = text_cell(cell);
        if (read == TextCell::kOther) return std::nullopt;
        if (read == TextCell::kText) {
          auto [text, added] = texts.try_emplace(text_units(cell), static_cast<std::int64_t>(out.firsts.size()));
          if (added) out.firsts.push_back(cell);
          known->second = text->second;
        }
      }
      code = known->second;
      recent_object[slot] = cell;
      recent_code[slot] = code;
    }
    if (with_codes) out.codes[i] = code;
  }
  return out;
}

}  // namespace pellar::common::py
