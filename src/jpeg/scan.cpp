// The entropy-coded scans: grouping components into scans, the statistics pass that builds the
// tables and estimates the size, and the coding pass with its interleaved MCU order.
#include <algorithm>
#include <array>
#include <memory>
#include <bit>
#include <limits>
#include <utility>

#include "jpeg/bits.hpp"
#include "jpeg/blocks.hpp"
#include "jpeg/internal.hpp"

namespace tavrine {

namespace {

using jpeg::BitWriter;

using jpeg::kEob;
using jpeg::kZrl;
using jpeg::nonzero_mask;
using jpeg::size_of;

// A symbol's code shifted over the extra bits that follow it, and the length of both.
struct Code {
    // Holds zeros where the extra bits go, so OR-ing them in gives the whole bit string for one
    // put.
    std::uint32_t shifted;
    std::uint32_t length;
};

// The code's length comes from its mask, whose top bit marks the code's first bit: a CodeMask of 4
// means 3 bits, so the low 3 bits of Code are taken. With 2 extra bits the result is that code
// shifted left by 2 and a length of 5. A mask of zero or less gives length 0 and leaves the extra
// bits alone.
Code code_of(const HuffmanTable& t, std::size_t s, std::uint32_t extra) {
    const int length = t.CodeMask[s] > 0 ? std::bit_width(unsigned(t.CodeMask[s])) : 0;
    const std::uint32_t code = length ? std::uint32_t(t.Code[s]) & ((1u << length) - 1) : 0;
    // Shifting a 32-bit value by 32 or more is undefined, hence the test.
    return {extra < 32 ? code << extra : 0, std::uint32_t(length) + extra};
}

// The codes of one component's blocks: DC by category, AC by entry symbol (jpeg::block_entries).
struct BlockCodes {
    // One slot for each value the kSymbolBits mask can leave, so a masked entry indexes it without
    // a range check.
    Code ac[jpeg::kSymbolBits + 1];
    // 32 slots because the lookup masks the category with 31; those above 16 stay empty.
    Code dc[32];
};

// Lays out the codes so that a block is coded by lookups alone. A DC category is its own number of
// extra bits; an AC symbol has it in its low four bits, so 0x23 (35) takes 35 % 16 = 3. Building
// this costs a pass over both tables, so the scans do it once per component.
std::unique_ptr<BlockCodes> codes_of(const HuffmanTable& dc, const HuffmanTable& ac) {
    auto c = std::make_unique<BlockCodes>();
    for (std::size_t s = 0; s < 32; ++s) c->dc[s] = s <= 16 ? code_of(dc, s, std::uint32_t(s)) : Code{};
    for (std::size_t s = 0; s < 256; ++s) c->ac[s] = code_of(ac, s, std::uint32_t(s % 16));
    for (std::size_t s = 256; s <= jpeg::kSymbolBits; ++s) c->ac[s] = {};
    // Raw entries have no code: 16 bits of the entry's upper half go out as they are. This must
    // follow the loop above, which could otherwise clear the slot.
    c->ac[jpeg::kRaw] = {0, 16};
    return c;
}

// One block from its DC value and its entries from `entries` on, which is left past them.
inline void code_block(BitWriter& w, int dc_value, std::int32_t& predictor, const BlockCodes& t,
                       const std::uint32_t*& entries) {
    // The category is in the low five bits of d and the extra bits in its upper half, so a single
    // OR with the shifted code joins them. The predictor then becomes this block's own value,
    // ready for the component's next block.
    const std::uint32_t d = jpeg::coded(dc_value - predictor);
    predictor = dc_value;
    const Code& c = t.dc[d & 31];
    w.put(c.shifted | d >> 16, int(c.length));
    const std::uint32_t* p = entries;
    std::uint32_t e;
    // The end is marked in the entries themselves by kLast, with no count kept. At least one entry
    // is read, so a block without AC coefficients needs one too.
    do {
        e = *p++;
        const Code& a = t.ac[e & jpeg::kSymbolBits];
        w.put(a.shifted | e >> 16, int(a.length));
    } while (!(e & jpeg::kLast));
    // Blocks packed one after another can thus be coded by passing the same pointer again.
    entries = p;
}

// The route for plain coefficients: the entries are made on the stack and coded at once. Bit 0 of
// the mask is cleared because b[0] is the DC value, which code_block takes separately.
void encode_block(BitWriter& w, const std::int16_t* b, std::int32_t& predictor,
                  const BlockCodes& t) {
    std::uint32_t entries[jpeg::kMostEntries];
    bool uncodable = false;
    jpeg::block_entries<false>(b, nonzero_mask(b) & ~std::uint64_t(1), entries, nullptr,
                               uncodable);
    // Raised before code_block runs, so nothing of this block is put and the predictor keeps its
    // value.
    if (uncodable) jpeg::raise_subscript();
    const std::uint32_t* p = entries;
    code_block(w, b[0], predictor, t, p);
}

// A dummy block repeats the predictor: DC category 0 and one EOB.
void encode_dummy(BitWriter& w, const BlockCodes& t) {
    // Neither symbol has extra bits, so the shifted code is the code itself. The statistics must
    // count the same two symbols for each dummy block, or the tables built from them could lack a
    // code needed here.
    w.put(t.dc[0].shifted, int(t.dc[0].length));
    w.put(t.ac[kEob].shifted, int(t.ac[kEob].length));
}

// Positions [first, last] of each scan, by the block-sum rule.
std::vector<std::pair<std::int32_t, std::int32_t>> group_scans(const cJpegFields& f,
                                                               cJpeg::Impl::List components,
                                                               std::int32_t first,
                                                               std::int32_t last) {
    // Walks the list adding up each component's blocks per MCU and closes a scan at three
    // components, at the last one, or when the sum passes 10. Factors 2x2, 1x1, 1x1 sum to 4, 5, 6
    // and share one scan. Factors 4x2, 1x1, 2x2 sum to 8, 9, 13, so the first two form a scan and
    // the third starts another.
    std::vector<std::pair<std::int32_t, std::int32_t>> groups;
    std::int32_t start = first, p = first, sum = 0;
    while (start <= last) {
        const ComponentInfo& c = f.Components[std::size_t(components[std::size_t(p)])];
        sum += c.HSampling * c.VSampling;
        bool close = false;
        std::int32_t end = p;
        if (sum > 10) {
            close = true;
            // The component that broke the limit is left for the next scan, unless it is alone: a
            // single 4x4 component has a sum of 16 and still gets its own scan.
            if (p != start) end = p - 1;
        } else if (p - start + 1 == 3 || p == last) {
            close = true;
        }
        if (close) {
            groups.emplace_back(start, end);
            // A component left out above is visited again here, with its blocks added to a fresh
            // sum.
            start = p = end + 1;
            sum = 0;
        } else {
            ++p;
        }
    }
    return groups;
}

// Checks the lists and every component they name; a component without the coefficients of
// the current size (in Components or the packed store) has not been sampled since.
void check_lists(const cJpeg::Impl& f, cJpeg::Impl::List components, cJpeg::Impl::List dc,
                 cJpeg::Impl::List ac, std::int32_t first, std::int32_t last) {
    // Comes before the conversion to size_t, which would turn a negative position into a huge one.
    if (first < 0 || last < first) jpeg::raise_subscript();
    const auto end = std::size_t(last) + 1;
    if (components.size() < end || dc.size() < end || ac.size() < end) jpeg::raise_subscript();
    for (std::size_t p = std::size_t(first); p < end; ++p) {
        // The selectors index arrays of four tables, and the component number indexes Components;
        // the code after this check uses them without testing again.
        if (components[p] < 0 || std::size_t(components[p]) >= f.Components.size() || dc[p] < 0 ||
            dc[p] > 3 || ac[p] < 0 || ac[p] > 3)
            jpeg::raise_subscript();
        const ComponentInfo& c = f.Components[std::size_t(components[p])];
        if (f.MaxHSampling < 1 || f.MaxVSampling < 1 || f.ImageWidth < 1 || f.ImageHeight < 1)
            jpeg::raise_subscript();
        const jpeg::Geometry g = jpeg::geometry_of(f, c);
        const auto blocks = std::size_t(g.blocks_wide * g.blocks_high);
        // A non-empty packed store takes precedence, since sampling into it empties the plain
        // coefficients. It has one DC value per block where the plain form has 64 values.
        if (f.packed_.empty() ? c.Coefficients.size() != blocks * 64
                              : f.packed_.size() != f.Components.size() ||
                                    f.packed_[std::size_t(components[p])].dc.size() != blocks)
            jpeg::raise_subscript();
    }
}

// One component's blocks in the interleaved MCU order, an MCU row at a time. In each MCU, row
// by row, blocks(r, n) comes for the next n stored blocks of row r of the MCU and dummies(n)
// for n dummy ones; the stored blocks of a row come in stored order, so the caller keeps a
// cursor for each row, set at the start of the MCU row to the row's first block (first(r))
// when r < rows.
struct McuRows {
    // Take h = v = 2 with 3 by 3 stored blocks. In MCU row 0, rows is 2 and whole is 1: the first
    // MCU gets two blocks from each row, the second one block and one dummy per row. In MCU row 1,
    // rows is 1 and whole is 0: the first MCU gets two blocks from row 0 and two dummies for row
    // 1.
    std::int64_t h = 0, v = 0, blocks_wide = 0, blocks_high = 0;
    std::int64_t my = 0;
    std::int64_t rows = 0;   // stored block rows in this MCU row
    std::int64_t whole = 0;  // MCUs of this row with stored blocks only

