// Quantized blocks as the scans read them: magnitude categories, the mask of a block's non-zero
// coefficients and its AC symbols as coded entries, shared by the statistics, the coder and the
// packed store.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "jpeg/encoder.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrine::jpeg {

inline constexpr int kZrl = 0xF0;
inline constexpr int kEob = 0x00;

constexpr int size_of(int v) { return std::bit_width(unsigned(v < 0 ? -v : v)); }

// The low s bits of v, or of v - 1 for a negative v (the ones' complement of |v|).
constexpr std::uint32_t extra_bits(int v, int s) {
    return std::uint32_t(v < 0 ? v - 1 : v) & ((std::uint32_t(1) << s) - 1);
}

// A value as coded: extra bits << 16 | magnitude category. From a table for the values of 8-bit
// samples, which are all but never larger.
constexpr std::uint32_t coded_value(int v) {
    const int s = size_of(v);
    return extra_bits(v, s) << 16 | std::uint32_t(s);
}
inline constexpr int kCodedReach = 2048;
inline constexpr auto kCoded = [] {
    std::array<std::uint32_t, 2 * kCodedReach> t{};
    for (int v = -kCodedReach; v < kCodedReach; ++v) t[std::size_t(v + kCodedReach)] = coded_value(v);
    return t;
}();
inline std::uint32_t coded(int v) {
    const auto i = unsigned(v + kCodedReach);
    return i < kCoded.size() ? kCoded[i] : coded_value(v);
}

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

// A block's AC symbols as entries: extra bits << 16 | kLast on the block's last entry | the
// symbol. A magnitude of 2^15 has 16 extra bits, which no symbol tells: its symbol (whose low
// 4 bits then read 0) is followed by an entry of symbol kRaw holding the bits. After 15 zeros
// its symbol is 256, which has no code.
inline constexpr std::uint32_t kLast = 0x8000;
inline constexpr std::uint32_t kRaw = 257;
inline constexpr std::uint32_t kSymbolBits = 0x1FF;
// What one block may write: 63 values, each with a kRaw entry, and the ZRL stores past the end.
inline constexpr std::size_t kMostEntries = 2 * 63 + 4;

// Counts of AC symbols in two sets taken in turn, so that a run of equal symbols does not wait
// for each increment of the one before.
struct AcCounts {
    std::array<std::int32_t, 2 * 257> halves{};
    std::size_t half = 0;  // where the next count goes: 0 or 257
    void add_to(FrequencyArray& f) const {
        for (std::size_t s = 0; s < f.size(); ++s) f[s] += halves[s] + halves[257 + s];
    }
};

// Writes the entries of block b, whose AC coefficients are not zero where `ac` has a bit, from
// out on (at most kMostEntries) and returns their end; counts their symbols into `counts` when
// it is given. Sets `uncodable` for a symbol 256.
template <bool Count>
[[gnu::always_inline]] inline std::uint32_t* block_entries(const std::int16_t* b,
                                                           std::uint64_t ac, std::uint32_t* out,
                                                           AcCounts* counts, bool& uncodable) {
    std::int32_t* c = Count ? counts->halves.data() : nullptr;
    std::size_t half = Count ? counts->half : 0;
    const std::uint32_t* const table = kCoded.data();  // once, not at each value
    std::uint64_t last = 0;
    while (ac) {
        const auto k = std::uint64_t(std::countr_zero(ac));
        ac &= ac - 1;
        auto run = std::uint32_t(k - last - 1);
        last = k;
        if (run > 15) [[unlikely]] {
            const std::uint32_t zrl = run >> 4;
            if constexpr (Count) c[kZrl] += std::int32_t(zrl);
            // Three at most; those past the count are written over.
            out[0] = out[1] = out[2] = kZrl;
            out += zrl;
            run &= 15;
        }
        const int v = b[k];
        std::uint32_t e;
        if (const auto i = std::size_t(std::ptrdiff_t(v) + kCodedReach); i < kCoded.size())
            [[likely]] {
            e = table[i] + run * 16;
        } else {
            e = coded_value(v);
            if ((e & 31) > 15) {
                // Only -32768: its symbol, then the 16 bits.
                const std::uint32_t symbol = run * 16 + 16;
                uncodable = uncodable || symbol > 255;
                if constexpr (Count) ++c[half + symbol];
                half ^= 257;
                *out++ = symbol;
                *out++ = (e & 0xFFFF0000u) | kRaw;
                continue;
            }
            e += run * 16;
        }
        if constexpr (Count) ++c[half + (e & 0xFF)];
        half ^= 257;
        *out++ = e;
    }
    if (last != 63) {
        if constexpr (Count) ++c[half + kEob];
        half ^= 257;
        *out++ = kEob | kLast;
    } else {
        out[-1] |= kLast;
    }
    if constexpr (Count) counts->half = half;
    return out;
}

// Appends a row of `count` blocks to a component's packed store.
void pack_row(cJpeg::Impl::PackedComponent& pc, const std::int16_t* blocks, std::size_t count);

}  // namespace tavrine::jpeg
