// The bit writer, block coding, scan grouping, the interleaved order and the statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "jpeg/bits.hpp"
#include "jpeg/blocks.hpp"
#include "jpeg_fixture.hpp"
#include "libjpeg_reader.hpp"

namespace tavrine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the entropy coding stage of a JPEG encoder by giving a cJpeg::Impl known coefficients and
// comparing the bytes it produces with bytes derived another way. Tests that call PutBits,
// EncodeBlock or WriteScans directly go through start_output first, and read the result as the
// part of OutputBytes below OutputPosition. Huffman tables come from symbol statistics, so they
// have to be built before blocks are coded and before the expected bits are put together. The
// later tests go through SaveBinary and compare its scans with WriteScans, with a packed
// coefficient store and with what libjpeg reads back.
std::vector<std::uint8_t> written(const cJpeg::Impl& j) {
    return std::vector<std::uint8_t>(j.OutputBytes.begin(),
                                     j.OutputBytes.begin() + j.OutputPosition);
}

// The size is a hard limit, since writing past it raises error 9 instead of growing the buffer.
// Resetting the bit writer drops bits left over from an earlier use of the same encoder, which
// would otherwise lead the new output.
void start_output(cJpeg::Impl& j, std::size_t size = 4096) {
    j.OutputBytes.assign(size, 0);
    j.OutputPosition = 0;
    j.ResetBitWriter();
}

// The bit writer as the byte-at-a-time rule states it.
struct BitModel {
    std::vector<std::uint8_t> out;
    // buffer collects the byte being built and mask marks the place of the next bit, from 128 down
    // to 1. A mask of 128 means that nothing is pending.
    int buffer = 0, mask = 128;
    void put(int m, int value) {
        // m selects bits from the top down, so put(4, 5) visits 4, 2, 1 and appends 1, 0, 1. An m
        // that is not a power of two tests several bits at once: 6 goes 6, 3, 1, so value 2
        // appends 1, 1, 0. Zero or less appends nothing.
        for (; m > 0; m /= 2) {
            if (value & m) buffer |= mask;
            if (mask == 1) {
                out.push_back(std::uint8_t(buffer));
                if (buffer == 0xFF) out.push_back(0);
                buffer = 0;
                mask = 128;
            } else {
                mask /= 2;
            }
        }
    }
    void flush() {
        // Passing the current mask as m appends exactly as many 1-bits as the byte has places
        // left: mask 8 gives 8, 4, 2, 1, four bits. Without the test, an empty buffer would gain a
        // whole 0xFF byte and its stuffed zero.
        if (mask != 128) put(mask, -1);
    }
};

TEST(JpegBits, PutBitsAndFlush) {
    cJpeg::Impl j;
    start_output(j);
    j.PutBits(4, 5);  // 101
    j.PutBits(1, 1);  // 1
    EXPECT_EQ(j.OutputPosition, 0);
    // The four bits 1011 sit in the upper half of the byte, and the next one belongs at 8. Nothing
    // reaches OutputBytes until the byte is full; the flush then fills the lower half with ones,
    // giving 0xBF.
    EXPECT_EQ(j.BitBuffer, 0xB0);
    EXPECT_EQ(j.BitMask, 8);
    j.PutBits(0, 1);  // no bits
    j.FlushBits();
    EXPECT_THAT(written(j), ElementsAre(0xBF));
    EXPECT_EQ(j.BitMask, 128);
    j.FlushBits();  // nothing pending
    EXPECT_EQ(j.OutputPosition, 1);

    start_output(j);
    j.PutBits(128, 0xFF);  // a full 0xFF byte is stuffed
    j.PutBits(8, 0xF);     // and so is one that the fill bits complete
    j.FlushBits();
    EXPECT_THAT(written(j), ElementsAre(0xFF, 0x00, 0xFF, 0x00));

    // The single byte holds the 0xFF but not the zero stuffed after it, so the error comes after
    // the first store and the byte stays in the buffer.
    start_output(j, 1);
    expect_error(9, "Subscript out of range", [&] { j.PutBits(128, 0xFF); });
    EXPECT_EQ(j.OutputBytes[0], 0xFF);
}

