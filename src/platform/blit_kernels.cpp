// The row kernel table: scalar references first, vector versions where the CPU has them.
#include <algorithm>
#include <cstring>

#include "platform/cpu.hpp"
#include "pixels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRINE_X86 1
#endif

namespace tavrine::gdi::px {

namespace {

void bgr_to_xrgb_scalar(std::uint32_t* dst, const std::uint8_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, src += 3)
        dst[i] = std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8 | std::uint32_t(src[2]) << 16;
}

void xrgb_to_bgr_scalar(std::uint8_t* dst, const std::uint32_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, dst += 3) {
        dst[0] = std::uint8_t(src[i]);
        dst[1] = std::uint8_t(src[i] >> 8);
        dst[2] = std::uint8_t(src[i] >> 16);
    }
}

void weigh_scalar(std::uint32_t* acc, const std::uint8_t* src, std::uint32_t w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) acc[i] = w * src[i];
}

void weigh_add_scalar(std::uint32_t* acc, const std::uint8_t* src, std::uint32_t w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) acc[i] += w * src[i];
}

void halve_scalar(std::uint32_t* out, const std::uint32_t* acc, std::size_t n, std::uint32_t t) {
    const std::uint64_t d = 2 * std::uint64_t(t);
    auto q = [&](std::uint64_t sum) { return std::uint32_t((sum + t) / d); };
    for (std::size_t j = 0; j < n; ++j, acc += 6)
        out[j] = q(std::uint64_t(acc[2]) + acc[5]) << 16 | q(std::uint64_t(acc[1]) + acc[4]) << 8 |
                 q(std::uint64_t(acc[0]) + acc[3]);
}

void halve_rows_scalar(std::uint8_t* dst, const std::uint8_t* const* rows, const std::uint32_t* w,
                       std::size_t n) {
    const std::uint32_t t = w[0] + w[1] + w[2];
    for (std::size_t i = 0; i < 3 * n; ++i) {
        const std::size_t p = i / 3 * 6 + i % 3;
        std::uint32_t s = t;
        for (int k = 0; k < 3; ++k) s += w[k] * (rows[k][p] + rows[k][p + 3]);
        dst[i] = std::uint8_t(s / (2 * t));
    }
}

// Pixels [from, to) of halve_odd_rows.
void halve_odd_span(std::uint8_t* dst, const std::uint8_t* const* rows, const std::uint32_t* w,
                    std::size_t n, std::size_t from, std::size_t to) {
    const std::uint32_t d = (w[0] + w[1]) * std::uint32_t(2 * n - 1);
    for (std::size_t i = 3 * from; i < 3 * to; ++i) {
        const std::size_t j = i / 3, p = 6 * j + i % 3;
        std::uint32_t s = d / 2;
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* r = rows[k];
            std::uint32_t v = std::uint32_t(n) * r[p];
            if (j > 0) v += std::uint32_t(j) * r[p - 3];
            if (j + 1 < n) v += std::uint32_t(n - 1 - j) * r[p + 3];
            s += w[k] * v;
        }
        dst[i] = std::uint8_t(s / d);
    }
}

void halve_odd_rows_scalar(std::uint8_t* dst, const std::uint8_t* const* rows,
                           const std::uint32_t* w, std::size_t n) {
    halve_odd_span(dst, rows, w, n, 0, n);
}

#ifdef TAVRINE_X86

// Four pixels per step: 12 bytes in, 16 out. The 16-byte load reads 4 bytes beyond the 12
// used, so the loop stops while at least 6 pixels (18 bytes) remain.
__attribute__((target("ssse3"))) void bgr_to_xrgb_ssse3(std::uint32_t* dst, const std::uint8_t* src,
                                                        std::size_t n) {
    const __m128i shuf = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::size_t i = 0;
    for (; i + 6 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(v, shuf));
    }
    bgr_to_xrgb_scalar(dst + i, src + 3 * i, n - i);
}

