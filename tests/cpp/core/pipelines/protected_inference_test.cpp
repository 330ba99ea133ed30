#include "core/pipelines/protected_inference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::pipelines {
namespace {

struct Case {
  std::vector<std::int64_t> keys;
  std::int64_t key_count;
  std::vector<std::int64_t> values;
  std::vector<double> p0, p1;
  std::vector<EvidenceState> states;
  double prior0 = 0.5, prior1 = 0.5;
};

KeyClasses run(const Case& c) {
  std::vector<double> l0, l1;
  for (const double p : c.p0) l0.push_back(std::log(p));
  for (const double p : c.p1) l1.push_back(std::log(p));
  std::vector<EvidenceState> states = c.states;
  if (states.empty()) states.assign(c.p0.size(), EvidenceState::kReady);
  KeyEvidence evidence{c.keys, c.key_count, c.values, l0, l1, states, std::log(c.prior0), std::log(c.prior1)};
  return infer_key_classes(evidence);
}

TEST(ProtectedInference, EachRowItsOwnKey) {
  const Case c{{0, 1, 2}, 3, {0, 1, 2}, {0.6, 0.2, 0.5}, {0.4, 0.8, 0.5}, {}, 0.5, 0.5};
  EXPECT_EQ(run(c).classes, (std::vector<std::uint8_t>{0, 1, 0}));  // the tie gives class 0
}

TEST(ProtectedInference, CountsEveryRowOfAKey) {
  // Key 0: twice value 0 (0.6 / 0.4) and once value 1 (0.2 / 0.8): 0.072 < 0.128 -> 1.
  // Key 1: three times value 0 -> 0.
  const Case c{{0, 1, 0, 1, 0, 1}, 2, {0, 0, 1, 0, 0, 0}, {0.6, 0.2}, {0.4, 0.8}, {}, 0.5, 0.5};
  EXPECT_EQ(run(c).classes, (std::vector<std::uint8_t>{1, 0}));
}

TEST(ProtectedInference, ZeroLikelihoodsAndPriors) {
  // both zero: tie; zero under class 1 only: class 0; a zero prior of class 0: class 1.
  Case c{{0, 1}, 2, {0, 1}, {0.0, 0.3}, {0.0, 0.0}, {}, 0.5, 0.5};
  EXPECT_EQ(run(c).classes, (std::vector<std::uint8_t>{0, 0}));
  c.prior0 = 0.0;
  c.p1 = {0.5, 0.5};
  EXPECT_EQ(run(c).classes, (std::vector<std::uint8_t>{1, 1}));
}

TEST(ProtectedInference, RowsWithoutAKeyAreLeftOut) {
  const Case c{{-1, 0, -1}, 1, {1, 0, 1}, {0.9, 0.1}, {0.1, 0.9}, {}, 0.5, 0.5};
  EXPECT_EQ(run(c).classes, (std::vector<std::uint8_t>{0}));
}

TEST(ProtectedInference, StopsAtTheFirstKeyMeetingAFailure) {
  // Key 1 holds value 2 (lookup failed) before value 3 (decode failed): decoding comes first.
  Case c{{0, 1, 1, 2}, 3, {0, 2, 3, 1}, {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {}, 0.5, 0.5};
  c.states = {EvidenceState::kReady, EvidenceState::kReady, EvidenceState::kLookupFailed,
              EvidenceState::kDecodeFailed};
  const KeyClasses out = run(c);
  EXPECT_EQ(out.classes.size(), 1u);
  EXPECT_EQ(out.failed_key, 1);
  EXPECT_EQ(out.failed_value, 3);
}

}  // namespace
}  // namespace pellar::core::pipelines