TEST(JpegBits, MatchesTheByteRuleOnRandomSequences) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 200; ++trial) {
        cJpeg::Impl j;
        // A call appends at most 16 bits and there are at most 299 calls, so the output is under
        // 600 bytes, or 1200 if each were stuffed. The buffer cannot run out here.
        start_output(j, 8192);
        BitModel model;
        const int calls = int(rng() % 300);
        for (int i = 0; i < calls; ++i) {
            int mask;
            switch (rng() % 6) {
                case 0:
                    mask = int(rng() % 0x7FFF);
                    break;  // not a single bit
                case 1:
                    mask = 0;
                    break;
                default:
                    mask = 1 << (rng() % 16);
            }
            // Mostly 1-bits, so that 0xFF bytes and their stuffing are common.
            const int value = (rng() % 3) ? -1 ^ int(rng() % 4) : int(rng());
            j.PutBits(mask, value);
            model.put(mask, value);
            // The pending bits are compared after each call, so a mismatch is caught at the call
            // that caused it and not some bytes later in the output.
            ASSERT_EQ(j.BitBuffer, model.buffer);
            ASSERT_EQ(j.BitMask, model.mask);
        }
        j.FlushBits();
        model.flush();
        ASSERT_EQ(written(j), model.out) << trial;
    }
}

// The scans' writer, kept across many words rich in 0xFF bytes, in a buffer with room to spare
// and in one that the stream fills exactly.
TEST(JpegBits, WriterMatchesTheByteRuleAcrossWords) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<std::pair<std::uint32_t, int>> puts(rng() % 2000);
        BitModel model;
        for (auto& [bits, n] : puts) {
            n = 1 + int(rng() % 31);
            bits = (rng() % 4 ? ~std::uint32_t(rng() % 8) : std::uint32_t(rng())) &
                   ((std::uint32_t(1) << n) - 1);
            model.put(1 << (n - 1), int(bits));
        }
        model.flush();
        for (const std::size_t spare : {std::size_t(0), std::size_t(64)}) {
            cJpeg::Impl j;
            start_output(j, model.out.size() + spare);
            jpeg::BitWriter w(j);
            for (const auto& [bits, n] : puts) w.put(bits, n);
            w.flush();
            w.store(j);
            ASSERT_EQ(written(j), model.out) << trial << " " << spare;
        }
    }
}

// Tables with a code for every DC category and every AC symbol.
void full_tables(cJpeg::Impl& j) {
    FrequencyArray freq{};
    // A symbol needs a non-zero count to be given a code. The uneven counts, 1 to 12 here and 1 to
    // 7 below, lead to codes of different lengths.
    for (int s = 0; s < 12; ++s) freq[std::size_t(s)] = 1 + s;
    j.BuildOptimalTable(j.DcTables[0], freq);
    j.ExpandHuffmanTable(j.DcTables[0], 11);
    // This overwrites entries 0 to 255, including the twelve that held the DC counts, so the array
    // can be used again for the AC table.
    for (int s = 0; s < 256; ++s) freq[std::size_t(s)] = 1 + s % 7;
    j.BuildOptimalTable(j.AcTables[0], freq);
    j.ExpandHuffmanTable(j.AcTables[0], 255);
}

