// SampleHDC: one working surface holds each component's plane in turn (copied at full
// resolution, stretched when subsampled, edges repeated to whole blocks); the plane is read
// from the section's memory a block row at a time into the transform.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "jpeg/blocks.hpp"
#include "jpeg/internal.hpp"
#include "jpeg/kernels.hpp"
#include "jpeg/section.hpp"
#include "platform/gdi.hpp"
#include "platform/memory.hpp"

namespace tavrine {

namespace {

std::int64_t round8(std::int64_t v) { return (v + 7) / 8 * 8; }

// Plane rows straight from the source bitmap, a band at a time: full-resolution planes read the
// source rows in place, subsampled ones are stretched into a band section by the same halftone
// stretch as the whole plane (a stretch clipped to some of its rows writes those rows as the
// whole one would). The planes' edges are repeated on the converted values, which are the
// values of the repeated pixels. Only when the rectangle lies inside a 24-bit source bitmap:
// elsewhere the working surface's leftovers would show, and the whole-surface way keeps them.
constexpr std::int64_t kBandRows = 64;

bool banded_source(std::uint32_t dc, std::int32_t w, std::int32_t h, std::int32_t left,
                   std::int32_t top) {
    const auto b = gdi::selected_bitmap(dc);
    return b && b->bit_count == 24 && left >= 0 && top >= 0 &&
           std::int64_t(left) + w <= b->width && std::int64_t(top) + h <= b->height;
}

// The components that share one plane (the same sampled size), with their tables and, when
// subsampled, the band section the plane's rows are stretched into.
struct PlaneGroup {
    std::size_t first = 0, last = 0;
    std::int64_t cw = 0, ch = 0, pw = 0, ph = 0;
    bool full = false;
    std::vector<jpeg::ColourTables> colour;
    std::vector<jpeg::QuantPlan> plans;
    jpeg::Section24 band;
    std::vector<float> strip;
    std::vector<std::int16_t> scratch;
    std::int64_t next = 0;  // plane row of the next band
};

using Groups = std::vector<std::unique_ptr<PlaneGroup>>;

// The groups of the components in order; without `packed` the coefficients of each component
// go into `fresh`. False when a band section cannot be made.
bool make_groups(cJpegFields& f, std::vector<std::vector<std::int16_t>>& fresh, bool packed,
                 Groups& groups) {
    auto& Components = f.Components;
    const std::int32_t ImageWidth = f.ImageWidth, ImageHeight = f.ImageHeight;
    const std::int32_t MaxHSampling = f.MaxHSampling, MaxVSampling = f.MaxVSampling;
    for (std::size_t first = 0; first < Components.size();) {
        auto g = std::make_unique<PlaneGroup>();
        const ComponentInfo& c = Components[first];
        g->cw = jpeg::sampled_size(ImageWidth, c.HSampling, MaxHSampling);
        g->ch = jpeg::sampled_size(ImageHeight, c.VSampling, MaxVSampling);
        g->pw = round8(g->cw);
        g->ph = round8(g->ch);
        // The components that follow with the same sampled size read the same plane.
        std::size_t last = first + 1;
        while (last < Components.size() &&
               jpeg::sampled_size(ImageWidth, Components[last].HSampling, MaxHSampling) == g->cw &&
               jpeg::sampled_size(ImageHeight, Components[last].VSampling, MaxVSampling) == g->ch)
            ++last;
        g->first = first;
        g->last = last;
        for (std::size_t i = first; i < last; ++i) {
            g->colour.push_back(jpeg::colour_tables(int(i)));
            const std::int32_t q = Components[i].QuantTableIndex;
            if (q < 0 || q > 3) jpeg::raise_subscript();
            g->plans.push_back(
                jpeg::quant_plan(f.QuantTables[std::size_t(q)].Multipliers, f.ZigZagIndex));
            if (!packed) fresh[i] = platform::zeroed_vector<std::int16_t>(std::size_t(g->pw * g->ph));
        }
        g->full = g->cw == ImageWidth && g->ch == ImageHeight;
        if (!g->full) {
            if (!g->band.make(g->pw, kBandRows)) return false;
            if (gdi::SetStretchBltMode(g->band.dc(), gdi::HALFTONE) == 0)
                gdi::SetStretchBltMode(g->band.dc(), gdi::COLORONCOLOR);
        }
        g->strip.resize(8 * std::size_t(g->pw));
        g->scratch.resize(packed ? 8 * std::size_t(g->pw) : 0);
        groups.push_back(std::move(g));
        first = last;
    }
    return true;
}

// Converts and transforms the group's plane rows r0 .. r0 + kBandRows (within the plane);
// pixels(y) gives plane row y of a full-resolution group, the band section holds the rows of a
// subsampled one.
template <class Pixels>
void transform_band(PlaneGroup& g, std::int64_t r0, Pixels&& pixels,
                    std::vector<std::vector<std::int16_t>>& fresh,
                    std::vector<cJpeg::Impl::PackedComponent>* packed) {
    const jpeg::Kernels& kernel = jpeg::kernels();
    const auto width = std::size_t(g.pw), real = std::size_t(g.cw);
    auto row_of = [&](std::int64_t y) -> const std::uint8_t* {
        y = std::min(y, g.ch - 1);
        return g.full ? pixels(y) : g.band.row(y - r0);
    };
    for (std::int64_t by = r0; by < std::min(g.ph, r0 + kBandRows); by += 8) {
        for (std::size_t k = 0; k < g.last - g.first; ++k) {
            for (std::int64_t r = 0; r < 8; ++r) {
                float* row = g.strip.data() + std::size_t(r) * width;
                kernel.convert_row(row, row_of(by + r), real, g.colour[k]);
                std::fill(row + real, row + width, row[real - 1]);
            }
            std::int16_t* out = packed ? g.scratch.data()
                                       : fresh[g.first + k].data() + std::size_t(by) * width;
            if (!kernel.transform_row(out, g.strip.data(), width, width / 8, g.plans[k]))
                jpeg::raise_overflow();
            if (packed) jpeg::pack_row((*packed)[g.first + k], out, width / 8);
        }
    }
}

// The banded form of SampleHDC's capture and transform, into `fresh`, or with `packed` into
// that store. False when a band section cannot be made.
bool sample_bands(cJpegFields& f, std::uint32_t lHDC, std::int32_t lSrcLeft,
                  std::int32_t lSrcTop, std::vector<std::vector<std::int16_t>>& fresh,
                  std::vector<cJpeg::Impl::PackedComponent>* packed) {
    Groups groups;
    if (!make_groups(f, fresh, packed != nullptr, groups)) return false;
    const auto source = gdi::selected_bitmap(lHDC);
    for (auto& g : groups) {
        for (std::int64_t r0 = 0; r0 < g->ph; r0 += kBandRows) {
            if (!g->full && !gdi::StretchBlt(g->band.dc(), 0, std::int32_t(-r0),
                                             std::int32_t(g->cw), std::int32_t(g->ch), lHDC,
                                             lSrcLeft, lSrcTop, f.ImageWidth, f.ImageHeight,
                                             gdi::SRCCOPY))
                return false;
            transform_band(*g, r0, [&](std::int64_t y) {
                return source->row(std::int32_t(lSrcTop + y)) + 3 * std::size_t(lSrcLeft);
            }, fresh, packed);
        }
    }
    return true;
}

// The picture rows a band of the group reads: [first, second). A subsampled band is stretched
// from the rows its pixels' footprints cover (the stretch's own reach, nearest or by area).
std::pair<std::int64_t, std::int64_t> rows_read(const PlaneGroup& g, std::int64_t r0,
                                                std::int64_t height) {
    const std::int64_t r1 = std::min(r0 + kBandRows, g.ch);
    if (g.full) return {r0, r1};
    return {r0 * height / g.ch, std::min(height, (r1 * height + g.ch - 1) / g.ch)};
}

// sample_bands for rows the caller makes in order: a window surface holds the picture rows
// that bands still read, and `rows` fills it as the bands move down. Every group reads the
// same rows as from a whole surface, so the blocks are the same.
bool sample_window(cJpegFields& f, const cJpeg::Impl::RowSource& rows,
                   std::vector<cJpeg::Impl::PackedComponent>& packed) {
    std::vector<std::vector<std::int16_t>> unused;
    Groups groups;
    if (!make_groups(f, unused, true, groups)) return false;
    const std::int64_t W = f.ImageWidth, H = f.ImageHeight;
    // Each group's next band starts at or below the rows held and ends past them, so the
    // window never needs more than two of the widest bands (one, for one group).
    std::int64_t widest = 0;
    for (const auto& g : groups)
        for (std::int64_t r0 = 0; r0 < g->ph; r0 += kBandRows) {
            const auto [lo, hi] = rows_read(*g, r0, H);
            widest = std::max(widest, hi - lo);
        }
    const std::int64_t capacity = std::min(H, groups.size() == 1 ? widest : 2 * widest);
    jpeg::Section24 window;
    if (!window.make(W, capacity)) return false;
    std::int64_t lo = 0, hi = 0;  // the picture rows the window holds, from its top
    for (;;) {
        std::int64_t need_lo = H, need_hi = 0;
        for (auto& g : groups) {
            for (; g->next < g->ph; g->next += kBandRows) {
                const auto [a, b] = rows_read(*g, g->next, H);
                if (b > hi) {
                    need_lo = std::min(need_lo, a);
                    need_hi = std::max(need_hi, b);
                    break;
                }
                if (!g->full &&
                    !gdi::StretchBlt(g->band.dc(), 0, std::int32_t(-g->next),
                                     std::int32_t(g->cw), std::int32_t(g->ch), window.dc(), 0,
                                     std::int32_t(-lo), std::int32_t(W), std::int32_t(H),
                                     gdi::SRCCOPY))
                    return false;
                transform_band(*g, g->next, [&](std::int64_t y) { return window.row(y - lo); },
                               unused, &packed);
            }
        }
        if (need_hi == 0) return true;
        // Keep the rows still read at the window's top, then fill in the next ones.
        const std::int64_t kept = std::max<std::int64_t>(0, hi - need_lo);
        if (kept > 0 && need_lo > lo)
            std::memmove(window.row(kept - 1), window.row(hi - lo - 1),
                         std::size_t(kept) * window.stride());
        lo = hi - kept;
        if (need_hi - lo > capacity) return false;  // never, by the bound above
        const std::int64_t count = need_hi - hi;
        rows({window.row(hi - lo), -std::ptrdiff_t(window.stride()), window.dc(),
              std::int32_t(hi - lo), hi, count});
        hi = need_hi;
    }
}

}  // namespace

std::int32_t cJpeg::Impl::SampleHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                              std::int32_t lSrcLeft, std::int32_t lSrcTop) {
    packed_.clear();
    SamplePrecision = 8;
    ImageHeight = lHeight;
    ImageWidth = lWidth;
    coefficients_stale_ = true;  // until every component is sampled
    // No section can be made for an empty (or negative) size.
    if (lWidth <= 0 || lHeight <= 0) return 1;
    const std::int64_t w8 = round8(lWidth), h8 = round8(lHeight);
    if (w8 > std::numeric_limits<std::int32_t>::max() ||
        h8 > std::numeric_limits<std::int32_t>::max())
        jpeg::raise_overflow();

    try {
        if (banded_source(lHDC, lWidth, lHeight, lSrcLeft, lSrcTop)) {
            std::vector<std::vector<std::int16_t>> fresh(Components.size());
            if (!sample_bands(*this, lHDC, lSrcLeft, lSrcTop, fresh, nullptr)) return 1;
            for (std::size_t i = 0; i < Components.size(); ++i) {
                Components[i].Id = std::int32_t(i + 1);
                Components[i].Coefficients = std::move(fresh[i]);
            }
            coefficients_stale_ = false;
            return 0;
        }
        jpeg::Section24 work;
        if (!work.make(w8, h8)) return 1;
        const gdi::Handle dc = work.dc();
        if (gdi::SetStretchBltMode(dc, gdi::HALFTONE) == 0)
            gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
        const jpeg::Kernels& kernel = jpeg::kernels();
        std::vector<float> strip(std::size_t(8 * w8));
        // New coefficients replace the old ones only when every component is done.
        std::vector<std::vector<std::int16_t>> fresh(Components.size());
        std::int64_t previous_w = 0, previous_h = 0;

        for (std::size_t i = 0; i < Components.size(); ++i) {
            const ComponentInfo& c = Components[i];
            const std::int64_t cw = jpeg::sampled_size(ImageWidth, c.HSampling, MaxHSampling);
            const std::int64_t ch = jpeg::sampled_size(ImageHeight, c.VSampling, MaxVSampling);
            const std::int64_t pw = round8(cw), ph = round8(ch);
            fresh[i] = platform::zeroed_vector<std::int16_t>(std::size_t(pw * ph));

            if (cw != previous_w || ch != previous_h) {
                const auto x = std::int32_t(cw), y = std::int32_t(h8 - ph);
                const auto w = std::int32_t(cw), h = std::int32_t(ch);
                bool ok = cw == lWidth && ch == lHeight
                              ? gdi::BitBlt(dc, 0, y, w, h, lHDC, lSrcLeft, lSrcTop, gdi::SRCCOPY)
                              : gdi::StretchBlt(dc, 0, y, w, h, lHDC, lSrcLeft, lSrcTop, lWidth,
                                                lHeight, gdi::SRCCOPY);
                for (std::int32_t col = x; ok && col < pw; ++col)
                    ok = gdi::BitBlt(dc, col, y, 1, h, dc, col - 1, y, gdi::SRCCOPY);
                for (std::int32_t row = y + h; ok && row < h8; ++row)
                    ok = gdi::BitBlt(dc, 0, row, std::int32_t(pw), 1, dc, 0, row - 1, gdi::SRCCOPY);
                if (!ok) return 1;  // the source surface cannot be read
            }
            previous_w = cw;
            previous_h = ch;

            const jpeg::ColourTables colour = jpeg::colour_tables(int(i));
            if (c.QuantTableIndex < 0 || c.QuantTableIndex > 3) jpeg::raise_subscript();
            const jpeg::QuantPlan plan = jpeg::quant_plan(
                QuantTables[std::size_t(c.QuantTableIndex)].Multipliers, ZigZagIndex);
            const auto width = std::size_t(pw);
            for (std::int64_t by = 0; by < ph / 8; ++by) {
                // The plane sits at the bottom of the surface: plane row y is surface row
                // h8 - ph + y.
                for (std::int64_t r = 0; r < 8; ++r) {
                    const std::uint8_t* row = work.row(h8 - ph + 8 * by + r);
                    kernel.convert_row(strip.data() + std::size_t(r) * width, row, width, colour);
                }
                std::int16_t* out = fresh[i].data() + std::size_t(by) * width * 8;
                if (!kernel.transform_row(out, strip.data(), width, width / 8, plan))
                    jpeg::raise_overflow();
            }
        }
        for (std::size_t i = 0; i < Components.size(); ++i) {
            Components[i].Id = std::int32_t(i + 1);
            Components[i].Coefficients = std::move(fresh[i]);
        }
        coefficients_stale_ = false;
        return 0;
    } catch (const std::bad_alloc&) {
        throw Error(7, "Out of memory");
    }
}