// Four pixels per step: 16 bytes in, 12 out, written with an 8- and a 4-byte store.
__attribute__((target("ssse3"))) void xrgb_to_bgr_ssse3(std::uint8_t* dst, const std::uint32_t* src,
                                                        std::size_t n) {
    const __m128i shuf = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i p = _mm_shuffle_epi8(v, shuf);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * i), p);
        const std::uint32_t tail = std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(p, 8)));
        std::memcpy(dst + 3 * i + 8, &tail, 4);
    }
    xrgb_to_bgr_scalar(dst + 3 * i, src + i, n - i);
}

template <bool Add>
__attribute__((target("avx2"))) void weigh_rows_avx2(std::uint32_t* acc, const std::uint8_t* src,
                                                     std::uint32_t w, std::size_t n) {
    const __m256i vw = _mm256_set1_epi32(int(w));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
        __m256i* a = reinterpret_cast<__m256i*>(acc + i);
        __m256i p = _mm256_mullo_epi32(v, vw);
        if constexpr (Add) p = _mm256_add_epi32(_mm256_loadu_si256(a), p);
        _mm256_storeu_si256(a, p);
    }
    (Add ? weigh_add_scalar : weigh_scalar)(acc + i, src + i, w, n - i);
}

// Quotients of four pair sums s as doubles: (s + t + 1/2) * (1 / 2t) is within 2^-44 of
// the exact (s + t + 1/2) / 2t, which lies at least 2^-25 from a whole number (2t < 2^24), so
// the truncation is (s + t) / 2t. The unsigned sums are flipped to signed and back.
__attribute__((target("avx2"))) inline __m128i halve_quotients(__m128i sums, __m256d bias,
                                                              __m256d inverse) {
    const __m128i flipped = _mm_xor_si128(sums, _mm_set1_epi32(std::int32_t(0x80000000u)));
    const __m256d n = _mm256_add_pd(_mm256_cvtepi32_pd(flipped), bias);
    return _mm256_cvttpd_epi32(_mm256_mul_pd(n, inverse));
}

// Four pixels (24 sums) per step: loads at acc and acc + 3 add each value to the one three
// on, so quotient 6p + c is pixel p's channel c; the quotients, bytes, are gathered into the
// pixels with one shuffle. The last load reaches 27 values past the step's start, which the
// loop keeps inside the row.
__attribute__((target("avx2"))) void halve_avx2(std::uint32_t* out, const std::uint32_t* acc,
                                                std::size_t n, std::uint32_t t) {
    const __m256d bias = _mm256_set1_pd(2147483648.0 + double(t) + 0.5),
                  inverse = _mm256_set1_pd(1.0 / (2.0 * double(t)));
    const __m128i low = _mm_setr_epi8(0, 1, 2, -1, 6, 7, 8, -1, 12, 13, 14, -1, -1, -1, -1, -1);
    const __m128i high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, -1);
    std::size_t j = 0;
    for (; 6 * j + 27 <= 6 * n; j += 4, acc += 24) {
        __m128i words[3];
        for (int v = 0; v < 3; ++v) {
            const auto* p = reinterpret_cast<const __m256i*>(acc + 8 * v);
            const auto* p3 = reinterpret_cast<const __m256i*>(acc + 8 * v + 3);
            const __m256i sums = _mm256_add_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p3));
            words[v] = _mm_packs_epi32(
                halve_quotients(_mm256_castsi256_si128(sums), bias, inverse),
                halve_quotients(_mm256_extracti128_si256(sums, 1), bias, inverse));
        }
        const __m128i first = _mm_packus_epi16(words[0], words[1]);   // quotients 0-15
        const __m128i second = _mm_packus_epi16(words[2], words[2]);  // 16-23
        const __m128i pixels =
            _mm_or_si128(_mm_shuffle_epi8(first, low), _mm_shuffle_epi8(second, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), pixels);
    }
    halve_scalar(out + j, acc, n - j, t);
}

// halve_rows takes sixteen pixels (48 values, 96 source bytes) a step, in six vectors of two
// halves of four 32-bit lanes. Half h of vector v holds value group g = 4 (v / 2) + v % 2 + 2h
// (values 4g .. 4g + 3), whose pixel pairs lie in a 16-byte window of each row at kWindow[v] +
// 16h from the step's start: one plain load per vector and row. The windows reach from 2
// bytes before the step to 2 after it.
constexpr int kWindow[6] = {-2, 2, 26, 33, 57, 66};