TEST(JpegScan, EncodeBlock) {
    struct Case {
        const char* name;
        int predictor;
        std::vector<std::pair<int, int>> coefficients;  // zigzag position, value
        // Writes the symbols the block should produce, using the same tables as the encoder. The
        // expectation therefore fixes the choice and order of symbols and does not depend on which
        // codes the tables assign.
        std::function<void(BitString&, const HuffmanTable&, const HuffmanTable&)> expected;
    };
    const Case cases[] = {
        {"zero block",
         0,
         {},
         [](BitString& b, auto& dc, auto& ac) {
             b.dc(dc, 0);
             b.code(ac, 0x00);
         }},
        {"small values",
         5,
         {{0, 3}, {1, -1}, {2, 3}, {3, -3}},
         [](BitString& b, auto& dc, auto& ac) {
             // The DC value is coded as its difference from the predictor, 3 - 5 = -2.
             b.dc(dc, -2);  // category 2, bits 01
             // An AC symbol holds the run of zeros before the value in its high four bits and the
             // value's bit size in the low four. Here the run is 0 and the size 1.
             b.code(ac, 0x01);
             b.extra(-1, 1);  // 0
             b.code(ac, 0x02);
             b.extra(3, 2);  // 11
             b.code(ac, 0x02);
             b.extra(-3, 2);  // 00
             b.code(ac, 0x00);
         }},
        {"seventeen zeros then 1",
         0,
         {{18, 1}},
         [](BitString& b, auto& dc, auto& ac) {
             b.dc(dc, 0);
             // Positions 1 to 17 are zero. 0xF0 stands for sixteen of them, which leaves a run of
             // 1 before the value at position 18.
             b.code(ac, 0xF0);
             b.ac(ac, 1, 1);
             b.code(ac, 0x00);
         }},
        {"last coefficient set: no EOB",
         -7,
         {{0, -7}, {63, 5}},
         [](BitString& b, auto& dc, auto& ac) {
             b.dc(dc, 0);
             // Positions 1 to 62 are zero: 3 * 16 = 48 are taken by the 0xF0 symbols and 14 remain
             // for the run of the last value. The block ends at position 63, so no end-of-block
             // code follows.
             for (int i = 0; i < 3; ++i) b.code(ac, 0xF0);
             b.ac(ac, 14, 5);
         }},
        {"forty trailing zeros: EOB, no ZRL",
         0,
         {{0, 1000}, {23, -200}},
         [](BitString& b, auto& dc, auto& ac) {
             b.dc(dc, 1000);
             // The 22 zeros before position 23 split into 16 + 6. The 40 zeros after it are
             // covered by the single 0x00 code, so no 0xF0 may be written for them.
             b.code(ac, 0xF0);
             b.ac(ac, 6, -200);
             b.code(ac, 0x00);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cJpeg::Impl j;
        full_tables(j);
        // The block lies in the second half of the array, so an encoder that ignored the start
        // position would code the zeros of the first half.
        std::vector<std::int16_t> block(128, 0);
        for (auto [k, v] : c.coefficients) block[std::size_t(64 + k)] = std::int16_t(v);
        start_output(j);
        // EncodeBlock updates both variables: position moves on by 64 to the next block, and
        // predictor becomes this block's DC value, ready for the next difference.
        std::int32_t position = 64, predictor = c.predictor;
        j.EncodeBlock(block, position, predictor, 0, 0);
        j.FlushBits();
        EXPECT_EQ(position, 128);
        EXPECT_EQ(predictor, block[64]);
        BitString expected;
        c.expected(expected, j.DcTables[0], j.AcTables[0]);
        EXPECT_EQ(written(j), expected.bytes());
    }
}

// Component ids of each SOS segment of a stream.
std::vector<std::vector<int>> scans_of(const std::vector<std::uint8_t>& s) {
    std::vector<std::vector<int>> scans;
    for (std::size_t i = 0; i + 5 < s.size(); ++i) {
        if (s[i] != 0xFF || s[i + 1] != 0xDA) continue;  // stuffing keeps FF DA out of the data
        std::vector<int> ids;
        // The count is at offset 4, after the marker and the two length bytes. Two bytes follow
        // per component, the id and the table selectors, hence the step of 2.
        for (int n = 0; n < s[i + 4]; ++n) ids.push_back(s[i + 5 + 2 * std::size_t(n)]);
        scans.push_back(ids);
    }
    return scans;
}

// Three pairs of sampling factors, one pair per component. A pair of zeros leaves that component
// out.
struct Factors {
    int f[6];
};

// A component joins the current scan while the blocks per MCU, the sum of the factor products,
// stay within 10. With 2x2 three times the sum is 4 + 4 = 8 and the third would make 12, so it
// starts a new scan. With 3x3, 1x1, 1x1 the sum reaches 9 + 1 = 10 and the third is again left
// over.
TEST(JpegScan, GroupingIntoScans) {
    const struct {
        Factors f;
        std::vector<std::vector<int>> scans;
    } cases[] = {
        {{{2, 2, 1, 1, 1, 1}}, {{1, 2, 3}}},   {{{1, 1, 1, 1, 1, 1}}, {{1, 2, 3}}},
        {{{2, 2, 2, 2, 2, 2}}, {{1, 2}, {3}}}, {{{4, 4, 4, 4, 4, 4}}, {{1}, {2}, {3}}},
        {{{3, 3, 1, 1, 1, 1}}, {{1, 2}, {3}}},  // 10 blocks per MCU is still one scan
        {{{4, 4, 1, 1, 1, 1}}, {{1}, {2, 3}}}, {{{1, 1, 0, 0, 0, 0}}, {{1}}},
    };
    for (const auto& c : cases) {
        cJpeg::Impl j;
        j.SetSamplingFrequencies(c.f.f[0], c.f.f[1], c.f.f[2], c.f.f[3], c.f.f[4], c.f.f[5]);
        fill_coefficients(j, 40, 24, [](int, long long, int) { return 0; });
        EXPECT_EQ(scans_of(j.SaveBinary()), c.scans) << c.f.f[0] << c.f.f[2];
    }
}

TEST(JpegScan, InterleavedOrderOf17By9) {
    cJpeg::Impl j;  // 2x2, 1x1, 1x1: MCUs 2 x 1; Y 3 x 2 blocks, Cb and Cr 2 x 1
    // Only DC values, distinct per block: Y(r, c) = 10 * r + c + 1, Cb = 100 + c, Cr = 200 + c.
    fill_coefficients(j, 17, 9, [](int comp, long long block, int k) {
        if (k != 0) return 0;
        if (comp == 0) return int(10 * (block / 3) + block % 3 + 1);
        return int(comp * 100 + block);
    });
    // The store holds just the blocks that cover the picture, 3 x 2 for Y, although the two MCUs
    // have room for 8. The two missing ones are made up while the scan is written.
    ASSERT_EQ(j.Components[0].Coefficients.size(), 6u * 64);
    ASSERT_EQ(j.Components[1].Coefficients.size(), 2u * 64);
    const std::int32_t list[3] = {0, 1, 2}, dc[3] = {0, 1, 1}, ac[3] = {0, 1, 1};
    // WriteScans codes with the tables made here, and the expected bits below use them too, so
    // this has to come before both.
    j.OptimizeHuffmanTables(list, dc, ac, 0, 2);
    start_output(j);
    j.WriteScans(list, dc, ac, 0, 2);

    // Y(0,0) Y(0,1) Y(1,0) Y(1,1) Cb(0,0) Cr(0,0), then Y(0,2), dummy, Y(1,2), dummy,
    // Cb(0,1), Cr(0,1). A dummy repeats the predictor.
    const int y_order[] = {1, 2, 11, 12, 3, -1, 13, -1};
    BitString bits;
    int py = 0, pcb = 0, pcr = 0;
    auto block = [&](const HuffmanTable& dct, const HuffmanTable& act, int& pred, int dcv) {
        // A negative value marks a dummy block. Taking the predictor as its value gives a
        // difference of 0 and leaves the predictor alone: after 3 and a dummy, the 13 is coded as
        // 13 - 3 = 10.
        if (dcv < 0) dcv = pred;
        bits.dc(dct, dcv - pred);
        pred = dcv;
        bits.code(act, 0x00);
    };
    for (int mcu = 0; mcu < 2; ++mcu) {
        for (int i = 0; i < 4; ++i) block(j.DcTables[0], j.AcTables[0], py, y_order[mcu * 4 + i]);
        block(j.DcTables[1], j.AcTables[1], pcb, 100 + mcu);
        block(j.DcTables[1], j.AcTables[1], pcr, 200 + mcu);
    }
    const auto out = written(j);
    ASSERT_EQ(scans_of(out), (std::vector<std::vector<int>>{{1, 2, 3}}));
    // The length 0x000C counts itself but not the marker: 2 + 1 + 3 * 2 + 3 = 12. With the marker
    // the header takes 14 bytes, and the coded data starts right after it.
    EXPECT_THAT(
        std::vector<std::uint8_t>(out.begin(), out.begin() + 14),
        ElementsAre(0xFF, 0xDA, 0x00, 0x0C, 0x03, 1, 0x00, 2, 0x11, 3, 0x11, 0x00, 0x3F, 0x00));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 14, out.end()), bits.bytes());
}

