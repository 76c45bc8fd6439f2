#include "jpeg/kernels.hpp"

// The vector helpers are always inlined, so no call passes their vectors: the ABI notes on
// passing them do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's AVX-512 intrinsics start some results from an undefined value and warn of it.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "jpeg/transform.hpp"
#include "platform/cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define TAVRINE_JPEG_X86 1
#endif

namespace tavrine::jpeg {

namespace {

// Red, green, blue weights and offset of Y, Cb and Cr (the level shift folded in).
constexpr float kWeights[3][3] = {
    {0.299f, 0.587f, 0.114f}, {-0.16874f, -0.33126f, 0.5f}, {0.5f, -0.41869f, -0.08131f}};
constexpr double kOffsets[3] = {-128.0, 0.0, 0.0};

void convert_row_scalar(float* dst, const std::uint8_t* bgr, std::size_t n,
                        const ColourTables& t) noexcept {
    for (std::size_t i = 0; i < n; ++i, bgr += 3)
        dst[i] = float(((t.red[bgr[2]] + t.green[bgr[1]]) + t.blue[bgr[0]]) + t.offset);
}

bool transform_row_scalar(std::int16_t* out, const float* strip, std::size_t stride,
                          std::size_t blocks, const QuantPlan& plan) noexcept {
    for (std::size_t b = 0; b < blocks; ++b, out += 64) {
        float block[64];
        for (std::size_t r = 0; r < 8; ++r)
            std::memcpy(block + 8 * r, strip + r * stride + 8 * b, 8 * sizeof(float));
        aan_block(block);
        for (std::size_t i = 0; i < 64; ++i)
            if (!quantize_value(block[i], plan.multiplier[i], out[plan.zigzag[i]])) return false;
    }
    return true;
}

#ifdef TAVRINE_JPEG_X86

#define TAVRINE_AVX2 __attribute__((target("avx2")))
#define TAVRINE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

#define TAVRINE_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw")))

// The reference pass on eight lanes, in the compiler's vector types so that one body serves
// every instruction set it is inlined into (it has no target of its own). An assignment of one
// sum or difference of two floats is done in float: rounding the exact double result to float
// gives the same value; the others take their double arithmetic on eight double lanes.
using Doubles = double __attribute__((vector_size(64)));

__attribute__((always_inline)) inline Doubles wide(const __m256& x) {
    return __builtin_convertvector(x, Doubles);
}
__attribute__((always_inline)) inline __m256 narrow(const Doubles& x) {
    return __builtin_convertvector(x, __m256);
}

// Two blocks side by side in 16 lanes (a row of each): their double arithmetic on two halves.
struct Wide16 {
    Doubles lo, hi;
};
__attribute__((always_inline)) inline Wide16 wide(const __m512& x) {
    return {__builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7), Doubles),
            __builtin_convertvector(
                __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15), Doubles)};
}
__attribute__((always_inline)) inline __m512 narrow(const Wide16& x) {
    const __m256 lo = narrow(x.lo), hi = narrow(x.hi);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
__attribute__((always_inline)) inline Wide16 operator+(const Wide16& a, const Wide16& b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
__attribute__((always_inline)) inline Wide16 operator-(const Wide16& a, const Wide16& b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
__attribute__((always_inline)) inline Wide16 operator*(const Wide16& a, double c) {
    return {a.lo * c, a.hi * c};
}

// V is __m256 (one block) or __m512 (two).
template <class V>
__attribute__((always_inline)) inline void pass8(V* d) {
    V t0 = d[0] + d[7], t1 = d[0] - d[7];
    V t2 = d[1] + d[6], t3 = d[1] - d[6];
    V t4 = d[2] + d[5], t5 = d[2] - d[5];
    V t6 = d[3] + d[4], t7 = d[3] - d[4];
    t7 = t5 + t7;
    const V t8 = t0 - t6;
    t6 = t0 + t6;
    t0 = t4 + t2;
    t2 = narrow(((wide(t2) - wide(t4)) + wide(t8)) * kC1);
    t4 = t3 + t1;
    t3 = narrow((wide(t5) + wide(t3)) * kC1);
    t5 = narrow((wide(t4) - wide(t7)) * kC2);
    const auto n5 = wide(t5);
    t7 = narrow(wide(t7) * kC3 - n5);
    t4 = narrow(wide(t4) * kC4 - n5);
    t5 = t3 + t1;
    t1 = t1 - t3;
    d[0] = t6 + t0;
    d[4] = t6 - t0;
    d[1] = t5 + t4;
    d[7] = t5 - t4;
    d[2] = t8 + t2;
    d[6] = t8 - t2;
    d[5] = t7 + t1;
    d[3] = t1 - t7;
}

TAVRINE_AVX2_INLINE void transpose8(__m256* r) {
    const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]), a1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]), a3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]), a5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]), a7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
    r[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    r[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    r[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    r[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    r[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    r[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    r[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    r[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// Both passes of one block read from 8 rows of `stride` floats; r[u], lane v is the output
// of vertical frequency v and horizontal frequency u.
TAVRINE_AVX2_INLINE void transform8(__m256* r, const float* block, std::size_t stride) {
    for (std::size_t k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(block + k * stride);
    pass8(r);
    transpose8(r);
    pass8(r);
}

// The 64 quantized values, transposed row u in both halves of q[u], stored in zigzag order;
// false (nothing stored) when one of them lies outside 16 bits. Values beyond 32 bits were
// converted to INT32_MIN, so they fail the low bound as well.
TAVRINE_AVX2_INLINE bool store_zigzag(std::int16_t* out, const __m256i* q, __m128i lowest,
                                      __m128i highest, const QuantPlan& plan) {
    const __m128i bad = _mm_or_si128(_mm_cmplt_epi32(lowest, _mm_set1_epi32(-32768)),
                                     _mm_cmpgt_epi32(highest, _mm_set1_epi32(32767)));
    if (!_mm_testz_si128(bad, bad)) return false;
#pragma GCC unroll 4
    for (std::size_t g = 0; g < 4; ++g) {
        __m256i z = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (std::size_t c = 0; c < 8; ++c) {
            const __m256i mask =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.shuffle[g][c]));
            z = _mm256_or_si256(z, _mm256_shuffle_epi8(q[c], mask));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), z);
    }
    return true;
}

// One block: transform, quantize, store; false as store_zigzag.
TAVRINE_AVX2_INLINE bool transform_block(std::int16_t* out, const float* block,
                                         std::size_t stride, const QuantPlan& plan) {
    __m256 r[8];
    transform8(r, block, stride);
    __m256i q[8];  // transposed row u, in both halves
    __m128i lowest = _mm_set1_epi32(0), highest = _mm_set1_epi32(0);
    for (std::size_t u = 0; u < 8; ++u) {
        Doubles m;
        std::memcpy(&m, plan.multiplier_td + 8 * u, sizeof m);
        const Doubles x = wide(r[u]) * m;
        // The default rounding mode rounds to nearest, ties to even.
        const __m256d x0 = __m256d(__builtin_shufflevector(x, x, 0, 1, 2, 3));
        const __m256d x1 = __m256d(__builtin_shufflevector(x, x, 4, 5, 6, 7));
        const __m128i lo = _mm256_cvtpd_epi32(x0), hi = _mm256_cvtpd_epi32(x1);
        lowest = _mm_min_epi32(lowest, _mm_min_epi32(lo, hi));
        highest = _mm_max_epi32(highest, _mm_max_epi32(lo, hi));
        q[u] = _mm256_broadcastsi128_si256(_mm_packs_epi32(lo, hi));
    }
    return store_zigzag(out, q, lowest, highest, plan);
}

TAVRINE_AVX2 bool transform_row_avx2(std::int16_t* out, const float* strip, std::size_t stride,
                                     std::size_t blocks, const QuantPlan& plan) noexcept {
    std::size_t b = 0;
    // Two blocks a step: their chains are independent, so one fills the other's waits.
    for (; b + 2 <= blocks; b += 2, out += 128) {
        const bool first = transform_block(out, strip + 8 * b, stride, plan);
        const bool second = transform_block(out + 64, strip + 8 * b + 8, stride, plan);
        if (!first || !second) return false;
    }
    if (b < blocks && !transform_block(out, strip + 8 * b, stride, plan)) return false;
    return true;
}

#define TAVRINE_FMA_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

// transform_block with the quantization in float. A fused multiply-add of the coefficient and
// the multiplier onto 1.5 * 2^23 rounds the exact product once to a whole number (ties to
// even: 1.5 * 2^23 is even) while it lies within 2^22 of 0, and the float's bits less those
// of 1.5 * 2^23 are that number. Further out the bits land outside 16 bits, as the number
// does, so the bound is the same.
TAVRINE_FMA_INLINE bool transform_block_fma(std::int16_t* out, const float* block,
                                            std::size_t stride, const QuantPlan& plan) {
    __m256 r[8];
    transform8(r, block, stride);
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    const __m256i bias = _mm256_set1_epi32(0x4B400000);
    __m256i q[8];  // transposed row u, in both halves
    __m256i lowest = _mm256_setzero_si256(), highest = _mm256_setzero_si256();
    for (std::size_t u = 0; u < 8; ++u) {
        const __m256 rounded =
            _mm256_fmadd_ps(r[u], _mm256_loadu_ps(plan.multiplier_t + 8 * u), magic);
        const __m256i n = _mm256_sub_epi32(_mm256_castps_si256(rounded), bias);
        lowest = _mm256_min_epi32(lowest, n);
        highest = _mm256_max_epi32(highest, n);
        q[u] = _mm256_permute4x64_epi64(_mm256_packs_epi32(n, n), 0x88);
    }
    return store_zigzag(out, q,
                        _mm_min_epi32(_mm256_castsi256_si128(lowest),
                                      _mm256_extracti128_si256(lowest, 1)),
                        _mm_max_epi32(_mm256_castsi256_si128(highest),
                                      _mm256_extracti128_si256(highest, 1)),
                        plan);
}

__attribute__((target("avx2,fma"))) bool transform_row_fma(std::int16_t* out, const float* strip,
                                                           std::size_t stride, std::size_t blocks,
                                                           const QuantPlan& plan) noexcept {
    std::size_t b = 0;
    for (; b + 2 <= blocks; b += 2, out += 128) {
        const bool first = transform_block_fma(out, strip + 8 * b, stride, plan);
        const bool second = transform_block_fma(out + 64, strip + 8 * b + 8, stride, plan);
        if (!first || !second) return false;
    }
    if (b < blocks && !transform_block_fma(out, strip + 8 * b, stride, plan)) return false;
    return true;
}

// Four rows of eight 32-bit values as 32 sixteen-bit ones, in order.
__attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw"), always_inline)) inline __m512i
sixteen_bits(const __m256i* v) {
    using I8 = std::int32_t __attribute__((vector_size(32)));
    using S16 = std::int16_t __attribute__((vector_size(32)));
    // Written out: a lambda would have no target, and clang takes no vector from it here.
    const S16 a = __builtin_convertvector(__builtin_shufflevector(I8(v[0]), I8(v[1]), 0, 1, 2, 3,
                                                                  4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                                  13, 14, 15),
                                          S16);
    const S16 b = __builtin_convertvector(__builtin_shufflevector(I8(v[2]), I8(v[3]), 0, 1, 2, 3,
                                                                  4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                                  13, 14, 15),
                                          S16);
    return __m512i(__builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                           15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                           29, 30, 31));
}

#define TAVRINE_AVX512_INLINE                                                     \
    __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw"), always_inline)) \
    inline

// transpose8 on both blocks of 16 lanes at once.
TAVRINE_AVX512_INLINE void transpose16(__m512* r) {
    const __m512 a0 = _mm512_unpacklo_ps(r[0], r[1]), a1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 a2 = _mm512_unpacklo_ps(r[2], r[3]), a3 = _mm512_unpackhi_ps(r[2], r[3]);
    const __m512 a4 = _mm512_unpacklo_ps(r[4], r[5]), a5 = _mm512_unpackhi_ps(r[4], r[5]);
    const __m512 a6 = _mm512_unpacklo_ps(r[6], r[7]), a7 = _mm512_unpackhi_ps(r[6], r[7]);
    const __m512 b0 = _mm512_shuffle_ps(a0, a2, 0x44), b1 = _mm512_shuffle_ps(a0, a2, 0xEE);
    const __m512 b2 = _mm512_shuffle_ps(a1, a3, 0x44), b3 = _mm512_shuffle_ps(a1, a3, 0xEE);
    const __m512 b4 = _mm512_shuffle_ps(a4, a6, 0x44), b5 = _mm512_shuffle_ps(a4, a6, 0xEE);
    const __m512 b6 = _mm512_shuffle_ps(a5, a7, 0x44), b7 = _mm512_shuffle_ps(a5, a7, 0xEE);
    // The 128-bit halves of each block's rows, as transpose8's permute2f128 takes them.
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i second =
        _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    r[0] = _mm512_permutex2var_ps(b0, first, b4);
    r[1] = _mm512_permutex2var_ps(b1, first, b5);
    r[2] = _mm512_permutex2var_ps(b2, first, b6);
    r[3] = _mm512_permutex2var_ps(b3, first, b7);
    r[4] = _mm512_permutex2var_ps(b0, second, b4);
    r[5] = _mm512_permutex2var_ps(b1, second, b5);
    r[6] = _mm512_permutex2var_ps(b2, second, b6);
    r[7] = _mm512_permutex2var_ps(b3, second, b7);
}

// A block's quantized values, transposed row u in v[u], stored in zigzag order; false
// (nothing stored) when one lies outside 16 bits. Values beyond 32 bits were converted to
// INT32_MIN: they fail the low bound too.
TAVRINE_AVX512_INLINE bool store_block(std::int16_t* out, const __m256i* v, __m512i low,
                                       __m512i high) {
    __m256i lowest = _mm256_setzero_si256(), highest = _mm256_setzero_si256();
    for (std::size_t u = 0; u < 8; ++u) {
        lowest = _mm256_min_epi32(lowest, v[u]);
        highest = _mm256_max_epi32(highest, v[u]);
    }
    const __mmask8 bad = _mm256_cmplt_epi32_mask(lowest, _mm256_set1_epi32(-32768)) |
                         _mm256_cmpgt_epi32_mask(highest, _mm256_set1_epi32(32767));
    if (bad) return false;
    const __m512i a = sixteen_bits(v), c = sixteen_bits(v + 4);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi16(a, low, c));
    _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi16(a, high, c));
    return true;
}

// Two blocks at a time in 16 lanes, a last odd one in 8.
TAVRINE_AVX512 bool transform_row_avx512(std::int16_t* out, const float* strip,
                                         std::size_t stride, std::size_t blocks,
                                         const QuantPlan& plan) noexcept {
    const __m512i low = _mm512_load_si512(plan.from_t), high = _mm512_load_si512(plan.from_t + 32);
    std::size_t b = 0;
    for (; b + 2 <= blocks; b += 2, out += 128) {
        __m512 r[8];
        for (std::size_t k = 0; k < 8; ++k) r[k] = _mm512_loadu_ps(strip + 8 * b + k * stride);
        pass8(r);
        transpose16(r);
        pass8(r);
        __m256i v[2][8];  // by block, transposed row u as 32-bit values
        for (std::size_t u = 0; u < 8; ++u) {
            // Converted in place: clang takes no vector from a call without this target.
            const Doubles m = __builtin_convertvector(_mm256_loadu_ps(plan.multiplier_t + 8 * u),
                                                      Doubles);
            const Doubles x0 = __builtin_convertvector(
                                   __builtin_shufflevector(r[u], r[u], 0, 1, 2, 3, 4, 5, 6, 7),
                                   Doubles) *
                               m;
            const Doubles x1 = __builtin_convertvector(__builtin_shufflevector(r[u], r[u], 8, 9,
                                                                               10, 11, 12, 13,
                                                                               14, 15),
                                                       Doubles) *
                               m;
            v[0][u] = _mm512_maskz_cvtpd_epi32(0xFF, __m512d(x0));  // nearest, ties to even
            v[1][u] = _mm512_maskz_cvtpd_epi32(0xFF, __m512d(x1));
        }
        if (!store_block(out, v[0], low, high) || !store_block(out + 64, v[1], low, high))
            return false;
    }
    if (b < blocks) {
        __m256 r[8];
        transform8(r, strip + 8 * b, stride);
        __m256i v[8];  // transposed row u as 32-bit values
        for (std::size_t u = 0; u < 8; ++u) {
            const Doubles x = __builtin_convertvector(r[u], Doubles) *
                              __builtin_convertvector(_mm256_loadu_ps(plan.multiplier_t + 8 * u),
                                                      Doubles);
            v[u] = _mm512_maskz_cvtpd_epi32(0xFF, __m512d(x));
        }
        if (!store_block(out, v, low, high)) return false;
    }
    return true;
}

TAVRINE_AVX2 void convert_row_avx2(float* dst, const std::uint8_t* bgr, std::size_t n,
                                   const ColourTables& t) noexcept {
    const __m128i split = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    const __m256d wr = _mm256_set1_pd(t.weights[0]), wg = _mm256_set1_pd(t.weights[1]);
    const __m256d wb = _mm256_set1_pd(t.weights[2]), off = _mm256_set1_pd(t.offset);
    std::size_t i = 0;
    // A 16-byte load covers 4 pixels and 4 bytes more, so stop while 6 pixels remain.
    for (; i + 6 <= n; i += 4) {
        const __m128i p =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i)), split);
        const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(p));
        const __m256d g = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(p, 4)));
        const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(p, 8)));
        // The products are exact, so they equal the table entries.
        const __m256d v =
            _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, wr), _mm256_mul_pd(g, wg)),
                                        _mm256_mul_pd(b, wb)),
                          off);
        _mm_storeu_ps(dst + i, _mm256_cvtpd_ps(v));
    }
    convert_row_scalar(dst + i, bgr + 3 * i, n - i, t);
}