// Value u of half h of vector v in a step, and the byte of its channel in its pixel's first
// source pixel.
constexpr int step_value(int v, int h, int u) { return 4 * (4 * (v / 2) + v % 2 + 2 * h) + u; }
constexpr int source_byte(int o) { return o / 3 * 6 + o % 3; }

// A step's 48 quotients, six vectors of value groups, stored as bytes in value order.
__attribute__((target("avx2"), always_inline)) inline void store_step(std::uint8_t* dst,
                                                                      const __m256i* q) {
    const __m256i a = _mm256_packus_epi32(q[0], q[1]), b = _mm256_packus_epi32(q[2], q[3]);
    const __m256i c = _mm256_packus_epi32(q[4], q[5]);
    const __m256i first = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    const __m256i last = _mm256_permute4x64_epi64(_mm256_packus_epi16(c, c), 0x08);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm256_castsi256_si128(last));
}

// Byte shuffles putting value o's two source bytes of a row at bytes 0-1 (low) or 2-3 (high)
// of its lane, so that one byte-pair sum and one word-pair product weigh two rows.
struct HalveShuffles {
    std::int8_t low[6][32], high[6][32];
};

constexpr HalveShuffles halve_shuffles() {
    HalveShuffles s{};
    for (int v = 0; v < 6; ++v)
        for (int h = 0; h < 2; ++h)
            for (int u = 0; u < 4; ++u) {
                const int left = source_byte(step_value(v, h, u)) - kWindow[v] - 16 * h;
                if (left < 0 || left + 3 > 15) throw "a pixel pair outside its window";
                std::int8_t* lo = s.low[v] + 16 * h + 4 * u;
                std::int8_t* hi = s.high[v] + 16 * h + 4 * u;
                lo[0] = hi[2] = std::int8_t(left);
                lo[1] = hi[3] = std::int8_t(left + 3);
                lo[2] = lo[3] = hi[0] = hi[1] = -1;
            }
    return s;
}

constexpr HalveShuffles kHalveShuffles = halve_shuffles();

// The quotient (s + t) / 2t is the truncation of v = (s + t + 1/2) / d, d = 2t, which lies
// below 256 and at least 1/2d >= 2^-15 from a whole number (d <= 2^14). The fused multiply-add
// of float reciprocals, each rounded once, is within 2^-24 v < 2^-16 of v before its own
// rounding, which to a float step of at most 2^-16 then crosses no whole number: the
// truncation is exact. The sums (s < 2^23) and d are exact in float.
struct HalveConstants {
    __m256 inverse, bias;
    __m256i w01, w2, ones;
};

template <int V>
__attribute__((target("avx2"), always_inline)) inline __m256i halve_window(const std::uint8_t* row,
                                                                           std::size_t at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at + kWindow[V]));
}

template <int V, bool Three>
__attribute__((target("avx2,fma"), always_inline)) inline __m256i halve_vector(
    const std::uint8_t* const* rows, std::size_t at, const HalveConstants& k) {
    const auto* low = reinterpret_cast<const __m256i*>(kHalveShuffles.low[V]);
    const auto* high = reinterpret_cast<const __m256i*>(kHalveShuffles.high[V]);
    const __m256i pairs = _mm256_or_si256(
        _mm256_shuffle_epi8(halve_window<V>(rows[0], at), _mm256_loadu_si256(low)),
        _mm256_shuffle_epi8(halve_window<V>(rows[1], at), _mm256_loadu_si256(high)));
    __m256i s = _mm256_madd_epi16(_mm256_maddubs_epi16(pairs, k.ones), k.w01);
    if constexpr (Three) {
        const __m256i third =
            _mm256_shuffle_epi8(halve_window<V>(rows[2], at), _mm256_loadu_si256(low));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_maddubs_epi16(third, k.ones), k.w2));
    }
    return _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_cvtepi32_ps(s), k.inverse, k.bias));
}

