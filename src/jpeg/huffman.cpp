// Optimal Huffman tables from symbol counts (code lengths limited to 16 bits) and the codes
// derived from them, validated on the way.
#include <algorithm>

#include "jpeg/internal.hpp"

namespace tavrine {

// Repeatedly merges the two rarest counts, which leaves each symbol's code length in codesize,
// then writes the number of codes per length and the symbols in order of length.
// ExpandHuffmanTable turns that pair into the actual codes. The counts in freq are used up: all
// are zero on return.
void cJpeg::Impl::BuildOptimalTable(HuffmanTable& table, FrequencyArray& freq) {
    constexpr int kSymbols = 257;
    int codesize[kSymbols] = {};
    int others[kSymbols];
    std::fill(std::begin(others), std::end(others), -1);
    freq[256] = 1;  // no real symbol gets the all-1-bits code

    for (;;) {
        // Smallest and next smallest non-zero counts; ties go to the larger symbol.
        int v1 = -1, v2 = -1;
        for (int s = 0; s < kSymbols; ++s) {
            if (freq[std::size_t(s)] == 0) continue;
            if (v1 < 0 || freq[std::size_t(s)] <= freq[std::size_t(v1)]) {
                v2 = v1;
                v1 = s;
            } else if (v2 < 0 || freq[std::size_t(s)] <= freq[std::size_t(v2)]) {
                v2 = s;
            }
        }
        if (v2 < 0) {
            if (v1 >= 0) freq[std::size_t(v1)] = 0;
            break;
        }
        freq[std::size_t(v1)] += freq[std::size_t(v2)];
        freq[std::size_t(v2)] = 0;
        ++codesize[v1];
        // A merge puts both groups one level deeper, so every member's length grows by one. others
        // links a group's members; the first walk ends at v1's tail, where v2's chain is attached.
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codesize[v1];
        }
        others[v1] = v2;
        ++codesize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codesize[v2];
        }
    }

    // Code sizes are below 257, so bits[] by size never overflows.
    int bits[kSymbols + 1] = {};
    int max_size = 0;
    for (int s = 0; s < kSymbols; ++s) {
        if (codesize[s] == 0) continue;
        ++bits[codesize[s]];
        max_size = std::max(max_size, codesize[s]);
    }
    int i = max_size;
    while (i > 16) {
        if (bits[i] > 0) {
            int j = i - 2;
            while (j >= 1 && bits[j] == 0) --j;
            // Two codes of length i and one of length j become one of i - 1 and two of j + 1,
            // keeping the number of codes and the code space used. With i = 17 and j = 15, all
            // three end at 16.
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        } else {
            --i;
        }
    }
    bits[i] -= 1;  // the reserved code point
    for (std::size_t k = 0; k < 16; ++k) table.Bits[k] = std::uint8_t(bits[k + 1]);

    // Lengths from before the limiting still serve here, since only the symbols' order matters.
    // Symbol 256 is left out, matching the code removed from Bits.
    std::size_t p = 0;
    for (int size = 1; size <= max_size; ++size)
        for (int s = 0; s < 256; ++s)
            if (codesize[s] == size) table.HuffVal[p++] = std::uint8_t(s);
}

void cJpeg::Impl::ExpandHuffmanTable(HuffmanTable& table, std::int32_t maxSymbol) {
    auto bad = [] { jpeg::raise_invalid("Bad Huffman Table"); };
    table.CodeMask.fill(0);
    table.Code.fill(-1);
    std::int32_t k = 0, code = 0, mask = 1;
    for (std::size_t length = 1; length <= 16; ++length) {
        const std::int32_t n = table.Bits[length - 1];
        if (k + n > 256) bad();
        for (std::int32_t m = 0; m < n; ++m) {
            const std::size_t s = table.HuffVal[std::size_t(k + m)];
            // A code already set means the symbol is listed twice.
            if (std::int32_t(s) > maxSymbol || table.Code[s] >= 0) bad();
            table.CodeMask[s] = mask;
            table.Code[s] = code;
            ++code;
        }
        k += n;
        mask *= 2;
        // Rejects too many codes for this length, and also an all-ones code: two codes of length 1
        // give code = 2, mask = 2.
        if (code >= mask) bad();
        code *= 2;
    }
    if (k == 0) bad();
}

}  // namespace tavrine
