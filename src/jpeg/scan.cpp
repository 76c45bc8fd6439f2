// The entropy-coded scans: grouping components into scans, the statistics pass that builds the
// tables and estimates the size, and the coding pass with its interleaved MCU order.
#include <algorithm>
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

// The low s bits of v, or of v - 1 for a negative v (the ones' complement of |v|).
std::uint32_t extra_bits(int v, int s) {
    return std::uint32_t(v < 0 ? v - 1 : v) & ((std::uint32_t(1) << s) - 1);
}

// Codes by symbol, as the coder emits them.
struct Codes {
    std::uint32_t code[256];
    std::uint8_t length[256];
};

Codes codes_of(const HuffmanTable& t) {
    Codes c;
    for (std::size_t s = 0; s < 256; ++s) {
        const int length = t.CodeMask[s] > 0 ? std::bit_width(unsigned(t.CodeMask[s])) : 0;
        c.length[s] = std::uint8_t(length);
        c.code[s] = length ? std::uint32_t(t.Code[s]) & ((1u << length) - 1) : 0;
    }
    return c;
}

void put_symbol(BitWriter& w, const Codes& t, int symbol, std::uint32_t extra, int s) {
    if (symbol > 255) jpeg::raise_subscript();
    w.put((t.code[symbol] << s) | extra, t.length[symbol] + s);
}

// One block from its DC value, the mask of its non-zero AC coefficients and value(k), called
// once for each set bit in increasing order.
template <class Value>
void encode_masked(BitWriter& w, int dc_value, std::uint64_t m, Value&& value,
                   std::int32_t& predictor, const Codes& dc, const Codes& ac) {
    const int diff = dc_value - predictor;
    predictor = dc_value;
    const int s = size_of(diff);
    put_symbol(w, dc, s, extra_bits(diff, s), s);
    int last = 0;
    while (m) {
        const int k = std::countr_zero(m);
        m &= m - 1;
        int run = k - last - 1;
        for (; run > 15; run -= 16) put_symbol(w, ac, kZrl, 0, 0);
        const int v = value(k);
        const int size = size_of(v);
        put_symbol(w, ac, run * 16 + size, extra_bits(v, size), size);
        last = k;
    }
    if (last != 63) put_symbol(w, ac, kEob, 0, 0);
}

void encode_block(BitWriter& w, const std::int16_t* b, std::int32_t& predictor, const Codes& dc,
                  const Codes& ac) {
    encode_masked(w, b[0], nonzero_mask(b) & ~std::uint64_t(1), [b](int k) { return b[k]; },
                  predictor, dc, ac);
}

// A dummy block repeats the predictor: DC category 0 and one EOB.
void encode_dummy(BitWriter& w, const Codes& dc, const Codes& ac) {
    put_symbol(w, dc, 0, 0, 0);
    put_symbol(w, ac, kEob, 0, 0);
}