// Symbols of two blocks, counted onto what the array held: a value, runs of 16 and more (ZRL),
// a 16-bit magnitude in the last place (no EOB after it), and an empty block (EOB only).
TEST(JpegScan, CountAcSymbolsAddsEachBlocksSymbols) {
    cJpeg::Impl j;
    std::vector<std::int16_t> blocks(128, 0);
    blocks[0] = 50;  // DC: not counted
    blocks[1] = 3;
    blocks[20] = -1;
    blocks[63] = -32768;
    FrequencyArray counts{};
    counts[0x02] = 5;
    j.CountAcSymbols(blocks, counts);
    FrequencyArray expected{};
    expected[0x02] = 6;       // run 0, size 2
    expected[0xF0] = 3;       // 18 zeros, then 42
    expected[0x21] = 1;       // run 2, size 1
    expected[0xA0 + 16] = 1;  // run 10, size 16
    expected[0x00] = 1;       // the empty block's EOB
    EXPECT_EQ(counts, expected);
}

TEST(JpegScan, EstimateOfAZeroGreyPicture) {
    cJpeg::Impl j;
    j.SetSamplingFrequencies(1, 1, 0, 0, 0, 0);
    fill_coefficients(j, 40, 24, [](int, long long, int) { return 0; });  // 5 x 3 blocks
    const std::int32_t list[1] = {0}, sel[1] = {0};
    EXPECT_EQ(j.OptimizeHuffmanTables(list, sel, sel, 0, 0), 4);  // ceil(2 * 15 / 8)
    // A table with a single used symbol still gives it a code of one bit, not zero. The estimate
    // above relies on this: one DC bit and one end-of-block bit for each of the 15 blocks.
    EXPECT_EQ(code_of(j.DcTables[0], 0).size(), 1u);
    EXPECT_EQ(code_of(j.AcTables[0], 0x00).size(), 1u);
}