// Eight pixels at a time in float: the exact whole-part and rest sums of ColourTables, each
// fused step exact, then one rounded add.
__attribute__((target("avx2,fma"))) void convert_row_fma(float* dst, const std::uint8_t* bgr,
                                                         std::size_t n,
                                                         const ColourTables& t) noexcept {
    const __m256i blue = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1,
                                          -1, 0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1,
                                          -1, -1);
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
    const __m256 rw = _mm256_set1_ps(t.whole[0]), gw = _mm256_set1_ps(t.whole[1]),
                 bw = _mm256_set1_ps(t.whole[2]);
    const __m256 rr = _mm256_set1_ps(t.rest[0]), gr = _mm256_set1_ps(t.rest[1]),
                 br = _mm256_set1_ps(t.rest[2]);
    const __m256 off = _mm256_set1_ps(t.offset_f);
    std::size_t i = 0;
    // The second 16-byte load covers pixels i + 4 .. i + 7 and 4 bytes more.
    for (; i + 10 <= n; i += 8) {
        const __m256i p = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i + 12)), 1);
        const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, blue));
        const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, _mm256_add_epi8(blue, one)));
        const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, _mm256_add_epi8(blue, two)));
        const __m256 whole =
            _mm256_fmadd_ps(b, bw, _mm256_fmadd_ps(g, gw, _mm256_fmadd_ps(r, rw, off)));
        const __m256 rest = _mm256_fmadd_ps(b, br, _mm256_fmadd_ps(g, gr, _mm256_mul_ps(r, rr)));
        _mm256_storeu_ps(dst + i, _mm256_add_ps(whole, rest));
    }
    convert_row_scalar(dst + i, bgr + 3 * i, n - i, t);
}