// Positions [first, last] of each scan, by the block-sum rule.
std::vector<std::pair<std::int32_t, std::int32_t>> group_scans(const cJpegFields& f,
                                                               cJpeg::Impl::List components,
                                                               std::int32_t first,
                                                               std::int32_t last) {
    std::vector<std::pair<std::int32_t, std::int32_t>> groups;
    std::int32_t start = first, p = first, sum = 0;
    while (start <= last) {
        const ComponentInfo& c = f.Components[std::size_t(components[std::size_t(p)])];
        sum += c.HSampling * c.VSampling;
        bool close = false;
        std::int32_t end = p;
        if (sum > 10) {
            close = true;
            if (p != start) end = p - 1;
        } else if (p - start + 1 == 3 || p == last) {
            close = true;
        }
        if (close) {
            groups.emplace_back(start, end);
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
    if (first < 0 || last < first) jpeg::raise_subscript();
    const auto end = std::size_t(last) + 1;
    if (components.size() < end || dc.size() < end || ac.size() < end) jpeg::raise_subscript();
    for (std::size_t p = std::size_t(first); p < end; ++p) {
        if (components[p] < 0 || std::size_t(components[p]) >= f.Components.size() || dc[p] < 0 ||
            dc[p] > 3 || ac[p] < 0 || ac[p] > 3)
            jpeg::raise_subscript();
        const ComponentInfo& c = f.Components[std::size_t(components[p])];
        if (f.MaxHSampling < 1 || f.MaxVSampling < 1 || f.ImageWidth < 1 || f.ImageHeight < 1)
            jpeg::raise_subscript();
        const jpeg::Geometry g = jpeg::geometry_of(f, c);
        const auto blocks = std::size_t(g.blocks_wide * g.blocks_high);
        if (f.packed_.empty() ? c.Coefficients.size() != blocks * 64
                              : f.packed_.size() != f.Components.size() ||
                                    f.packed_[std::size_t(components[p])].dc.size() != blocks)
            jpeg::raise_subscript();
    }
}

// Calls f(block, r) for each block of one component in MCU (mx, my), row r of the MCU, with
// the index of a stored block in stored order or -1 for a dummy one.
template <class F>
void for_mcu_blocks(const jpeg::Geometry& g, std::int64_t h, std::int64_t v, std::int64_t mx,
                    std::int64_t my, F&& f) {
    for (std::int64_t r = 0; r < v; ++r) {
        const std::int64_t row = my * v + r;
        for (std::int64_t q = 0; q < h; ++q) {
            const std::int64_t col = mx * h + q;
            f(row < g.blocks_high && col < g.blocks_wide ? row * g.blocks_wide + col
                                                         : std::int64_t(-1),
              r);
        }
    }
}

// The DC counts of one component's blocks in the interleaved MCU order; dc(i) is the DC value
// of stored block i. A dummy block counts category 0 and keeps the predictor.
template <class Dc>
void count_dc_interleaved(const jpeg::Geometry& g, std::int64_t h, std::int64_t v, Dc&& dc,
                          FrequencyArray& counts) {
    std::int32_t predictor = 0;
    auto count = [&](std::int64_t i, std::int64_t) {
        if (i < 0) {
            ++counts[0];
            return;
        }
        const int value = dc(i);
        ++counts[std::size_t(size_of(value - predictor))];
        predictor = value;
    };
    for (std::int64_t my = 0; my < g.mcus_y; ++my)
        for (std::int64_t mx = 0; mx < g.mcus_x; ++mx) for_mcu_blocks(g, h, v, mx, my, count);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bit writer

void cJpeg::Impl::ResetBitWriter() {
    BitBuffer = 0;
    BitMask = 128;
}

void cJpeg::Impl::PutBits(std::int32_t mask, std::int32_t value) {
    if (mask <= 0) return;
    BitWriter w(*this);
    if (std::has_single_bit(unsigned(mask))) {
        const int n = std::bit_width(unsigned(mask));
        w.put(std::uint32_t(value) & ((std::uint32_t(mask) << 1) - 1), n);
    } else {
        for (; mask > 0; mask /= 2) w.put((value & mask) != 0, 1);
    }
    w.store(*this);
}

void cJpeg::Impl::FlushBits() {
    BitWriter w(*this);
    w.flush();
    w.store(*this);
}

void cJpeg::Impl::EncodeBlock(const std::vector<std::int16_t>& coefficients, std::int32_t& position,
                        std::int32_t& predictor, std::int32_t dcTable, std::int32_t acTable) {
    if (position < 0 || std::size_t(position) + 64 > coefficients.size() || dcTable < 0 ||
        dcTable > 3 || acTable < 0 || acTable > 3)
        jpeg::raise_subscript();
    const Codes dc = codes_of(DcTables[std::size_t(dcTable)]);
    const Codes ac = codes_of(AcTables[std::size_t(acTable)]);
    BitWriter w(*this);
    encode_block(w, coefficients.data() + position, predictor, dc, ac);
    w.store(*this);
    position += 64;
}

// ---------------------------------------------------------------------------------------------
// Statistics

void cJpeg::Impl::CountDcSymbols(const std::vector<std::int16_t>& coefficients, FrequencyArray& counts) {
    std::int32_t predictor = 0;
    for (std::size_t i = 0; i + 64 <= coefficients.size(); i += 64) {
        ++counts[std::size_t(size_of(coefficients[i] - predictor))];
        predictor = coefficients[i];
    }
}

void cJpeg::Impl::CountDcSymbolsInterleaved(const std::vector<std::int16_t>& coefficients,
                                      FrequencyArray& counts, std::int32_t H, std::int32_t V) {
    ComponentInfo view;
    view.HSampling = H;
    view.VSampling = V;
    const jpeg::Geometry g = jpeg::geometry_of(*this, view);
    if (coefficients.size() < std::size_t(g.blocks_wide * g.blocks_high * 64))
        jpeg::raise_subscript();
    count_dc_interleaved(
        g, H, V, [&](std::int64_t i) { return coefficients[std::size_t(i) * 64]; }, counts);
}

void cJpeg::Impl::CountAcSymbols(const std::vector<std::int16_t>& coefficients, FrequencyArray& counts) {
    for (std::size_t i = 0; i + 64 <= coefficients.size(); i += 64) {
        const std::int16_t* b = coefficients.data() + i;
        jpeg::count_ac(nonzero_mask(b) & ~std::uint64_t(1), [b](int k) { return b[k]; }, counts);
    }
}

std::int32_t cJpeg::Impl::OptimizeHuffmanTables(List ScanComponents, List DcSelectors, List AcSelectors,
                                          std::int32_t First, std::int32_t Last) {
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, First, Last);
    const auto groups = group_scans(*this, ScanComponents, First, Last);
    std::vector<bool> interleaved(std::size_t(Last) + 1, false);
    bool dc_used[4] = {}, ac_used[4] = {};
    for (const auto& [a, b] : groups)
        for (std::int32_t p = a; p <= b; ++p) interleaved[std::size_t(p)] = b > a;
    for (std::int32_t p = First; p <= Last; ++p) {
        dc_used[DcSelectors[std::size_t(p)]] = true;
        ac_used[AcSelectors[std::size_t(p)]] = true;
    }

    FrequencyArray freq{};
    std::int64_t bits = 0;
    auto code_length = [](const HuffmanTable& t, std::size_t s) {
        return t.CodeMask[s] > 0 ? std::bit_width(unsigned(t.CodeMask[s])) : 0;
    };
    for (std::size_t t = 0; t < 4; ++t) {
        if (dc_used[t]) {
            for (std::int32_t p = First; p <= Last; ++p) {
                if (std::size_t(DcSelectors[std::size_t(p)]) != t) continue;
                const auto k = std::size_t(ScanComponents[std::size_t(p)]);
                const ComponentInfo& c = Components[k];
                if (!packed_.empty()) {
                    const std::vector<std::int16_t>& dc = packed_[k].dc;
                    if (interleaved[std::size_t(p)]) {
                        count_dc_interleaved(
                            jpeg::geometry_of(*this, c), c.HSampling, c.VSampling,
                            [&](std::int64_t i) { return dc[std::size_t(i)]; }, freq);
                    } else {
                        std::int32_t predictor = 0;
                        for (const std::int16_t v : dc) {
                            ++freq[std::size_t(size_of(v - predictor))];
                            predictor = v;
                        }
                    }
                } else if (interleaved[std::size_t(p)]) {
                    CountDcSymbolsInterleaved(c.Coefficients, freq, c.HSampling, c.VSampling);
                } else {
                    CountDcSymbols(c.Coefficients, freq);
                }
            }
            const FrequencyArray counted = freq;
            BuildOptimalTable(DcTables[t], freq);
            ExpandHuffmanTable(DcTables[t], SamplePrecision == 12 ? 15 : 11);
            for (std::size_t s = 0; s < 16; ++s)
                if (counted[s])
                    bits +=
                        std::int64_t(counted[s]) * (code_length(DcTables[t], s) + std::int64_t(s));
        }
        if (ac_used[t]) {
            for (std::int32_t p = First; p <= Last; ++p) {
                if (std::size_t(AcSelectors[std::size_t(p)]) != t) continue;
                const auto k = std::size_t(ScanComponents[std::size_t(p)]);
                const ComponentInfo& c = Components[k];
                if (packed_.empty()) {
                    CountAcSymbols(c.Coefficients, freq);
                } else {
                    const FrequencyArray& counted = packed_[k].ac_counts;
                    for (std::size_t s = 0; s < freq.size(); ++s) freq[s] += counted[s];
                }
                if (interleaved[std::size_t(p)]) {
                    // Each dummy block codes one EOB: count it so that the table has one.
                    const jpeg::Geometry g = jpeg::geometry_of(*this, c);
                    freq[kEob] += std::int32_t(g.mcus_x * g.mcus_y * c.HSampling * c.VSampling -
                                               g.blocks_wide * g.blocks_high);
                }
            }
            const FrequencyArray counted = freq;
            BuildOptimalTable(AcTables[t], freq);
            ExpandHuffmanTable(AcTables[t], 255);
            for (std::size_t s = 0; s < 256; ++s)
                if (counted[s])
                    bits += std::int64_t(counted[s]) *
                            (code_length(AcTables[t], s) + std::int64_t(s % 16));
        }
    }
    const std::int64_t bytes = (bits + 7) / 8;
    if (bytes > std::numeric_limits<std::int32_t>::max()) jpeg::raise_overflow();
    return std::int32_t(bytes);
}

// ---------------------------------------------------------------------------------------------
// Coding

void cJpeg::Impl::WriteScans(List ScanComponents, List DcSelectors, List AcSelectors, std::int32_t First,
                       std::int32_t Last) {
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, First, Last);
    for (const auto& [a, b] : group_scans(*this, ScanComponents, First, Last)) {
        if (a == b)
            EncodeSingleScan(ScanComponents[std::size_t(a)], DcSelectors[std::size_t(a)],
                             AcSelectors[std::size_t(a)]);
        else
            EncodeInterleavedScan(ScanComponents, DcSelectors, AcSelectors, a, b);
    }
}

void cJpeg::Impl::EncodeSingleScan(std::int32_t component, std::int32_t dcTable, std::int32_t acTable) {
    const std::int32_t one[1] = {component}, dc[1] = {dcTable}, ac[1] = {acTable};
    check_lists(*this, one, dc, ac, 0, 0);
    const ComponentInfo& c = Components[std::size_t(component)];
    for (int b : {0xFF, 0xDA, 0x00, 0x08, 0x01}) jpeg::put_byte(*this, std::uint8_t(b));
    jpeg::put_byte(*this, std::uint8_t(c.Id));
    jpeg::put_byte(*this, std::uint8_t(dcTable * 16 + acTable));
    for (int b : {0x00, 0x3F, 0x00}) jpeg::put_byte(*this, std::uint8_t(b));

    const Codes dcc = codes_of(DcTables[std::size_t(dcTable)]);
    const Codes acc = codes_of(AcTables[std::size_t(acTable)]);
    ResetBitWriter();
    BitWriter w(*this);
    std::int32_t predictor = 0;
    if (!packed_.empty()) {
        const PackedComponent& pc = packed_[std::size_t(component)];
        const std::int16_t* v = pc.values.data();
        for (std::size_t i = 0; i < pc.dc.size(); ++i)
            encode_masked(w, pc.dc[i], pc.mask[i], [&v](int) { return *v++; }, predictor, dcc,
                          acc);
    } else {
        const std::int16_t* blocks = c.Coefficients.data();
        for (std::size_t i = 0; i + 64 <= c.Coefficients.size(); i += 64)
            encode_block(w, blocks + i, predictor, dcc, acc);
    }
    w.flush();
    w.store(*this);
}

void cJpeg::Impl::EncodeInterleavedScan(List ScanComponents, List DcSelectors, List AcSelectors,
                                  std::int32_t first, std::int32_t last) {
    check_lists(*this, ScanComponents, DcSelectors, AcSelectors, first, last);
    const auto n = std::size_t(last - first + 1);
    jpeg::put_word(*this, 0xFFDA);
    jpeg::put_word(*this, std::uint32_t(6 + 2 * n));
    jpeg::put_byte(*this, std::uint8_t(n));
    struct Member {
        const ComponentInfo* c;
        const PackedComponent* packed;
        jpeg::Geometry g;
        Codes dc, ac;
        std::int32_t predictor = 0;
        std::vector<std::size_t> cursor;  // packed: the next value of each row of the MCU row
    };
    std::vector<Member> members(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto p = std::size_t(first) + i;
        Member& m = members[i];
        m.c = &Components[std::size_t(ScanComponents[p])];
        m.packed = packed_.empty() ? nullptr : &packed_[std::size_t(ScanComponents[p])];
        m.cursor.resize(std::size_t(m.c->VSampling));
        m.g = jpeg::geometry_of(*this, *m.c);
        m.dc = codes_of(DcTables[std::size_t(DcSelectors[p])]);
        m.ac = codes_of(AcTables[std::size_t(AcSelectors[p])]);
        jpeg::put_byte(*this, std::uint8_t(m.c->Id));
        jpeg::put_byte(*this, std::uint8_t(DcSelectors[p] * 16 + AcSelectors[p]));
    }
    for (int b : {0x00, 0x3F, 0x00}) jpeg::put_byte(*this, std::uint8_t(b));

    ResetBitWriter();
    BitWriter w(*this);
    const jpeg::Geometry& frame = members[0].g;
    for (std::int64_t my = 0; my < frame.mcus_y; ++my) {
        for (std::int64_t mx = 0; mx < frame.mcus_x; ++mx) {
            for (Member& m : members) {
                const ComponentInfo& c = *m.c;
                if (m.packed && mx == 0) {
                    for (std::int64_t r = 0; r < c.VSampling; ++r) {
                        const std::int64_t row = my * c.VSampling + r;
                        m.cursor[std::size_t(r)] =
                            row < m.g.blocks_high ? m.packed->row_start[std::size_t(row)] : 0;
                    }
                }
                for_mcu_blocks(m.g, c.HSampling, c.VSampling, mx, my,
                               [&](std::int64_t i, std::int64_t r) {
                                   if (i < 0) {
                                       encode_dummy(w, m.dc, m.ac);
                                   } else if (m.packed) {
                                       const std::int16_t* v = m.packed->values.data() +
                                                               m.cursor[std::size_t(r)];
                                       const std::uint64_t mask = m.packed->mask[std::size_t(i)];
                                       m.cursor[std::size_t(r)] += std::size_t(std::popcount(mask));
                                       encode_masked(
                                           w, m.packed->dc[std::size_t(i)], mask,
                                           [&v](int) { return *v++; }, m.predictor, m.dc, m.ac);
                                   } else {
                                       encode_block(w, c.Coefficients.data() + i * 64,
                                                    m.predictor, m.dc, m.ac);
                                   }
                               });
            }
        }
    }
    w.flush();
    w.store(*this);
}

}  // namespace tavrine
