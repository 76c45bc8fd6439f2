// Quantized blocks as the scans read them: magnitude categories, the mask of a block's non-zero
// coefficients and its AC symbols, shared by the statistics, the coder and the packed store.
#pragma once

#include <bit>
#include <cstdint>

#include "jpeg/encoder.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrine::jpeg {

inline constexpr int kZrl = 0xF0;
inline constexpr int kEob = 0x00;

inline int size_of(int v) { return std::bit_width(unsigned(v < 0 ? -v : v)); }

// Bit i set when coefficient i of the block is not zero.
inline std::uint64_t nonzero_mask(const std::int16_t* b) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto zeros = [b, zero](int i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8));
        return std::uint64_t(unsigned(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(c, zero)))));
    };
    return ~(zeros(0) | zeros(16) << 16 | zeros(32) << 32 | zeros(48) << 48);
#else
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= std::uint64_t(b[i] != 0) << i;
    return m;
#endif
}

// Counts the AC symbols of one block: `ac` is the mask of its non-zero AC coefficients and
// value(k) gives coefficient k, called once for each set bit in increasing order.
template <class Value>
void count_ac(std::uint64_t ac, Value&& value, FrequencyArray& counts) {
    int last = 0;
    while (ac) {
        const int k = std::countr_zero(ac);
        ac &= ac - 1;
        const int run = k - last - 1;
        if (run > 15) [[unlikely]]
            counts[kZrl] += run >> 4;
        ++counts[std::size_t((run & 15) * 16 + size_of(value(k)))];
        last = k;
    }
    if (last != 63) ++counts[kEob];
}

}  // namespace tavrine::jpeg