TEST(JpegScan, CoefficientsMustMatchTheSize) {
    cJpeg::Impl j;
    expect_error(9, "Subscript out of range", [&] { j.SaveBinary(); });  // never sampled
    fill_coefficients(j, 16, 16, [](int, long long, int) { return 0; });
    EXPECT_NO_THROW(j.SaveBinary());
    j.ImageWidth = 17;  // a size the coefficients were not made for
    // At 17 pixels a row needs 3 Y blocks where the 16-pixel picture stored 2, so coding runs past
    // the end of the coefficients.
    expect_error(9, "Subscript out of range", [&] { j.SaveBinary(); });
}

// Moves an encoder's coefficients into the packed store, as SamplePacked would have made it.
void pack_store(cJpeg::Impl& j) {
    j.packed_.clear();
    j.packed_.resize(j.Components.size());
    for (std::size_t c = 0; c < j.Components.size(); ++c) {
        ComponentInfo& info = j.Components[c];
        const std::size_t wide = std::size_t(
            ((j.ImageWidth * info.HSampling + j.MaxHSampling - 1) / j.MaxHSampling + 7) / 8);
        for (std::size_t b = 0; b * 64 < info.Coefficients.size(); b += wide)
            jpeg::pack_row(j.packed_[c], info.Coefficients.data() + b * 64, wide);
        info.Coefficients.clear();
    }
}

// -32768 after 15 zeros makes symbol 256, which no table codes: a save of either store fails.
TEST(JpegScan, SymbolPastTheTablesFails) {
    for (const bool packed : {false, true}) {
        cJpeg::Impl j;
        j.SetSamplingFrequencies(1, 1, 0, 0, 0, 0);
        fill_coefficients(j, 8, 8, [](int, long long, int k) { return k == 16 ? -32768 : 0; });
        if (packed) pack_store(j);
        expect_error(9, "Subscript out of range", [&] { j.SaveBinary(); });
    }
}

