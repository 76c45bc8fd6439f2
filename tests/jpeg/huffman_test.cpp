// Optimal tables from counts and the codes derived from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jpeg_fixture.hpp"

namespace tavrine {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;

// One row of OptimalTables: the counts go in, and the table and codes they must give come out. An
// empty codes list, as in the doubling row, skips the check of single codes but still runs the
// expansion.
struct HuffmanCase {
    const char* name;
    std::vector<std::pair<int, int>> counts;  // symbol, count
    std::vector<int> bits;                    // leading Bits entries; the rest are 0
    std::vector<int> huffval;
    std::vector<std::pair<int, const char*>> codes;  // symbol, code as binary digits
};

std::vector<int> bits_of(const HuffmanTable& t) {
    return std::vector<int>(t.Bits.begin(), t.Bits.end());
}

// Each row goes through BuildOptimalTable, which fills Bits and HuffVal from the counts, and then
// ExpandHuffmanTable, which derives the Code and CodeMask that code_of reads.
TEST(JpegHuffman, OptimalTables) {
    std::vector<std::pair<int, int>> doubling;
    // Each count is one more than the sum of all smaller ones, so every merge adds a single leaf
    // to a chain. With the reserved point, symbol 19 gets length 1 and symbol 0 length 20. After
    // the limit, lengths 1 to 13 hold one code each and length 16 holds seven, which leaves only
    // the all-ones code free.
    for (int s = 0; s < 20; ++s) doubling.emplace_back(s, 1 << s);
    std::vector<int> descending;
    for (int s = 19; s >= 0; --s) descending.push_back(s);
    const HuffmanCase cases[] = {
        {"two symbols", {{0, 1}, {1, 1}}, {1, 1}, {0, 1}, {{0, "0"}, {1, "10"}}},
        // Ties go to the larger symbol: 3 gets the longer code, the reserved point 111.
        {"four equal",
         {{0, 5}, {1, 5}, {2, 5}, {3, 5}},
         {0, 3, 1},
         {0, 1, 2, 3},
         {{0, "00"}, {1, "01"}, {2, "10"}, {3, "110"}}},
        {"one symbol", {{1, 7}}, {1}, {1}, {{1, "0"}}},
        // Code sizes up to 20 before the limit to 16 bits.
        {"doubling", doubling, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 7}, descending, {}},
    };
    for (const HuffmanCase& c : cases) {
        SCOPED_TRACE(c.name);
        cJpeg::Impl j;
        FrequencyArray freq{};
        for (auto [s, n] : c.counts) freq[std::size_t(s)] = n;
        HuffmanTable t;
        j.BuildOptimalTable(t, freq);
        // Building uses up the counts: the caller's array is all zero afterwards.
        EXPECT_THAT(freq, Each(0));
        std::vector<int> bits = c.bits;
        bits.resize(16, 0);
        EXPECT_THAT(bits_of(t), ElementsAreArray(bits));
        EXPECT_THAT(std::vector<int>(t.HuffVal.begin(),
                                     t.HuffVal.begin() + std::ptrdiff_t(c.huffval.size())),
                    ElementsAreArray(c.huffval));
        j.ExpandHuffmanTable(t, 255);
        for (auto [s, code] : c.codes) EXPECT_EQ(code_of(t, s), code) << s;
        // Symbol 200 occurs in no row, so it shows how a symbol without a code looks after
        // expansion: mask 0 and code -1.
        EXPECT_EQ(t.CodeMask[200], 0);
        EXPECT_EQ(t.Code[200], -1);
    }
}

// Building from no counts raises nothing; the error comes only when the empty table is expanded.
TEST(JpegHuffman, EmptyCountsGiveAnEmptyTableThatFails) {
    cJpeg::Impl j;
    FrequencyArray freq{};
    HuffmanTable t;
    j.BuildOptimalTable(t, freq);
    EXPECT_THAT(t.Bits, Each(0));
    expect_error(1, "Bad Huffman Table", [&] { j.ExpandHuffmanTable(t, 255); });
}

TEST(JpegHuffman, ExpandValidates) {
    auto table = [](std::vector<int> bits, std::vector<int> values) {
        HuffmanTable t;
        for (std::size_t i = 0; i < bits.size(); ++i) t.Bits[i] = std::uint8_t(bits[i]);
        for (std::size_t i = 0; i < values.size(); ++i) t.HuffVal[i] = std::uint8_t(values[i]);
        return t;
    };
    const struct {
        const char* name;
        HuffmanTable t;
        // Largest symbol value the expansion accepts; the DC rows vary it with the sample
        // precision, 11 or 15.
        int max;
        bool ok;
    } cases[] = {
        {"dc symbol 11", table({1}, {11}), 11, true},
        {"dc symbol 12 with 8-bit samples", table({1}, {12}), 11, false},
        {"dc symbol 12 with 12-bit samples", table({1}, {12}), 15, true},
        {"symbol twice", table({0, 2}, {3, 3}), 255, false},
        {"all-ones code of length 1", table({2}, {0, 1}), 255, false},
        {"all-ones code of length 2", table({0, 4}, {0, 1, 2, 3}), 255, false},
        {"full but for the all-ones code", table({0, 3}, {0, 1, 2}), 255, true},
        {"more than 256 symbols", table({0, 0, 0, 0, 0, 0, 0, 0, 255, 2}, std::vector<int>(256, 0)),
         255, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cJpeg::Impl j;
        // The row is const and expansion writes the codes into the table, so it works on a copy.
        HuffmanTable t = c.t;
        if (c.ok)
            EXPECT_NO_THROW(j.ExpandHuffmanTable(t, c.max));
        else
            expect_error(1, "Bad Huffman Table", [&] { j.ExpandHuffmanTable(t, c.max); });
    }
}

}  // namespace
}  // namespace tavrine