// The low four bytes of a and of b as eight doubles.
__attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw"), always_inline)) inline Doubles
eight_doubles(__m128i a, __m128i b) {
    using Ints = std::int32_t __attribute__((vector_size(32)));
    const __m256i v = _mm256_set_m128i(_mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(a));
    return __builtin_convertvector(Ints(v), Doubles);
}

// Eight pixels at a time, the products and sums on eight double lanes.
TAVRINE_AVX512 void convert_row_avx512(float* dst, const std::uint8_t* bgr, std::size_t n,
                                       const ColourTables& t) noexcept {
    const __m128i split = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    const double wr = t.weights[0], wg = t.weights[1], wb = t.weights[2], off = t.offset;
    std::size_t i = 0;
    // The second 16-byte load covers pixels i + 4 .. i + 7 and 4 bytes more.
    for (; i + 10 <= n; i += 8) {
        const __m128i p0 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i)), split);
        const __m128i p1 = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i + 12)), split);
        const Doubles b = eight_doubles(p0, p1);
        const Doubles g = eight_doubles(_mm_srli_si128(p0, 4), _mm_srli_si128(p1, 4));
        const Doubles r = eight_doubles(_mm_srli_si128(p0, 8), _mm_srli_si128(p1, 8));
        // The products are exact, so they equal the table entries.
        _mm256_storeu_ps(dst + i,
                         __builtin_convertvector(((r * wr + g * wg) + b * wb) + off, __m256));
    }
    convert_row_avx2(dst + i, bgr + 3 * i, n - i, t);
}