// A save codes the symbols its statistics pass kept, or the blocks again when they did not fit
// the budget or hold a 16-bit magnitude: either way the scans are those of WriteScans. The packed
// store's coder writes the same stream.
TEST(JpegScan, SaveCodesTheScansOfWriteScans) {
    struct Blocks {
        const char* name;
        std::function<int(int, long long, int)> gen;  // component, block, zigzag position
    };
    std::mt19937 rng(5);
    const Blocks kinds[] = {
        {"all zero", [](int, long long, int) { return 0; }},
        {"DC only, large steps",
         [](int c, long long b, int k) { return k ? 0 : int((b * 977 + c) % 2047) - 1023; }},
        {"last position only", [](int, long long b, int k) { return k == 63 ? int(b % 7) - 3 : 0; }},
        {"runs of 16 and more",
         [](int, long long b, int k) {
             // The values at 17, 34 and 51 each follow exactly 16 zeros, the shortest run that
             // needs 0xF0. In every third block the value at 50 follows 15 zeros, the longest run
             // that does not.
             return (k == 17 || k == 34 || k == 51 || (b % 3 == 0 && k == 50)) ? 1 : 0;
         }},
        {"largest 8-bit magnitudes",
         [](int, long long b, int k) { return (k + b) % 5 ? 0 : ((k & 1) ? 1023 : -1023); }},
        {"16-bit magnitudes", [](int, long long b, int k) { return k == 1 + b % 63 ? 32767 : 0; }},
        {"-32768", [](int, long long b, int k) { return k == 5 && b == 1 ? -32768 : (k == 0); }},
        {"dense: over the budget", [](int, long long b, int k) { return (int(b + k) % 9 - 4) | 1; }},
        {"random", [&](int, long long, int k) {
             if (k == 0) return int(rng() % 2001) - 1000;
             return rng() % 6 == 0 ? int(rng() % 255) - 127 : 0;
         }},
    };
    const Factors sets[] = {{{1, 1, 0, 0, 0, 0}}, {{2, 2, 1, 1, 1, 1}}, {{4, 4, 1, 1, 1, 1}},
                            {{2, 2, 2, 2, 2, 2}}};
    for (const Factors& f : sets) {
        for (const Blocks& kind : kinds) {
            SCOPED_TRACE(testing::Message() << f.f[0] << f.f[2] << f.f[4] << " " << kind.name);
            std::vector<int> values;  // the same coefficients for both encoders
            // The random kind draws from rng, so calling it again would give other numbers. The
            // values are recorded here and replayed in call order, which works because the three
            // encoders are filled with the same size and factors.
            auto gen = [&](int c, long long b, int k) {
                values.push_back(kind.gen(c, b, k));
                return values.back();
            };
            cJpeg::Impl saved;
            saved.SetSamplingFrequencies(f.f[0], f.f[1], f.f[2], f.f[3], f.f[4], f.f[5]);
            fill_coefficients(saved, 41, 27, gen);
            std::vector<std::uint8_t> stream = saved.SaveBinary();

            cJpeg::Impl direct;
            direct.SetSamplingFrequencies(f.f[0], f.f[1], f.f[2], f.f[3], f.f[4], f.f[5]);
            std::size_t next = 0;
            fill_coefficients(direct, 41, 27, [&](int, long long, int) { return values[next++]; });
            const auto n = std::size_t(direct.ComponentCount);
            std::vector<std::int32_t> list(n), sel(n);
            for (std::size_t p = 0; p < n; ++p) {
                list[p] = std::int32_t(p);
                sel[p] = p ? 1 : 0;
            }
            direct.OptimizeHuffmanTables(list, sel, sel, 0, std::int32_t(n) - 1);
            start_output(direct, 2 * stream.size());
            direct.WriteScans(list, sel, sel, 0, std::int32_t(n) - 1);

            // The same blocks in the packed store save the same stream.
            cJpeg::Impl packed;
            packed.SetSamplingFrequencies(f.f[0], f.f[1], f.f[2], f.f[3], f.f[4], f.f[5]);
            // The direct encoder has used up the recorded values, so the replay starts again from
            // the first.
            next = 0;
            fill_coefficients(packed, 41, 27, [&](int, long long, int) { return values[next++]; });
            pack_store(packed);
            EXPECT_EQ(packed.SaveBinary(), stream);

            // The scans run from the first SOS to the EOI and the two zero bytes.
            std::size_t sos = 0;
            while (sos + 1 < stream.size() && !(stream[sos] == 0xFF && stream[sos + 1] == 0xDA))
                ++sos;
            // If no SOS was found, sos stops at the last byte and this fails, which keeps the
            // range below from being built with its end before its start.
            ASSERT_GE(stream.size(), sos + 4);
            EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + std::ptrdiff_t(sos),
                                                stream.end() - 4),
                      written(direct));
        }
    }
}

