/*
 * Sums the MD5 digests of many texts, taking them eight at a time where the processor allows it. A
 * call turns its texts into views, asks once per process what the processor supports, and then
 * either walks the views in groups of eight or hashes them singly. In a group, each text is padded
 * into a Lane, its words are transposed so that one register holds the same word of eight texts,
 * and 64 steps run on all eight together. Since the digests are added modulo 2^128, neither
 * grouping nor order affects the result, and every path must give the same number.
 */
#include "core/datasets/md5_lanes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/datasets/row_checksum.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The lane code relies on per-function target attributes and __builtin_cpu_supports, so it is
// built only for x86-64 with a GNU-style compiler. The #else branch further down defines the same
// public functions without it.
#define PELLAR_MD5_LANES 1
#endif

namespace pellar::core::datasets {

#ifdef PELLAR_MD5_LANES
namespace {

// A 256-bit register holds eight 32-bit words. The number is also built into transpose and the
// loading of w, which treat a 64-byte block as two rows of eight words, so it cannot be changed
// alone.
constexpr int kLanes = 8;
constexpr std::size_t kBlock = 64;

// One constant per step, read as kSine[step] while step counts up through the 16 groups of four.
// The order of the table is therefore tied to the order in which the groups are written out.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One text laid out for hashing: its whole 64-byte blocks read in place, then the last one
// or two blocks (the rest of the text, 0x80, zeros and the bit length) from `tail`.
struct Lane {
  // Points into the caller's text, which must stay alive and unchanged until the hashing ends;
  // only the bytes after the last whole block are copied.
  const unsigned char* data = nullptr;
  std::size_t whole_blocks = 0;
  std::size_t blocks = 0;
  // Two blocks are enough: at most 63 bytes are left over, and with the 0x80 byte and the 8 length
  // bytes that makes 72, below 128.
  alignas(32) unsigned char tail[2 * kBlock];

  void lay_out(std::string_view text) {
    const std::size_t size = text.size();
    data = reinterpret_cast<const unsigned char*>(text.data());
    whole_blocks = size / kBlock;
    const std::size_t rest = size % kBlock;
    // Up to 55 leftover bytes fit in one block with the 9 bytes of padding. A text of 120 bytes
    // has one whole block and 56 left; 56 + 9 = 65 exceeds 64, so it takes two tail blocks and
    // three blocks in all.
    const std::size_t tail_blocks = rest + 1 + 8 <= kBlock ? 1 : 2;
    blocks = whole_blocks + tail_blocks;
    // Clears both blocks first, so the gap between 0x80 and the length is zero whichever number of
    // tail blocks is used.
    std::memset(tail, 0, sizeof tail);
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (rest > 0) std::memcpy(tail, data + whole_blocks * kBlock, rest);
    tail[rest] = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8U;
    // The length takes the last 8 bytes of the final block: offset 56 with one tail block, 120
    // with two.
    unsigned char* length = tail + tail_blocks * kBlock - 8;
    // Lowest byte first, as MD5 wants it: a text of 3 bytes has 24 bits, so length[0] is 0x18 and
    // the other seven bytes are 0.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
  }