std::int32_t cJpeg::Impl::SamplePacked(std::uint32_t lHDC, std::int32_t lWidth,
                                       std::int32_t lHeight) {
    if (lWidth <= 0 || lHeight <= 0 || round8(lWidth) > std::numeric_limits<std::int32_t>::max() ||
        round8(lHeight) > std::numeric_limits<std::int32_t>::max() ||
        !banded_source(lHDC, lWidth, lHeight, 0, 0))
        return SampleHDC(lHDC, lWidth, lHeight);
    return sample_packed(lWidth, lHeight, [&](std::vector<PackedComponent>& packed) {
        std::vector<std::vector<std::int16_t>> unused;
        return sample_bands(*this, lHDC, 0, 0, unused, &packed);
    });
}

std::int32_t cJpeg::Impl::SampleRows(std::int32_t lWidth, std::int32_t lHeight,
                                     const RowSource& rows) {
    if (lWidth <= 0 || lHeight <= 0 || round8(lWidth) > std::numeric_limits<std::int32_t>::max() ||
        round8(lHeight) > std::numeric_limits<std::int32_t>::max()) {
        packed_.clear();
        ImageWidth = lWidth;
        ImageHeight = lHeight;
        coefficients_stale_ = true;
        return 1;
    }
    return sample_packed(lWidth, lHeight, [&](std::vector<PackedComponent>& packed) {
        return sample_window(*this, rows, packed);
    });
}

