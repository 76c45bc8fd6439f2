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

#endif

constexpr Kernels kScalar{bgr_to_xrgb_scalar, xrgb_to_bgr_scalar, weigh_scalar, weigh_add_scalar};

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
