// Pixel formats, row readers and writers, and colour conversion between formats.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pixels.hpp"

namespace tavrine::gdi::px {

namespace {

// Needs f.bits set beforehand, because plain depends on it. The shift is the mask's count of
// trailing zeros and max is the mask moved down to bit 0: 0x03E0 gives shift 5 and max 31. The
// masks are taken to be contiguous runs of bits.
void set_masks(Format& f, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const std::uint32_t m[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        f.mask[c] = m[c];
        // countr_zero(0) is 32, and shifting a 32-bit value by 32 is undefined, so an absent
        // channel gets shift 0 and, below, max 0.
        f.shift[c] = m[c] ? std::uint8_t(std::countr_zero(m[c])) : 0;
        f.max[c] = m[c] >> f.shift[c];
    }
    f.plain = f.bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF;
}

bool valid_depth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

// The result borrows the bitmap's palette storage, so it must not outlive the bitmap or a resize
// of that palette.
Format format_of(const Bitmap& b) {
    Format f;
    f.bits = b.bit_count;
    if (f.bits <= 8) {
        f.palette = b.palette.data();
        f.colors = std::uint32_t(b.palette.size());
    } else if (f.bits == 24) {
        f.plain = true;
    } else {
        set_masks(f, b.red_mask, b.green_mask, b.blue_mask);
    }
    return f;
}

// Rejection is signalled by returning f before bits is assigned; callers test for bits == 0. For
// indexed depths the palette pointer refers into bmi itself, which must stay alive while the
// Format is in use.
Format format_of(const BitmapInfo& bmi) {
    Format f;
    const BitmapInfoHeader& h = bmi.header;
    if (!valid_depth(h.bit_count) || h.planes != 1) return f;
    if (h.compression == BI_BITFIELDS) {
        if (h.bit_count != 16 && h.bit_count != 32) return f;
        std::uint32_t m[3];
        // With BI_BITFIELDS the colour table area holds three 32-bit masks in red, green, blue
        // order, not palette entries.
        std::memcpy(m, bmi.colors, sizeof m);
        f.bits = h.bit_count;
        set_masks(f, m[0], m[1], m[2]);
        return f;
    }
    if (h.compression != BI_RGB) return f;
    f.bits = h.bit_count;
    if (f.bits <= 8) {
        const std::uint32_t full = 1u << f.bits;
        f.palette = bmi.colors;
        // Zero means a full table, and larger counts are cut to what the depth can index: at 4
        // bits, 0 and 300 both give 16, while 5 stays 5.
        f.colors = h.clr_used == 0 || h.clr_used > full ? full : h.clr_used;
    } else if (f.bits == 16) {
        set_masks(f, 0x7C00, 0x03E0, 0x001F);
    } else if (f.bits == 24) {
        f.plain = true;
    } else {
        set_masks(f, 0xFF0000, 0xFF00, 0xFF);
    }
    return f;
}

// True when raw values can be copied between the formats unchanged. Palettes are compared by
// colour only, so a difference in the fourth byte of an entry does not force a conversion.
bool same_layout(const Format& a, const Format& b) {
    if (a.bits != b.bits) return false;
    if (a.bits <= 8)
        return a.colors == b.colors &&
               std::equal(a.palette, a.palette + a.colors, b.palette, [](RGBQuad x, RGBQuad y) {
                   return x.red == y.red && x.green == y.green && x.blue == y.blue;
               });
    if (a.bits == 24) return true;
    return std::equal(a.mask, a.mask + 3, b.mask);
}

// Unpacks n pixels from column x into one 32-bit raw value each: an index, a 16-bit word or a
// 32-bit word as stored. 24-bit pixels become 0x00RRGGBB, which is why that depth counts as plain.
void read_raw(const Format& f, const std::uint8_t* row, std::int64_t x, std::size_t n,
              std::uint32_t* out) {
    switch (f.bits) {
        case 1:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t p = std::uint64_t(x) + i;
                // The leftmost pixel is the byte's high bit: x = 10 reads byte 1, shifted right by
                // 5.
                out[i] = (row[p >> 3] >> (7 - (p & 7))) & 1;
            }
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t p = std::uint64_t(x) + i;
                out[i] = (row[p >> 1] >> ((p & 1) ? 0 : 4)) & 15;
            }
            break;
        case 8:
            row += x;
            for (std::size_t i = 0; i < n; ++i) out[i] = row[i];
            break;
        case 16:
            row += 2 * x;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = std::uint32_t(row[2 * i] | row[2 * i + 1] << 8);
            break;
        case 24: kernels().bgr_to_xrgb(out, row + 3 * x, n); break;
        case 32: std::memcpy(out, row + 4 * x, n * 4); break;
        default: std::fill(out, out + n, 0u);
    }
}

// The inverse of read_raw. Values are cut to the pixel's width, not range-checked, and sub-byte
// depths read and rewrite the byte so that neighbouring pixels outside the span survive.
void write_raw(const Format& f, std::uint8_t* row, std::int64_t x, std::size_t n,
               const std::uint32_t* in) {
    switch (f.bits) {
        case 1:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t p = std::uint64_t(x) + i;
                const std::uint8_t bit = std::uint8_t(0x80 >> (p & 7));
                row[p >> 3] = std::uint8_t((row[p >> 3] & ~bit) | ((in[i] & 1) ? bit : 0));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t p = std::uint64_t(x) + i;
                std::uint8_t& b = row[p >> 1];
                b = (p & 1) ? std::uint8_t((b & 0xF0) | (in[i] & 15))
                            : std::uint8_t((b & 0x0F) | (in[i] & 15) << 4);
            }
            break;
        case 8:
            row += x;
            for (std::size_t i = 0; i < n; ++i) row[i] = std::uint8_t(in[i]);
            break;
        case 16:
            row += 2 * x;
            for (std::size_t i = 0; i < n; ++i) {
                row[2 * i] = std::uint8_t(in[i]);
                row[2 * i + 1] = std::uint8_t(in[i] >> 8);
            }
            break;
        case 24: kernels().xrgb_to_bgr(row + 3 * x, in, n); break;
        case 32: std::memcpy(row + 4 * x, in, n * 4); break;
        default: break;
    }
}

void fill_raw(const Format& f, std::uint8_t* row, std::int64_t x, std::size_t n,
              std::uint32_t value) {
    switch (f.bits) {
        case 8: std::memset(row + x, int(value & 0xFF), n); return;
        case 32: std::fill_n(reinterpret_cast<std::uint32_t*>(row + 4 * x), n, value); return;
        default: break;
    }
    // Sub-byte and 16/24-bit rows go through a short run of repeated values.
    constexpr std::size_t kRun = 256;
    std::uint32_t run[kRun];
    std::fill(run, run + kRun, value);
    for (std::size_t done = 0; done < n;) {
        // The last run may be shorter: n = 600 is written as 256, 256 and 88. Advancing x by done
        // keeps sub-byte pixels in the right position.
        const std::size_t k = std::min(kRun, n - done);
        write_raw(f, row, x + std::int64_t(done), k, run);
        done += k;
    }
}

std::uint32_t raw_to_rgb(const Format& f, std::uint32_t raw) {
    if (f.bits <= 8) {
        // Indices beyond the colour table read as black, which also keeps the lookup inside the
        // palette.
        if (raw >= f.colors) return 0;
        const RGBQuad q = f.palette[raw];
        return std::uint32_t(q.red) << 16 | std::uint32_t(q.green) << 8 | q.blue;
    }
    if (f.plain) return raw & 0xFFFFFF;
    std::uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c) {
        const std::uint64_t v = (raw & f.mask[c]) >> f.shift[c];
        // Scales to 0-255 with rounding: 16 in a 5-bit channel gives (16 * 255 + 15) / 31 = 132.
        // The product is 64-bit because a wide mask would overflow 32 bits, and a channel without
        // a mask yields 0.
        const std::uint32_t c8 = f.max[c] ? std::uint32_t((v * 255 + f.max[c] / 2) / f.max[c]) : 0;
        rgb |= c8 << (16 - 8 * c);
    }
    return rgb;
}

NearestColor::NearestColor(const RGBQuad* palette, std::uint32_t colors)
    : cell_first_(4096, 0), cell_count_(4096, 0) {
    // Candidate lists store indices as bytes, so entries past 256 could not be named.
    colors = std::min<std::uint32_t>(colors, 256);
    for (std::uint32_t i = 0; i < colors; ++i) {
        r_.push_back(palette[i].red);
        g_.push_back(palette[i].green);
        b_.push_back(palette[i].blue);
    }
    const bool grey = colors > 0 && std::all_of(palette, palette + colors, [](RGBQuad q) {
                          return q.red == q.green && q.green == q.blue;
                      });
    if (!grey) return;
    // For a grey entry v, the squared distance to (r, g, b) is 3v² - 2v(r + g + b) plus a term
    // that is the same for each entry, so the nearest one minimises |sum - 3v|. One table over the
    // sums 0 to 765 therefore replaces the search. With greys 0 and 64, sum 100 compares 100 with
    // 92 and picks 64.
    grey_.resize(766);
    for (std::int32_t sum = 0; sum < 766; ++sum) {
        std::int32_t best = std::numeric_limits<std::int32_t>::max();
        for (std::uint32_t i = 0; i < colors; ++i) {
            const std::int32_t d = std::abs(sum - 3 * r_[i]);
            // The strict comparison keeps the lowest index on a tie, matching scan.
            if (d < best) best = d, grey_[std::size_t(sum)] = std::uint8_t(i);
        }
    }
}

// Lists the palette entries that can be nearest to some colour in one 16x16x16 cell, whose number
// holds the top four bits of red, green and blue. scan then searches that list instead of the
// whole palette.
void NearestColor::build(std::uint32_t cell) {
    // Every colour of the cell lies within `bound` of the entry whose farthest point in the
    // cell is nearest; an entry farther than that from the whole cell is never the nearest,
    // nor tied with it.
    const std::int32_t lo[3] = {std::int32_t(cell >> 8) * 16, std::int32_t(cell >> 4 & 15) * 16,
                                std::int32_t(cell & 15) * 16};
    // Adds one channel's squared distance from v to the nearest and to the farthest point of [l, l
    // + 15]. For l = 16, v = 40 gives 9 and 24, so 81 and 576 are added; v = 20 lies inside and
    // gives 0 and 11.
    auto axis = [](std::int32_t v, std::int32_t l, std::int32_t& near, std::int32_t& far) {
        const std::int32_t h = l + 15;
        const std::int32_t dn = v < l ? l - v : v > h ? v - h : 0;
        const std::int32_t df = std::max(v - l, h - v);
        near += dn * dn;
        far += df * df;
    };
    const std::size_t n = r_.size();
    std::vector<std::int32_t> near(n, 0);
    std::int32_t bound = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t far = 0;
        axis(r_[i], lo[0], near[i], far);
        axis(g_[i], lo[1], near[i], far);
        axis(b_[i], lo[2], near[i], far);
        bound = std::min(bound, far);
    }
    // Lists of different cells share one growing vector, so a cell keeps an offset, which stays
    // valid when the vector reallocates.
    cell_first_[cell] = std::uint32_t(candidates_.size());
    for (std::size_t i = 0; i < n; ++i)
        if (near[i] <= bound) candidates_.push_back(std::uint8_t(i));
    // An empty table leaves nothing to list: index 0 stands in.
    if (candidates_.size() == cell_first_[cell]) candidates_.push_back(0);
    // At least one candidate has been added by now, so a built cell has a nonzero count, unlike
    // the zero set by the constructor.
    cell_count_[cell] = std::uint32_t(candidates_.size()) - cell_first_[cell];
}