// The first pixel goes alone, so that no window starts before the rows.
template <bool Three>
__attribute__((target("avx2,fma"))) void halve_rows_step(std::uint8_t* dst,
                                                         const std::uint8_t* const* rows,
                                                         const std::uint32_t* w, std::size_t n) {
    const std::uint32_t t = w[0] + w[1] + w[2];
    const float d = float(2 * t);
    const HalveConstants k{_mm256_set1_ps(1.0f / d), _mm256_set1_ps((float(t) + 0.5f) / d),
                           _mm256_set1_epi32(std::int32_t(w[0] | w[1] << 16)),
                           _mm256_set1_epi32(std::int32_t(w[2])), _mm256_set1_epi8(1)};
    const std::uint8_t* const r[3] = {rows[0], rows[1], rows[2]};  // not reloaded after stores
    std::size_t j = std::min<std::size_t>(n, 1);
    halve_rows_scalar(dst, rows, w, j);
    for (; j + 17 <= n; j += 16) {
        const std::size_t at = 6 * j;
        const __m256i q[6] = {halve_vector<0, Three>(r, at, k), halve_vector<1, Three>(r, at, k),
                              halve_vector<2, Three>(r, at, k), halve_vector<3, Three>(r, at, k),
                              halve_vector<4, Three>(r, at, k), halve_vector<5, Three>(r, at, k)};
        store_step(dst + 3 * j, q);
    }
    const std::uint8_t* rest[3] = {rows[0] + 6 * j, rows[1] + 6 * j, rows[2] + 6 * j};
    halve_rows_scalar(dst + 3 * j, rest, w, n - j);
}

void halve_rows_avx2(std::uint8_t* dst, const std::uint8_t* const* rows, const std::uint32_t* w,
                     std::size_t n) {
    (w[2] != 0 ? halve_rows_step<true> : halve_rows_step<false>)(dst, rows, w, n);
}

// halve_odd_rows in the same sixteen-pixel steps and value groups: value o of pixel j reads
// bytes 6j + c - 3, 6j + c and 6j + c + 3 of both rows, within windows at kOddWindow[v]. A lane
// holds the two rows' bytes of the first two pixels (weighed by the rows into two words, then
// by j and n) or of the third one (then by n - 1 - j); j grows across the lanes.
constexpr int kOddWindow[6] = {-5, 2, 26, 33, 57, 66};

struct OddShuffles {
    std::int8_t pair[2][6][32], third[2][6][32];  // [row]
    std::int32_t pixel[6][8];                     // j of each lane from the step's first pixel
};

constexpr OddShuffles odd_shuffles() {
    OddShuffles s{};
    for (int v = 0; v < 6; ++v)
        for (int h = 0; h < 2; ++h)
            for (int u = 0; u < 4; ++u) {
                const int o = step_value(v, h, u), at = source_byte(o) - kOddWindow[v] - 16 * h;
                if (at < 3 || at + 3 > 15) throw "a pixel outside its window";
                s.pixel[v][4 * h + u] = o / 3;
                for (int r = 0; r < 2; ++r) {
                    std::int8_t* pair = s.pair[r][v] + 16 * h + 4 * u;
                    std::int8_t* third = s.third[r][v] + 16 * h + 4 * u;
                    for (int b = 0; b < 4; ++b) pair[b] = third[b] = -1;
                    pair[r] = std::int8_t(at - 3);
                    pair[2 + r] = std::int8_t(at);
                    third[r] = std::int8_t(at + 3);
                }
            }
    return s;
}

constexpr OddShuffles kOddShuffles = odd_shuffles();

struct OddConstants {
    __m256 inverse, bias;
    __m256i rows, near, far;  // the rows' byte weights; j | n << 16 and n - 1 - j of the step
};

template <int V>
__attribute__((target("avx2"), always_inline)) inline __m256i odd_shuffle(
    const std::uint8_t* row, std::size_t at, const std::int8_t* control) {
    return _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at + kOddWindow[V])),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(control)));
}