// Every coefficient comes back from libjpeg-turbo where it was: order, dummies, tables, frame.
TEST(JpegScan, RoundTripThroughLibjpeg) {
    const Factors sets[] = {{{2, 2, 1, 1, 1, 1}}, {{2, 2, 2, 2, 2, 2}}, {{4, 4, 4, 4, 4, 4}},
                            {{1, 1, 0, 0, 0, 0}}, {{1, 1, 1, 1, 1, 1}}, {{3, 3, 1, 1, 1, 1}},
                            {{4, 4, 1, 1, 1, 1}}, {{1, 2, 2, 1, 1, 1}}};
    // 1 x 1 leaves nearly the whole MCU to padding, 8 x 8 is exactly one block, and 33 x 65 is one
    // pixel past a block edge both ways. The long thin sizes give many MCUs in one direction.
    const int sizes[][2] = {{1, 1}, {17, 9}, {1001, 7}, {7, 1001}, {8, 8}, {33, 65}};
    std::mt19937 rng(9);
    for (const Factors& f : sets) {
        for (auto [w, h] : sizes) {
            // "dense": every block ends in a non-zero value, so only dummy blocks code an EOB.
            for (bool dense : {false, true}) {
                SCOPED_TRACE(testing::Message() << f.f[0] << f.f[1] << f.f[2] << f.f[3] << f.f[4]
                                                << f.f[5] << " " << w << "x" << h << " " << dense);
                cJpeg::Impl j;
                j.SetSamplingFrequencies(f.f[0], f.f[1], f.f[2], f.f[3], f.f[4], f.f[5]);
                // DC values within 1000 of zero keep differences within 2000, which fits the 11
                // bits of the largest DC category, and AC values stay within 9 bits.
                fill_coefficients(j, w, h, [&](int, long long, int k) {
                    if (k == 0) return int(rng() % 2001) - 1000;
                    if (dense && k == 63) return 1 + int(rng() % 5);
                    return rng() % 5 == 0 ? int(rng() % 1023) - 511 : 0;
                });
                std::vector<std::uint8_t> s = j.SaveBinary();
                // Cuts the two zero bytes after the EOI, so the reader gets a stream that ends at
                // the marker.
                s.resize(s.size() - 2);
                const Decoded d = read_coefficients(s);
                ASSERT_EQ(d.error, "");
                EXPECT_EQ(d.warnings, 0);
                EXPECT_EQ(d.width, w);
                EXPECT_EQ(d.height, h);
                ASSERT_EQ(d.components.size(), j.Components.size());
                for (std::size_t c = 0; c < j.Components.size(); ++c) {
                    const auto& ours = j.Components[c].Coefficients;
                    const auto& theirs = d.components[c].coefficients;
                    ASSERT_EQ(ours.size(), theirs.size());
                    // The reader returns blocks in row order while the encoder stores them in
                    // zigzag order, so ZigZagIndex turns a row-order index into a zigzag position.
                    // Row 1, column 0 is index 8 and position 2.
                    for (std::size_t b = 0; b < ours.size(); b += 64)
                        for (std::size_t n = 0; n < 64; ++n)
                            ASSERT_EQ(theirs[b + n], ours[b + std::size_t(j.ZigZagIndex[n])])
                                << "component " << c << " block " << b / 64 << " at " << n;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavrine
