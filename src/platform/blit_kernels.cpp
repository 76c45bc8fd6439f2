// The row kernel table: scalar references first, vector versions where the CPU has them.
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

#endif

constexpr Kernels kScalar{bgr_to_xrgb_scalar, xrgb_to_bgr_scalar, weigh_scalar, weigh_add_scalar,
                          halve_scalar};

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