    McuRows() = default;
    McuRows(const jpeg::Geometry& g, std::int64_t h, std::int64_t v)
        : h(h), v(v), blocks_wide(g.blocks_wide), blocks_high(g.blocks_high) {}

    // Must be called for an MCU row before first or mcu is used on it, as both read what is set
    // here.
    void start(std::int64_t row) {
        my = row;
        rows = std::clamp<std::int64_t>(blocks_high - my * v, 0, v);
        // If the bottom MCU row lacks a block row, none of its MCUs is whole and all take the
        // longer path. The max keeps a zero h from dividing.
        whole = rows == v ? blocks_wide / std::max<std::int64_t>(h, 1) : 0;
    }
    // Index in stored order of the first block of row r of the MCU row.
    std::int64_t first(std::int64_t r) const { return (my * v + r) * blocks_wide; }

    template <class Blocks, class Dummies>
    void mcu(std::int64_t mx, Blocks&& blocks, Dummies&& dummies) const {
        // The common case away from the right and bottom edges, free of the clamping below.
        if (mx < whole) {
            for (std::int64_t r = 0; r < v; ++r) blocks(r, h);
            return;
        }
        // Blocks left in the row at this MCU, from 0 when the row has run out to h. With 3 blocks
        // and h = 2, MCU 1 has 3 - 2 = 1.
        const std::int64_t stored = std::clamp<std::int64_t>(blocks_wide - mx * h, 0, h);
        for (std::int64_t r = 0; r < v; ++r) {
            const std::int64_t n = r < rows ? stored : 0;
            if (n) blocks(r, n);
            if (n < h) dummies(h - n);
        }
    }
};

// The DC counts of one component's blocks in the interleaved MCU order, the DC value of stored
// block i at dc[i * stride]. A dummy block counts category 0 and keeps the predictor.
void count_dc_interleaved(const jpeg::Geometry& g, std::int64_t h, std::int64_t v,
                          const std::int16_t* dc, std::size_t stride, FrequencyArray& counts) {
    // One predictor runs through all the component's blocks in the order the coder visits them.
    // Another order would give other differences, and so counts that do not match the symbols
    // written.
    std::int32_t predictor = 0;
    McuRows rows(g, h, v);
    // A negative v would become an enormous size when converted, so it is raised to zero.
    std::vector<const std::int16_t*> cursor(std::size_t(std::max<std::int64_t>(v, 0)));
    for (std::int64_t my = 0; my < g.mcus_y; ++my) {
        rows.start(my);
        for (std::int64_t r = 0; r < rows.rows; ++r)
            cursor[std::size_t(r)] = dc + std::size_t(rows.first(r)) * stride;
        for (std::int64_t mx = 0; mx < g.mcus_x; ++mx)
            rows.mcu(
                mx,
                [&](std::int64_t r, std::int64_t n) {
                    const std::int16_t* p = cursor[std::size_t(r)];
                    for (std::int64_t i = 0; i < n; ++i, p += stride) {
                        ++counts[jpeg::coded(*p - predictor) & 31];
                        predictor = *p;
                    }
                    // The cursor stays where this MCU stopped, so the next MCU goes on along the
                    // same block row.
                    cursor[std::size_t(r)] = p;
                },
                [&](std::int64_t n) { counts[0] += std::int32_t(n); });
    }
}

// The plain blocks of the listed components in `made` as the packed store holds them, packed
// a block row at a time. With `keep`, whole while the entries stay within 16 a block on
// average; without, or past that (false), only the DC values and the counts are made, the
// entries of each row dropped once counted.
bool pack_plain(const cJpeg::Impl& f, cJpeg::Impl::List components, std::int32_t first,
                std::int32_t last, bool keep, std::vector<cJpeg::Impl::PackedComponent>& made) {
    // Indexed by component number, like packed_, and not by position in the list; components that
    // are not listed stay empty.
    made.clear();
    made.resize(f.Components.size());
    // Forgets the entries but not their memory, which the next row then overwrites. The DC values
    // and counts remain.
    auto drop = [](cJpeg::Impl::PackedComponent& pc) {
        pc.entries.size = 0;
        pc.row_start.clear();
    };
    std::vector<bool> done(f.Components.size());
    for (auto p = std::size_t(first); p <= std::size_t(last); ++p) {
        const auto k = std::size_t(components[p]);
        // A component listed twice is packed once; a second pass would append its DC values again
        // and double its counts.
        if (done[k]) continue;
        done[k] = true;
        const ComponentInfo& c = f.Components[k];
        const jpeg::Geometry g = jpeg::geometry_of(f, c);
        const auto wide = std::size_t(g.blocks_wide), blocks = wide * std::size_t(g.blocks_high);
        cJpeg::Impl::PackedComponent& pc = made[k];
        pc.dc.reserve(blocks);
        const std::size_t budget = 16 * blocks;
        // Room for the budget plus one row at its densest. The size is tested after each row, so
        // while entries are kept the array never has to grow and be copied.
        if (keep) pc.entries.make_room(budget + wide * jpeg::kMostEntries);
        for (std::size_t b = 0; b < blocks; b += wide) {
            jpeg::pack_row(pc, c.Coefficients.data() + b * 64, wide);
            // The budget is per component: 1000 blocks allow 16000 entries. Once one component
            // passes it, keep stays false for those that follow as well.
            if (keep && pc.entries.size > budget) {
                keep = false;
                // The store is of use only when complete, so the entries of components already
                // packed are freed too. The current one gets a new, row-sized array at its next
                // pack_row.
                for (cJpeg::Impl::PackedComponent& other : made) {
                    drop(other);
                    other.entries.data.reset();
                    other.entries.capacity = 0;
                }
            }
            if (!keep) drop(pc);
        }
    }
    return keep;
}

// Writes the start-of-scan segment. The length counts itself (2), the component count (1), two
// bytes per component and the three closing bytes, which makes 6 + 2n, or 12 for three components.
void write_scan_header(cJpegFields& f, cJpeg::Impl::List components, cJpeg::Impl::List dc,
                       cJpeg::Impl::List ac, std::int32_t first, std::int32_t last) {
    const auto n = std::size_t(last - first + 1);
    jpeg::put_word(f, 0xFFDA);
    jpeg::put_word(f, std::uint32_t(6 + 2 * n));
    jpeg::put_byte(f, std::uint8_t(n));
    for (auto p = std::size_t(first); p <= std::size_t(last); ++p) {
        jpeg::put_byte(f, std::uint8_t(f.Components[std::size_t(components[p])].Id));
        // The DC table is in the high four bits and the AC table in the low four: tables 1 and 1
        // give 0x11.
        jpeg::put_byte(f, std::uint8_t(dc[p] * 16 + ac[p]));
    }
    // Coefficients 0 to 63 with no successive approximation, as a sequential scan requires.
    for (int b : {0x00, 0x3F, 0x00}) jpeg::put_byte(f, std::uint8_t(b));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bit writer

void cJpeg::Impl::ResetBitWriter() {
    // An empty byte, with the mask on its top bit, since bits fill a byte from the top. Each scan
    // starts from this state.
    BitBuffer = 0;
    BitMask = 128;
}

// The mask's top bit sets how many bits are written. With a single-bit mask they are the value's
// low bits: mask 4 and value 5 put 101. A mask of zero or less puts nothing.
void cJpeg::Impl::PutBits(std::int32_t mask, std::int32_t value) {
    if (mask <= 0) return;
    BitWriter w(*this);
    if (std::has_single_bit(unsigned(mask))) {
        const int n = std::bit_width(unsigned(mask));
        w.put(std::uint32_t(value) & ((std::uint32_t(mask) << 1) - 1), n);
    } else {
        // With several bits set, each step puts 1 if the value shares any bit with the halved
        // mask. Mask 6 goes through 6, 3, 1, so value 1 puts 0, 1, 1.
        for (; mask > 0; mask /= 2) w.put((value & mask) != 0, 1);
    }
    // The writer works on its own state, so the bits just put must be handed back for the next
    // call to continue from them.
    w.store(*this);
}

void cJpeg::Impl::FlushBits() {
    BitWriter w(*this);
    w.flush();
    w.store(*this);
}

void cJpeg::Impl::EncodeBlock(const std::vector<std::int16_t>& coefficients, std::int32_t& position,
                        std::int32_t& predictor, std::int32_t dcTable, std::int32_t acTable) {
    // The sign is tested first because the size comparison converts position to an unsigned type.
    // A whole block of 64 must lie within the vector.
    if (position < 0 || std::size_t(position) + 64 > coefficients.size() || dcTable < 0 ||
        dcTable > 3 || acTable < 0 || acTable > 3)
        jpeg::raise_subscript();
    const auto codes = codes_of(DcTables[std::size_t(dcTable)], AcTables[std::size_t(acTable)]);
    BitWriter w(*this);
    encode_block(w, coefficients.data() + position, predictor, *codes);
    w.store(*this);
    // Moved on only after the block is coded, so a call that raises leaves position where it was.
    position += 64;
}

// ---------------------------------------------------------------------------------------------
// Statistics

void cJpeg::Impl::CountDcSymbols(const std::vector<std::int16_t>& coefficients, FrequencyArray& counts) {
    // Follows the stored order, which is that of a scan with a single component. Values after the
    // last whole block of 64 are not counted.
    std::int32_t predictor = 0;
    for (std::size_t i = 0; i + 64 <= coefficients.size(); i += 64) {
        ++counts[std::size_t(size_of(coefficients[i] - predictor))];
        predictor = coefficients[i];
    }
}

void cJpeg::Impl::CountDcSymbolsInterleaved(const std::vector<std::int16_t>& coefficients,
                                      FrequencyArray& counts, std::int32_t H, std::int32_t V) {
    // A stand-alone component with just the two factors set, enough to get the geometry for
    // factors that need not belong to an entry of Components.
    ComponentInfo view;
    view.HSampling = H;
    view.VSampling = V;
    const jpeg::Geometry g = jpeg::geometry_of(*this, view);
    if (coefficients.size() < std::size_t(g.blocks_wide * g.blocks_high * 64))
        jpeg::raise_subscript();
    // The DC values lie 64 apart in plain coefficients, hence the stride.
    count_dc_interleaved(g, H, V, coefficients.data(), 64, counts);
}

void cJpeg::Impl::CountAcSymbols(const std::vector<std::int16_t>& coefficients, FrequencyArray& counts) {
    jpeg::AcCounts ac;
    // Scratch space overwritten by each block; the counts are what is wanted here.
    std::uint32_t entries[jpeg::kMostEntries];
    bool uncodable = false;  // counted as any symbol is
    for (std::size_t i = 0; i + 64 <= coefficients.size(); i += 64) {
        const std::int16_t* b = coefficients.data() + i;
        jpeg::block_entries<true>(b, nonzero_mask(b) & ~std::uint64_t(1), entries, &ac,
                                  uncodable);
    }
    ac.add_to(counts);
}

std::int32_t cJpeg::Impl::OptimizeHuffmanTables(List ScanComponents, List DcSelectors,
                                                List AcSelectors, std::int32_t First,
                                                std::int32_t Last) {
    // Without a place to keep the packed symbols, just the tables and the size result.
    return optimize_tables(ScanComponents, DcSelectors, AcSelectors, First, Last, nullptr);
}

std::int32_t cJpeg::Impl::optimize_tables(List ScanComponents, List DcSelectors,
                                          List AcSelectors, std::int32_t First,
                                          std::int32_t Last, ScanSymbols* kept) {
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, First, Last);
    const auto groups = group_scans(*this, ScanComponents, First, Last);
    // Tables that no listed component selects are neither rebuilt nor added to the size.
    bool dc_used[4] = {}, ac_used[4] = {};
    for (std::int32_t p = First; p <= Last; ++p) {
        dc_used[DcSelectors[std::size_t(p)]] = true;
        ac_used[AcSelectors[std::size_t(p)]] = true;
    }

    std::array<FrequencyArray, 4> dc_counts{}, ac_counts{};
    if (kept) {
        // Cleared first, so that if anything below raises, write_scans sees an incomplete store
        // and codes from the components instead.
        kept->complete = false;
        kept->packed.clear();
    }
    // The plain blocks are packed here, the entries of each row dropped once counted unless
    // they are kept.
    std::vector<PackedComponent> made;
    // When the samples are already packed, pack_plain is skipped and keep is false. kept then
    // stays incomplete, and write_scans falls back to WriteScans, which reads packed_ directly.
    const bool keep =
        packed_.empty() && pack_plain(*this, ScanComponents, First, Last, kept != nullptr, made);
    const std::vector<PackedComponent>& store = packed_.empty() ? made : packed_;

    // The AC counts were made while packing; the DC ones come from the DC values.
    for (const auto& [a, b] : groups) {
        for (std::int32_t p = a; p <= b; ++p) {
            const auto k = std::size_t(ScanComponents[std::size_t(p)]);
            const ComponentInfo& c = Components[k];
            // Components with the same selector add to the same counts, so the table they share
            // suits all of them.
            FrequencyArray& dcf = dc_counts[std::size_t(DcSelectors[std::size_t(p)])];
            FrequencyArray& acf = ac_counts[std::size_t(AcSelectors[std::size_t(p)])];
            const std::vector<std::int16_t>& dc = store[k].dc;
            if (b > a) {
                // Dummy blocks are the MCUs' block places less the stored blocks: 2 by 2 MCUs of
                // 2x2 blocks hold 16, so 9 stored blocks leave 7 dummies. Their DC symbols are
                // counted by the call below, their AC ones by the line after it.
                const jpeg::Geometry g = jpeg::geometry_of(*this, c);
                count_dc_interleaved(g, c.HSampling, c.VSampling, dc.data(), 1, dcf);
                // Each dummy block codes one EOB: count it so that the table has one.
                acf[kEob] += std::int32_t(g.mcus_x * g.mcus_y * c.HSampling * c.VSampling -
                                          g.blocks_wide * g.blocks_high);
            } else {
                // A scan with one component codes just its stored blocks in stored order, so there
                // are no dummies to count.
                std::int32_t predictor = 0;
                for (const std::int16_t v : dc) {
                    ++dcf[jpeg::coded(v - predictor) & 31];
                    predictor = v;
                }
            }
            const FrequencyArray& counted = store[k].ac_counts;
            // AC symbols depend on their own block alone, so the counts hold for any block order.
            for (std::size_t s = 0; s < counted.size(); ++s) acf[s] += counted[s];
        }
    }
    if (keep) {
        // Moved only now because store may refer to made, and the loop above reads it.
        kept->packed = std::move(made);
        kept->complete = true;
    }

    // Each occurrence costs its code length plus its extra bits: a symbol seen 10 times with a
    // 4-bit code and 3 extra bits adds 70. Scan headers are not part of the sum.
    std::int64_t bits = 0;
    auto code_length = [](const HuffmanTable& t, std::size_t s) {
        return t.CodeMask[s] > 0 ? std::bit_width(unsigned(t.CodeMask[s])) : 0;
    };
    for (std::size_t t = 0; t < 4; ++t) {
        if (dc_used[t]) {
            // The table is built from a copy, so the size below is computed from the counts as
            // they were made.
            FrequencyArray freq = dc_counts[t];
            BuildOptimalTable(DcTables[t], freq);
            // The highest DC category is 11 for 8-bit samples and 15 for 12-bit ones.
            ExpandHuffmanTable(DcTables[t], SamplePrecision == 12 ? 15 : 11);
            const FrequencyArray& counted = dc_counts[t];
            for (std::size_t s = 0; s < 16; ++s)
                if (counted[s])
                    bits +=
                        std::int64_t(counted[s]) * (code_length(DcTables[t], s) + std::int64_t(s));
        }
        if (ac_used[t]) {
            const FrequencyArray& counted = ac_counts[t];
            FrequencyArray freq = counted;
            BuildOptimalTable(AcTables[t], freq);
            ExpandHuffmanTable(AcTables[t], 255);
            for (std::size_t s = 0; s < 256; ++s)
                if (counted[s])
                    bits += std::int64_t(counted[s]) *
                            (code_length(AcTables[t], s) + std::int64_t(s % 16));
        }
    }
    // Rounds up to whole bytes: 17 bits make 3.
    const std::int64_t bytes = (bits + 7) / 8;
    if (bytes > std::numeric_limits<std::int32_t>::max()) jpeg::raise_overflow();
    return std::int32_t(bytes);
}

// ---------------------------------------------------------------------------------------------
// Coding

void cJpeg::Impl::WriteScans(List ScanComponents, List DcSelectors, List AcSelectors,
                             std::int32_t First, std::int32_t Last) {
    // The whole list is checked before the first scan, so a bad entry in a later scan raises
    // before any output. The grouping is the one optimize_tables used, which keeps its counts in
    // step with the symbols written here.
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, First, Last);
    for (const auto& [a, b] : group_scans(*this, ScanComponents, First, Last)) {
        if (a == b)
            EncodeSingleScan(ScanComponents[std::size_t(a)], DcSelectors[std::size_t(a)],
                             AcSelectors[std::size_t(a)]);
        else
            EncodeInterleavedScan(ScanComponents, DcSelectors, AcSelectors, a, b);
    }
}

void cJpeg::Impl::write_scans(List ScanComponents, List DcSelectors, List AcSelectors,
                              std::int32_t First, std::int32_t Last, const ScanSymbols& kept) {
    // Kept symbols must come from optimize_tables run on the same lists and coefficients; without
    // a complete set the scans are coded from the components.
    if (!kept.complete) return WriteScans(ScanComponents, DcSelectors, AcSelectors, First, Last);
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, First, Last);
    if (kept.packed.size() != Components.size()) jpeg::raise_subscript();
    for (const auto& [a, b] : group_scans(*this, ScanComponents, First, Last)) {
        if (a == b)
            encode_single(ScanComponents[std::size_t(a)], DcSelectors[std::size_t(a)],
                          AcSelectors[std::size_t(a)], &kept.packed);
        else
            encode_interleaved(ScanComponents, DcSelectors, AcSelectors, a, b, &kept.packed);
    }
}