#define TAVRINE_AVX512VBMI \
    __attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq,avx512bw,avx512vbmi")))

// Sixteen pixels at a time from one masked load, split into channels by one byte permute. Each
// product is exact, so a fused multiply-add rounds its sum as the separate add does.
TAVRINE_AVX512VBMI void convert_row_avx512vbmi(float* dst, const std::uint8_t* bgr, std::size_t n,
                                               const ColourTables& t) noexcept {
    alignas(64) static constexpr std::uint8_t kSplit[64] = {
        0,  3,  6,  9,  12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45,  // blue
        1,  4,  7,  10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46,  // green
        2,  5,  8,  11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47,  // red
    };
    const __m512i split = _mm512_load_si512(kSplit);
    const __m512d wr = _mm512_set1_pd(t.weights[0]), wg = _mm512_set1_pd(t.weights[1]);
    const __m512d wb = _mm512_set1_pd(t.weights[2]), off = _mm512_set1_pd(t.offset);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(bgr + 3 * i) + 1024, _MM_HINT_T0);
        const __m512i p = _mm512_permutexvar_epi8(
            split, _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFu, bgr + 3 * i));
        const __m512i b = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(p));
        const __m512i g = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(p, 1));
        const __m512i r = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(p, 2));
        for (int h = 0; h < 2; ++h) {
            const __m512d bd = _mm512_cvtepi32_pd(h ? _mm512_extracti64x4_epi64(b, 1)
                                                    : _mm512_castsi512_si256(b));
            const __m512d gd = _mm512_cvtepi32_pd(h ? _mm512_extracti64x4_epi64(g, 1)
                                                    : _mm512_castsi512_si256(g));
            const __m512d rd = _mm512_cvtepi32_pd(h ? _mm512_extracti64x4_epi64(r, 1)
                                                    : _mm512_castsi512_si256(r));
            const __m512d v = _mm512_add_pd(
                _mm512_fmadd_pd(bd, wb, _mm512_fmadd_pd(gd, wg, _mm512_mul_pd(rd, wr))), off);
            _mm256_storeu_ps(dst + i + 8 * std::size_t(h), _mm512_cvtpd_ps(v));
        }
    }
    convert_row_avx512(dst + i, bgr + 3 * i, n - i, t);
}