  // For the text of 120 bytes, index 0 reads the text itself, 1 the start of tail and 2 tail + 64.
  // From index 3 on the lane is finished but must still return 64 readable bytes, because all
  // eight lanes load together until the longest one ends.
  const unsigned char* block(std::size_t index) const {
    if (index < whole_blocks) return data + index * kBlock;
    if (index < blocks) return tail + (index - whole_blocks) * kBlock;
    return tail;  // a finished lane reads anything; its state is kept
  }
};

// An always_inline function can be inlined only into a caller that has at least its instruction
// sets. Helpers marked with this one therefore fit both hash functions, while those marked with
// the AVX-512 one fit only the second.
#define PELLAR_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define PELLAR_AVX512VL __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline

// Adds eight separate 32-bit words, each wrapping modulo 2^32 without carrying into its neighbour,
// as MD5 arithmetic needs.
PELLAR_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

// The four round functions and the rotation, on AVX2 alone.
struct Avx2Steps {
  // The shift is a template parameter because the instructions take it as an immediate. S must lie
  // in 1..31; the steps use 4 to 23.
  template <int S>
  PELLAR_AVX2 static __m256i rotate_left(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
  }
  // Picks c where a bit of b is 1 and d where it is 0: with b = 1 the expression is d ^ c ^ d = c,
  // with b = 0 it is d. This saves an operation over (b & c) | (~b & d).
  PELLAR_AVX2 static __m256i round_f(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  }
  // The same selection with d as the selector: b where d is 1, c where it is 0.
  PELLAR_AVX2 static __m256i round_g(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
  }
  PELLAR_AVX2 static __m256i round_h(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
  }
  // Computes c ^ (b | ~d). AVX2 has no NOT instruction, so d is inverted by XOR with all ones.
  PELLAR_AVX2 static __m256i round_i(__m256i b, __m256i c, __m256i d) {
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
  }
};

// The same where AVX-512 gives 256-bit rotations and three-input logic in one instruction
// each (the truth tables of F, G, H and I over b, c, d).
struct Avx512Steps {
  template <int S>
  PELLAR_AVX512VL static __m256i rotate_left(__m256i x) {
    return _mm256_rol_epi32(x, S);
  }
  // The immediate is a truth table whose bit number is 4b + 2c + d. In 0xca bits 7, 6, 3 and 1 are
  // set: c decides when b is 1, d when b is 0. The argument order b, c, d is part of the encoding,
  // so swapping arguments needs another constant.
  PELLAR_AVX512VL static __m256i round_f(__m256i b, __m256i c, __m256i d) {
    return _mm256_ternarylogic_epi32(b, c, d, 0xca);
  }
  PELLAR_AVX512VL static __m256i round_g(__m256i b, __m256i c, __m256i d) {
    return _mm256_ternarylogic_epi32(b, c, d, 0xe4);
  }
  PELLAR_AVX512VL static __m256i round_h(__m256i b, __m256i c, __m256i d) {
    return _mm256_ternarylogic_epi32(b, c, d, 0x96);
  }
  // Checked against c ^ (b | ~d): for b = 0, c = 1, d = 1 the result is 1 ^ 0 = 1, and bit 3 of
  // 0x39 is set; for b = 1, c = 1, d = 1 it is 0, and bit 7 is clear.
  PELLAR_AVX512VL static __m256i round_i(__m256i b, __m256i c, __m256i d) {
    return _mm256_ternarylogic_epi32(b, c, d, 0x39);
  }
};

// Words 0..7 of each lane's row (one row per lane) become rows of one word across the lanes.
PELLAR_AVX2 void transpose(__m256i r[8]) {
  // The unpack instructions work within each 128-bit half, so t0 holds words 0 and 1 of lanes 0
  // and 1 in its low half and words 4 and 5 in its high half.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  // Joining pairs gives u0 word 0 of lanes 0 to 3 in the low half and word 4 in the high half; u4
  // has the same for lanes 4 to 7.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  // Selector 0x20 joins the two low halves, giving words 0 to 3 across all lanes; 0x31 below joins
  // the high halves for words 4 to 7. All rows were read into t0 to t7 before, so writing back
  // into r is fine.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Sets a to b + rotate(a + f(b, c, d) + w[index] + kSine[step], shift). It expands to several
// statements and uses w, step and Steps from the surrounding function, so it works only inside a
// block that defines them.
#define PELLAR_MD5_STEP(f, a, b, c, d, index, shift)                                            \
  a = add(a, add(f(b, c, d), add(w[index], _mm256_set1_epi32(static_cast<int>(kSine[step]))))); \
  a = add(Steps::template rotate_left<shift>(a), b);                                            \
  ++step;

// Renames the roles of the four registers at each step instead of moving their contents; after
// four steps each name has its first role again, so groups can follow one another.
#define PELLAR_MD5_FOUR(f, i0, i1, i2, i3, s0, s1, s2, s3) \
  PELLAR_MD5_STEP(Steps::f, a, b, c, d, i0, s0)            \
  PELLAR_MD5_STEP(Steps::f, d, a, b, c, i1, s1)            \
  PELLAR_MD5_STEP(Steps::f, c, d, a, b, i2, s2)            \
  PELLAR_MD5_STEP(Steps::f, b, c, d, a, i3, s3)

// Defines `name`, which hashes up to eight texts side by side and adds their digest numbers
// to `sum`, with the round functions of `StepsKind` and the instruction sets `isa`.
#define PELLAR_MD5_HASH_EIGHT(name, isa, StepsKind)                                                       \
  __attribute__((target(isa))) void name(const std::string_view* texts, int count, Uint128& sum) {        \
    using Steps = StepsKind;                                                                              \
    static const std::string_view kNothing;                                                               \
    Lane lanes[kLanes];                                                                                   \
    std::size_t most_blocks = 0;                                                                          \
    alignas(32) std::int32_t blocks[kLanes];                                                              \
    for (int l = 0; l < kLanes; ++l) {                                                                    \
      lanes[l].lay_out(l < count ? texts[l] : kNothing);                                                  \
      most_blocks = std::max(most_blocks, lanes[l].blocks);                                               \
      blocks[l] = static_cast<std::int32_t>(lanes[l].blocks);                                             \
    }                                                                                                     \
    const __m256i lane_blocks = _mm256_load_si256(reinterpret_cast<const __m256i*>(blocks));              \
    __m256i sa = _mm256_set1_epi32(0x67452301);                                                           \
    __m256i sb = _mm256_set1_epi32(static_cast<int>(0xefcdab89U));                                        \
    __m256i sc = _mm256_set1_epi32(static_cast<int>(0x98badcfeU));                                        \
    __m256i sd = _mm256_set1_epi32(0x10325476);                                                           \
    for (std::size_t index = 0; index < most_blocks; ++index) {                                           \
      __m256i w[16];                                                                                      \
      for (int l = 0; l < kLanes; ++l) {                                                                  \
        const unsigned char* block = lanes[l].block(index);                                               \
        w[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));                               \
        w[8 + l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));                      \
      }                                                                                                   \
      transpose(w);                                                                                       \
      transpose(w + 8);                                                                                   \
      __m256i a = sa;                                                                                     \
      __m256i b = sb;                                                                                     \
      __m256i c = sc;                                                                                     \
      __m256i d = sd;                                                                                     \
      int step = 0;                                                                                       \
      PELLAR_MD5_FOUR(round_f, 0, 1, 2, 3, 7, 12, 17, 22)                                                 \
      PELLAR_MD5_FOUR(round_f, 4, 5, 6, 7, 7, 12, 17, 22)                                                 \
      PELLAR_MD5_FOUR(round_f, 8, 9, 10, 11, 7, 12, 17, 22)                                               \
      PELLAR_MD5_FOUR(round_f, 12, 13, 14, 15, 7, 12, 17, 22)                                             \
      PELLAR_MD5_FOUR(round_g, 1, 6, 11, 0, 5, 9, 14, 20)                                                 \
      PELLAR_MD5_FOUR(round_g, 5, 10, 15, 4, 5, 9, 14, 20)                                                \
      PELLAR_MD5_FOUR(round_g, 9, 14, 3, 8, 5, 9, 14, 20)                                                 \
      PELLAR_MD5_FOUR(round_g, 13, 2, 7, 12, 5, 9, 14, 20)                                                \
      PELLAR_MD5_FOUR(round_h, 5, 8, 11, 14, 4, 11, 16, 23)                                               \
      PELLAR_MD5_FOUR(round_h, 1, 4, 7, 10, 4, 11, 16, 23)                                                \
      PELLAR_MD5_FOUR(round_h, 13, 0, 3, 6, 4, 11, 16, 23)                                                \
      PELLAR_MD5_FOUR(round_h, 9, 12, 15, 2, 4, 11, 16, 23)                                               \
      PELLAR_MD5_FOUR(round_i, 0, 7, 14, 5, 6, 10, 15, 21)                                                \
      PELLAR_MD5_FOUR(round_i, 12, 3, 10, 1, 6, 10, 15, 21)                                               \
      PELLAR_MD5_FOUR(round_i, 8, 15, 6, 13, 6, 10, 15, 21)                                               \
      PELLAR_MD5_FOUR(round_i, 4, 11, 2, 9, 6, 10, 15, 21)                                                \
      /* Lanes whose text has ended keep their state. */                                                  \
      const __m256i active = _mm256_cmpgt_epi32(lane_blocks, _mm256_set1_epi32(static_cast<int>(index))); \
      sa = _mm256_blendv_epi8(sa, add(sa, a), active);                                                    \
      sb = _mm256_blendv_epi8(sb, add(sb, b), active);                                                    \
      sc = _mm256_blendv_epi8(sc, add(sc, c), active);                                                    \
      sd = _mm256_blendv_epi8(sd, add(sd, d), active);                                                    \
    }                                                                                                     \
    alignas(32) std::uint32_t words[4][kLanes];                                                           \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[0]), sa);                                         \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[1]), sb);                                         \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[2]), sc);                                         \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[3]), sd);                                         \
    for (int l = 0; l < count; ++l) {                                                                     \
      Uint128 number = 0;                                                                                 \
      /* The digest is the four words in little-endian byte order, read as one big-endian number. */      \
      for (int k = 0; k < 4; ++k) number = (number << 32) | __builtin_bswap32(words[k][l]);               \
      sum += number;                                                                                      \
    }                                                                                                     \
  }