void cJpeg::Impl::EncodeSingleScan(std::int32_t component, std::int32_t dcTable, std::int32_t acTable) {
    // One-element lists let a single component go through the same checks as a full list.
    const std::int32_t one[1] = {component}, dc[1] = {dcTable}, ac[1] = {acTable};
    check_lists(*this, one, dc, ac, 0, 0);
    encode_single(component, dcTable, acTable, packed_.empty() ? nullptr : &packed_);
}

void cJpeg::Impl::encode_single(std::int32_t component, std::int32_t dcTable,
                                std::int32_t acTable, const std::vector<PackedComponent>* store) {
    const std::int32_t one[1] = {component}, dc[1] = {dcTable}, ac[1] = {acTable};
    const ComponentInfo& c = Components[std::size_t(component)];
    const PackedComponent* packed = store ? &(*store)[std::size_t(component)] : nullptr;
    // Tested before the header, so no part of the scan is written for a component that cannot be
    // coded.
    if (packed && packed->uncodable) jpeg::raise_subscript();
    write_scan_header(*this, one, dc, ac, 0, 0);

    const auto codes = codes_of(DcTables[std::size_t(dcTable)], AcTables[std::size_t(acTable)]);
    ResetBitWriter();
    BitWriter w(*this);
    std::int32_t predictor = 0;
    if (packed) {
        BitWriter local = w;  // kept in registers
        const std::uint32_t* entries = packed->entries.data.get();
        // The scan takes the blocks in the order they were packed, so one pointer runs through all
        // the entries and row_start is not needed.
        for (const std::int16_t v : packed->dc) code_block(local, v, predictor, *codes, entries);
        w = local;
    } else {
        const std::int16_t* blocks = c.Coefficients.data();
        for (std::size_t i = 0; i + 64 <= c.Coefficients.size(); i += 64)
            encode_block(w, blocks + i, predictor, *codes);
    }
    w.flush();
    w.store(*this);
}