cJpeg::Impl::EntryStore::EntryStore(const EntryStore& other) {
    make_room(other.size);
    if (other.size) std::memcpy(data.get(), other.data.get(), other.size * sizeof(std::uint32_t));
    size = other.size;
}

cJpeg::Impl::EntryStore& cJpeg::Impl::EntryStore::operator=(const EntryStore& other) {
    if (this != &other) *this = EntryStore(other);
    return *this;
}

void cJpeg::Impl::EntryStore::make_room(std::size_t n) {
    if (capacity - size >= n) return;
    const std::size_t grown = std::max(size + n, 2 * capacity);
    auto fresh = platform::bulk_array<std::uint32_t>(grown);
    if (size) std::memcpy(fresh.get(), data.get(), size * sizeof(std::uint32_t));
    data = std::move(fresh);
    capacity = grown;
}

namespace jpeg {

void pack_row(cJpeg::Impl::PackedComponent& pc, const std::int16_t* blocks, std::size_t count) {
    pc.entries.make_room(count * kMostEntries);
    pc.row_start.push_back(pc.entries.size);
    const std::size_t first = pc.dc.size();
    pc.dc.resize(first + count);
    std::int16_t* dc = pc.dc.data() + first;
    std::uint32_t* const start = pc.entries.data.get() + pc.entries.size;
    std::uint32_t* out = start;
    AcCounts counts;
    for (std::size_t b = 0; b < count; ++b, blocks += 64) {
        dc[b] = blocks[0];
        out = block_entries<true>(blocks, nonzero_mask(blocks) & ~std::uint64_t(1), out, &counts,
                                  pc.uncodable);
    }
    pc.entries.size += std::size_t(out - start);
    counts.add_to(pc.ac_counts);
}

}  // namespace jpeg

