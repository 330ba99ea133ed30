#include "core/pipelines/fingerprint/table_relations.hpp"

#include <algorithm>
#include <cmath>

namespace pellar::core::pipelines::fingerprint {
namespace {

// Walks the sets of `size` positions in lexicographic order, extending a prefix only while
// its product can still land in the band.
class RelationSearch {
 public:
  RelationSearch(std::span<const double> counts, double other_rows, double margin, std::vector<RelationHit>& hits)
      : counts_(counts), other_rows_(other_rows), margin_(margin), hits_(hits) {
    // Counts of at least 1 never shrink a product, so a product whose band already starts
    // above the other count stays there; the slack absorbs rounding of the band's ends.
    prunable_ = margin > 0.0 && std::all_of(counts.begin(), counts.end(), [](double c) { return c >= 1.0; });
  }

  void run(std::size_t size) {
    chosen_.clear();
    extend(0, size, 1.0);
  }

 private:
  bool beyond_band(double product) const { return prunable_ && product * margin_ > other_rows_ * (1.0 + 1e-9); }

  void extend(std::size_t start, std::size_t size, double product) {
    const std::size_t remaining = size - chosen_.size();
    for (std::size_t i = start; i + remaining <= counts_.size(); ++i) {
      const double next = product * counts_[i];
      // Later columns at this depth give other products; only this prefix is cut.
      if (beyond_band(next)) continue;
      chosen_.push_back(i);
      if (remaining == 1) {
        if (is_similar(next, other_rows_, margin_)) hits_.push_back({chosen_, next});
      } else {
        extend(i + 1, size, next);
      }
      chosen_.pop_back();
    }
  }

  std::span<const double> counts_;
  double other_rows_;
  double margin_;
  std::vector<RelationHit>& hits_;
  std::vector<std::size_t> chosen_;
  bool prunable_ = false;
};

}  // namespace

bool is_similar(double x, double y, double margin) { return is_similar_on_scale(x, y, margin, std::fabs(x)); }

bool is_similar_on_scale(double x, double y, double margin, double scale) {
  if (std::isnan(x) && std::isnan(y)) return true;
  const double delta = scale - margin * scale;
  return x - delta <= y && y <= x + delta;
}

double similarity(double x, double y) { return 1.0 - std::fabs(x - y) / x; }

std::vector<RelationHit> table_relations(std::span<const double> counts, double other_rows, double margin,
                                         std::int64_t max_depth) {
  std::vector<RelationHit> hits;
  RelationSearch search(counts, other_rows, margin, hits);
  const auto deepest = static_cast<std::size_t>(std::max<std::int64_t>(0, max_depth));
  for (std::size_t size = 1; size <= std::min(deepest, counts.size()); ++size) search.run(size);
  return hits;
}

std::string grouping_text(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text;
}

}  // namespace pellar::core::pipelines::fingerprint