// The cell must already be built and must be the one containing rgb; otherwise its list may lack
// the nearest entry.
std::uint32_t NearestColor::scan(std::uint32_t rgb, std::uint32_t cell) const {
    if (r_.empty()) return 0;
    const std::int32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const std::uint8_t* c = candidates_.data() + cell_first_[cell];
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    std::uint32_t index = 0;
    for (std::uint32_t k = 0; k < cell_count_[cell]; ++k) {
        const std::uint32_t i = c[k];
        const std::int32_t dr = r_[i] - r, dg = g_[i] - g, db = b_[i] - b;
        const std::int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) best = d, index = i;  // ascending indices: the first of equals stays
    }
    return index;
}

RgbToRaw::RgbToRaw(const Format& f) : f_(f) {
    if (f.bits <= 8 && f.bits > 0) nearest_.emplace(f.palette, f.colors);
}

// Rounds each 8-bit channel to the mask's range: 200 into 0x7C00 gives (200 * 31 + 127) / 255 =
// 24, stored as 0x6000. Absent channels have max 0 and add nothing.
std::uint32_t RgbToRaw::pack(std::uint32_t rgb) const {
    std::uint32_t raw = 0;
    for (int c = 0; c < 3; ++c) {
        const std::uint64_t c8 = (rgb >> (16 - 8 * c)) & 0xFF;
        const std::uint64_t v = (c8 * f_.max[c] + 127) / 255;
        raw |= std::uint32_t(v << f_.shift[c]) & f_.mask[c];
    }
    return raw;
}

// in and out may be the same array, since each result depends only on its own input; a partial
// overlap is not allowed, because of the memcpy.
void RgbToRaw::convert(const std::uint32_t* in, std::size_t n, std::uint32_t* out) {
    if (f_.plain) {
        if (in != out) std::memcpy(out, in, n * 4);
    } else if (nearest_) {
        for (std::size_t i = 0; i < n; ++i) out[i] = (*nearest_)(in[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = pack(in[i]);
    }
}

Converter::Converter(const Format& src, const Format& dst)
    : mode_(Mode::Colour), src_(src), to_dst_(dst) {
    // Two plain formats share the 0xRRGGBB raw value even when one is 24-bit and the other 32-bit,
    // so no colour work is needed between them.
    if (same_layout(src, dst) || (src.plain && dst.plain)) {
        mode_ = Mode::Identity;
    } else if (src.bits <= 8) {
        mode_ = Mode::Table;
        // Covers each index the depth can hold, not just the palette's length; the surplus entries
        // convert black. The power-of-two size also lets raw() mask an index instead of checking
        // it.
        table_.resize(std::size_t(1) << src.bits);
        for (std::uint32_t i = 0; i < table_.size(); ++i) table_[i] = to_dst_(raw_to_rgb(src, i));
    }
}

void Converter::raw(const std::uint32_t* in, std::size_t n, std::uint32_t* out) {
    switch (mode_) {
        case Mode::Identity:
            if (in != out) std::memcpy(out, in, n * 4);
            break;
        case Mode::Table:
            for (std::size_t i = 0; i < n; ++i) out[i] = table_[in[i] & (table_.size() - 1)];
            break;
        case Mode::Colour:
            if (src_.plain) {
                // A 32-bit word may carry data in its top byte, so it is cleared before the value
                // is used as a colour.
                for (std::size_t i = 0; i < n; ++i) out[i] = to_dst_(in[i] & 0xFFFFFF);
            } else {
                for (std::size_t i = 0; i < n; ++i) out[i] = to_dst_(raw_to_rgb(src_, in[i]));
            }
            break;
    }
}

// Bitmap memory starts with the bottom row, so base points at the last row in memory and the step
// is negative, making plane row 0 the top one. With height 3 and stride 8, base is bits + 16 and
// step is -8. The plane borrows the bitmap's pixels and palette.
Plane plane_of(const Bitmap& b) {
    Plane p;
    p.fmt = format_of(b);
    p.base = b.bits + std::size_t(b.height - 1) * b.stride;
    p.step = -std::ptrdiff_t(b.stride);
    p.width = b.width;
    p.height = b.height;
    return p;
}

}  // namespace tavrine::gdi::px