namespace {

// A component of an interleaved scan, with where its coding stands.
struct Member {
    // This and the next pointer refer into Components and the store, neither of which may be
    // resized while the scan is coded.
    const ComponentInfo* c;
    const cJpeg::Impl::PackedComponent* packed;
    jpeg::Geometry g;
    std::unique_ptr<BlockCodes> codes;
    McuRows rows;
    // Carried across MCUs and MCU rows for the whole scan, separately for each component.
    std::int32_t predictor = 0;
    // By row of the MCU row, the next block: its DC value (packed) or the block itself, and
    // its entries (packed).
    std::vector<const std::int16_t*> block;
    std::vector<const std::uint32_t*> entries;
};

// The MCUs of an interleaved scan, from the packed store or from the plain one. The bit writer
// is a local of the loop, which keeps it in registers.
template <bool Packed>
void code_mcus(std::vector<Member>& members, BitWriter& writer) {
    BitWriter w = writer;
    // The MCU counts are taken from the first member, so the loop relies on all members having the
    // same ones.
    const jpeg::Geometry& frame = members[0].g;
    for (std::int64_t my = 0; my < frame.mcus_y; ++my) {
        for (Member& m : members) {
            m.rows.start(my);
            // Rows beyond the stored ones get no cursor; mcu asks only for dummies there.
            for (std::int64_t r = 0; r < m.rows.rows; ++r) {
                const auto first = std::size_t(m.rows.first(r));
                if constexpr (Packed) {
                    m.block[std::size_t(r)] = m.packed->dc.data() + first;
                    // Blocks differ in their number of entries, so a row's start cannot be
                    // computed and is looked up by block row: MCU row 1 with v = 2 and r = 0 is
                    // block row 2.
                    m.entries[std::size_t(r)] = m.packed->entries.data.get() +
                                                m.packed->row_start[std::size_t(my * m.rows.v + r)];
                } else {
                    m.block[std::size_t(r)] = m.c->Coefficients.data() + first * 64;
                }
            }
        }
        for (std::int64_t mx = 0; mx < frame.mcus_x; ++mx) {
            // Within an MCU each member puts all its blocks before the next member starts, in the
            // order the header lists them.
            for (Member& m : members) {
                m.rows.mcu(
                    mx,
                    [&](std::int64_t r, std::int64_t n) {
                        const std::int16_t* b = m.block[std::size_t(r)];
                        if constexpr (Packed) {
                            const std::uint32_t* e = m.entries[std::size_t(r)];
                            for (std::int64_t i = 0; i < n; ++i, ++b)
                                code_block(w, *b, m.predictor, *m.codes, e);
                            // Saved for the next MCU, which continues this row; in between, the
                            // other rows' entries are read.
                            m.entries[std::size_t(r)] = e;
                        } else {
                            for (std::int64_t i = 0; i < n; ++i, b += 64)
                                encode_block(w, b, m.predictor, *m.codes);
                        }
                        m.block[std::size_t(r)] = b;
                    },
                    [&](std::int64_t n) {
                        for (std::int64_t i = 0; i < n; ++i) encode_dummy(w, *m.codes);
                    });
            }
        }
    }
    // Without this copy back the caller would flush and store a writer that lacks the scan's bits.
    writer = w;
}

}  // namespace