#endif

constexpr Kernels kScalar{convert_row_scalar, transform_row_scalar};

// The vector tables this CPU runs, the widest last.
std::vector<Kernels> supported() {
    std::vector<Kernels> sets;
#ifdef TAVRINE_JPEG_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) sets.push_back({convert_row_avx2, transform_row_avx2});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        sets.push_back({convert_row_fma, transform_row_fma});
    const bool avx512 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512bw");
    if (avx512) sets.push_back({convert_row_avx512, transform_row_avx512});
    if (avx512 && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512vbmi"))
        sets.push_back({convert_row_avx512vbmi, transform_row_avx512});
#endif
    return sets;
}

const std::vector<Kernels>& supported_sets() {
    static const std::vector<Kernels> sets = supported();
    return sets;
}

Kernels detect() {
    if (platform::scalar_forced() || supported_sets().empty()) return kScalar;
    return supported_sets().back();
}

}  // namespace

ColourTables colour_tables(int component) {
    ColourTables t;
    for (int c = 0; c < 3; ++c) t.weights[c] = kWeights[component][c];
    t.offset = kOffsets[component];
    t.offset_f = float(t.offset);
    for (int c = 0; c < 3; ++c) {
        t.whole[c] = std::trunc(t.weights[c] * 65536.0f) / 65536.0f;
        t.rest[c] = t.weights[c] - t.whole[c];
    }
    for (int v = 0; v < 256; ++v) {
        t.red[v] = double(v) * double(t.weights[0]);
        t.green[v] = double(v) * double(t.weights[1]);
        t.blue[v] = double(v) * double(t.weights[2]);
    }
    return t;
}