template <class Sample>
std::int32_t cJpeg::Impl::sample_packed(std::int32_t lWidth, std::int32_t lHeight,
                                        Sample&& sample) {
    packed_.clear();
    SamplePrecision = 8;
    ImageHeight = lHeight;
    ImageWidth = lWidth;
    coefficients_stale_ = true;
    try {
        std::vector<PackedComponent> packed(Components.size());
        for (std::size_t i = 0; i < Components.size(); ++i) {
            const ComponentInfo& c = Components[i];
            const std::size_t blocks =
                std::size_t(round8(jpeg::sampled_size(lWidth, c.HSampling, MaxHSampling)) / 8 *
                            (round8(jpeg::sampled_size(lHeight, c.VSampling, MaxVSampling)) / 8));
            // Room for 32 entries a block, which only the densest pictures pass: a store that
            // grew would fault and copy its pages over again, while the pages reserved and
            // never written cost nothing.
            packed[i].dc.reserve(blocks);
            platform::advise_huge_pages(packed[i].dc.data(), blocks * sizeof(std::int16_t));
            packed[i].entries.make_room(32 * blocks + jpeg::kMostEntries);
        }
        if (!sample(packed)) return 1;
        for (std::size_t i = 0; i < Components.size(); ++i) {
            Components[i].Id = std::int32_t(i + 1);
            Components[i].Coefficients = {};
        }
        packed_ = std::move(packed);
        coefficients_stale_ = false;
        return 0;
    } catch (const std::bad_alloc&) {
        throw Error(7, "Out of memory");
    }
}

}  // namespace tavrine