void cJpeg::Impl::EncodeInterleavedScan(List ScanComponents, List DcSelectors, List AcSelectors,
                                  std::int32_t first, std::int32_t last) {
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, first, last);
    encode_interleaved(ScanComponents, DcSelectors, AcSelectors, first, last,
                       packed_.empty() ? nullptr : &packed_);
}

void cJpeg::Impl::encode_interleaved(List ScanComponents, List DcSelectors, List AcSelectors,
                                     std::int32_t first, std::int32_t last,
                                     const std::vector<PackedComponent>* store) {
    const auto n = std::size_t(last - first + 1);
    std::vector<Member> members(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto p = std::size_t(first) + i;
        Member& m = members[i];
        m.c = &Components[std::size_t(ScanComponents[p])];
        m.packed = store ? &(*store)[std::size_t(ScanComponents[p])] : nullptr;
        // Checked for each member before the header goes out, as in encode_single.
        if (m.packed && m.packed->uncodable) jpeg::raise_subscript();
        m.g = jpeg::geometry_of(*this, *m.c);
        m.rows = McuRows(m.g, m.c->HSampling, m.c->VSampling);
        // One cursor per block row of an MCU; a negative factor is raised to zero before the
        // conversion to an unsigned size.
        m.block.resize(std::size_t(std::max(m.c->VSampling, 0)));
        m.entries.resize(m.block.size());
        m.codes = codes_of(DcTables[std::size_t(DcSelectors[p])], AcTables[std::size_t(AcSelectors[p])]);
    }
    write_scan_header(*this, ScanComponents, DcSelectors, AcSelectors, first, last);

    ResetBitWriter();
    BitWriter w(*this);
    // The form of the store is chosen once here, so the block loops do not test it.
    if (store)
        code_mcus<true>(members, w);
    else
        code_mcus<false>(members, w);
    w.flush();
    w.store(*this);
}

}  // namespace tavrine