QuantPlan quant_plan(const std::array<float, 64>& multipliers,
                     const std::array<std::int32_t, 64>& zigzag_index) {
    QuantPlan p;
    for (std::size_t v = 0; v < 8; ++v) {
        for (std::size_t u = 0; u < 8; ++u) {
            const auto k = std::size_t(zigzag_index[v * 8 + u] & 63);
            p.multiplier[v * 8 + u] = p.multiplier_t[u * 8 + v] = multipliers[k];
            p.zigzag[v * 8 + u] = p.zigzag_t[u * 8 + v] = std::uint8_t(k);
        }
    }
    for (auto& g : p.shuffle)
        for (auto& c : g) std::fill(std::begin(c), std::end(c), std::uint8_t(0x80));
    for (std::size_t t = 0; t < 64; ++t) {
        // Zigzag position k takes element v of transposed row u.
        const std::size_t k = p.zigzag_t[t], u = t / 8, v = t % 8;
        std::uint8_t* mask = p.shuffle[k / 16][u] + (k % 16) * 2;
        mask[0] = std::uint8_t(2 * v);
        mask[1] = std::uint8_t(2 * v + 1);
        p.from_t[k] = std::uint16_t(t);
    }
    for (std::size_t t = 0; t < 64; ++t) p.multiplier_td[t] = double(p.multiplier_t[t]);
    return p;
}

const Kernels& kernels() {
    static const Kernels k = detect();
    return k;
}

const Kernels& scalar_kernels() { return kScalar; }

std::vector<const Kernels*> vector_kernels() {
    std::vector<const Kernels*> all;
    for (const Kernels& k : supported_sets()) all.push_back(&k);
    return all;
}

}  // namespace tavrine::jpeg