// Both functions share one body because the target attribute must be a literal on each. Slots past
// count hash an empty text and are left out of the sum. A lane with one block beside a lane with
// three updates its state at index 0 only: at index 1 the mask 1 > 1 is false and the blend keeps
// the old words. Byte swapping at the end turns a word such as 0x67452301 into 0x01234567, so the
// first digest byte becomes the highest of the number.
PELLAR_MD5_HASH_EIGHT(hash_eight, "avx2", Avx2Steps)
PELLAR_MD5_HASH_EIGHT(hash_eight_vl, "avx2,avx512f,avx512vl", Avx512Steps)

#undef PELLAR_MD5_HASH_EIGHT
#undef PELLAR_MD5_FOUR
#undef PELLAR_MD5_STEP
#undef PELLAR_AVX2
#undef PELLAR_AVX512VL

bool md5_short_steps_available() {
  // Tests only the AVX-512 parts. The second hash function also needs AVX2, which md5_sum_of_views
  // has checked before it asks here.
  static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return available;
}

// The caller must have checked for AVX2, and for the AVX-512 parts before passing short_steps as
// true; an unsupported instruction would end the process.
Uint128 lanes_sum(std::span<const std::string_view> texts, bool short_steps) {
  Uint128 sum = 0;
  for (std::size_t first = 0; first < texts.size(); first += kLanes) {
    const std::string_view* at = texts.data() + first;
    // The last group may be short: 20 texts give counts of 8, 8 and 4. An empty span skips the
    // loop and gives 0.
    const int count = static_cast<int>(std::min<std::size_t>(kLanes, texts.size() - first));
    if (short_steps) {
      hash_eight_vl(at, count, sum);
    } else {
      hash_eight(at, count, sum);
    }
  }
  return sum;
}

}  // namespace