template <int V>
__attribute__((target("avx2,fma"), always_inline)) inline __m256i halve_odd_vector(
    const std::uint8_t* const* rows, std::size_t at, const OddConstants& k) {
    const __m256i pair = _mm256_or_si256(odd_shuffle<V>(rows[0], at, kOddShuffles.pair[0][V]),
                                         odd_shuffle<V>(rows[1], at, kOddShuffles.pair[1][V]));
    const __m256i third = _mm256_or_si256(odd_shuffle<V>(rows[0], at, kOddShuffles.third[0][V]),
                                          odd_shuffle<V>(rows[1], at, kOddShuffles.third[1][V]));
    const __m256i pixel =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOddShuffles.pixel[V]));
    const __m256i s = _mm256_add_epi32(
        _mm256_madd_epi16(_mm256_maddubs_epi16(pair, k.rows), _mm256_add_epi32(k.near, pixel)),
        _mm256_madd_epi16(_mm256_maddubs_epi16(third, k.rows), _mm256_sub_epi32(k.far, pixel)));
    return _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_cvtepi32_ps(s), k.inverse, k.bias));
}

// The first pixel and those from n - 17 on go alone: they weigh pixels outside the row, or
// their windows reach past it. The quotients are halve_rows_step's, for d <= 2^14.
__attribute__((target("avx2,fma"))) void halve_odd_rows_avx2(std::uint8_t* dst,
                                                             const std::uint8_t* const* rows,
                                                             const std::uint32_t* w,
                                                             std::size_t n) {
    const std::uint32_t d = (w[0] + w[1]) * std::uint32_t(2 * n - 1);
    OddConstants k{_mm256_set1_ps(1.0f / float(d)),
                   _mm256_set1_ps((float(d / 2) + 0.5f) / float(d)),
                   _mm256_set1_epi16(std::int16_t(w[0] | w[1] << 8)), _mm256_setzero_si256(),
                   _mm256_setzero_si256()};
    const std::uint8_t* const r[2] = {rows[0], rows[1]};  // not reloaded after stores
    std::size_t j = std::min<std::size_t>(n, 1);
    halve_odd_span(dst, rows, w, n, 0, j);
    for (; j + 17 <= n; j += 16) {
        k.near = _mm256_set1_epi32(std::int32_t(j | n << 16));
        k.far = _mm256_set1_epi32(std::int32_t(n - 1 - j));
        const std::size_t at = 6 * j;
        const __m256i q[6] = {halve_odd_vector<0>(r, at, k), halve_odd_vector<1>(r, at, k),
                              halve_odd_vector<2>(r, at, k), halve_odd_vector<3>(r, at, k),
                              halve_odd_vector<4>(r, at, k), halve_odd_vector<5>(r, at, k)};
        store_step(dst + 3 * j, q);
    }
    halve_odd_span(dst, rows, w, n, j, n);
}

#endif

constexpr Kernels kScalar{bgr_to_xrgb_scalar, xrgb_to_bgr_scalar, weigh_scalar, weigh_add_scalar,
                          halve_scalar, halve_rows_scalar, halve_odd_rows_scalar};

Kernels detect() {
    Kernels k = kScalar;
    if (platform::scalar_forced()) return k;
#ifdef TAVRINE_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) {
        k.bgr_to_xrgb = bgr_to_xrgb_ssse3;
        k.xrgb_to_bgr = xrgb_to_bgr_ssse3;
    }
    if (__builtin_cpu_supports("avx2")) {
        k.weigh = weigh_rows_avx2<false>;
        k.weigh_add = weigh_rows_avx2<true>;
        k.halve = halve_avx2;
        if (__builtin_cpu_supports("fma")) {
            k.halve_rows = halve_rows_avx2;
            k.halve_odd_rows = halve_odd_rows_avx2;
        }
    }
#endif
    return k;
}

}  // namespace

const Kernels& kernels() {
    static const Kernels k = detect();
    return k;
}

const Kernels& scalar_kernels() { return kScalar; }

}  // namespace tavrine::gdi::px