bool md5_lanes_available() {
  // A local static is set once, safely even when several threads come first together.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

Uint128 md5_sum_of_views(std::span<const std::string_view> texts) {
  if (!md5_lanes_available()) return md5_sum_one_by_one(texts);
  return lanes_sum(texts, md5_short_steps_available());
}

Uint128 md5_sum_on_avx2_lanes(std::span<const std::string> texts) {
  // The views refer to the caller's strings without copying their characters, and live only for
  // this call.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  if (!md5_lanes_available()) return md5_sum_one_by_one(views);
  return lanes_sum(views, false);
}

#else

bool md5_lanes_available() { return false; }

Uint128 md5_sum_of_views(std::span<const std::string_view> texts) { return md5_sum_one_by_one(texts); }

// Goes through md5_sum and md5_sum_of_views to the one-by-one path, so here it gives the same sum
// as the other functions.
Uint128 md5_sum_on_avx2_lanes(std::span<const std::string> texts) { return md5_sum(texts); }

#endif

Uint128 md5_sum(std::span<const std::string> texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return md5_sum_of_views(views);
}

Uint128 md5_sum_one_by_one(std::span<const std::string> texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  // A vector of views converts only to the span of views, so this picks the overload below and
  // does not call itself.
  return md5_sum_one_by_one(views);
}

Uint128 md5_sum_one_by_one(std::span<const std::string_view> texts) {
  // One hasher object serves all texts of the call; as it is local, calls on different threads
  // share nothing here.
  Md5Numbers md5;
  Uint128 sum = 0;
  for (std::string_view text : texts) sum += md5.number(text);
  return sum;
}

}  // namespace pellar::core::datasets
