// Construction defaults, quality to quantization tables, sampling factors and the comment.
#include <algorithm>
#include <cmath>

#include "jpeg/internal.hpp"

namespace tavrine {

namespace jpeg {

void raise_invalid(const char* description) { throw Error(1, description); }
void raise_subscript() { throw Error(9, "Subscript out of range"); }
void raise_overflow() { throw Error(6, "Overflow"); }

// Rounds up by negating around floor: 101 pixels at factor 1 of 2 give -50.5, floor -51, so 51.
// The product is taken in double, so it cannot overflow 32 bits.
std::int64_t sampled_size(std::int32_t size, std::int32_t factor, std::int32_t max) {
    return std::int64_t(-std::floor(-(double(size) * double(factor) / double(max))));
}

std::int64_t blocks_of(std::int64_t samples) { return (samples + 7) / 8; }

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts once.
std::size_t characters_of(const std::string& s) {
    return std::size_t(
        std::count_if(s.begin(), s.end(), [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }));
}

// Block counts follow the component's own sampled size, MCU counts the whole image and the largest
// factors. At width 100 and factors 2 and 1, the components have 13 and 7 blocks across, in 7
// MCUs.
Geometry geometry_of(const cJpegFields& f, const ComponentInfo& c) {
    Geometry g;
    g.blocks_wide = blocks_of(sampled_size(f.ImageWidth, c.HSampling, f.MaxHSampling));
    g.blocks_high = blocks_of(sampled_size(f.ImageHeight, c.VSampling, f.MaxVSampling));
    g.mcus_x = std::int64_t(std::ceil(double(f.ImageWidth) / (8.0 * f.MaxHSampling)));
    g.mcus_y = std::int64_t(std::ceil(double(f.ImageHeight) / (8.0 * f.MaxVSampling)));
    return g;
}

}  // namespace jpeg

namespace {

// ITU T.81 Tables K.1 and K.2, rows top to bottom.
constexpr std::int16_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::int16_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// PrepareQuantTable multiplies the entry of the row by that of the column into each multiplier.
constexpr double kDescale[8] = {0.353553390593273, 0.25489778955208,  0.270598050073098,
                                0.300672443467523, 0.353553390593273, 0.449988111568207,
                                0.653281482438186, 1.28145772387074};

// A comment segment counts its own two length bytes.
constexpr std::size_t kMaxCommentCharacters = 65533;

}  // namespace

// The order matters: the base tables are placed through ZigZagIndex, and Quality needs them, the
// index and DctDescale.
cJpeg::Impl::Impl() {
    // Walk the anti-diagonals, alternating direction, as T.81 Annex A orders them.
    int k = 0;
    for (int s = 0; s < 15; ++s) {
        for (int i = 0; i <= s; ++i) {
            // Even diagonals climb from row s, odd ones descend from row 0: s = 1 visits (0,1),
            // then (1,0).
            const int r = (s % 2 == 0) ? s - i : i;
            const int q = s - r;
            // From s = 8 on, some cells fall outside the block; skipping them without advancing k
            // keeps the numbering at 0 to 63.
            if (r < 8 && q < 8) ZigZagIndex[std::size_t(r * 8 + q)] = k++;
        }
    }
    for (int n = 0; n < 64; ++n) {
        // Base tables are kept in zigzag order: n = 8 (row 1, column 0) lands at position 2.
        LuminanceBase[std::size_t(ZigZagIndex[std::size_t(n)])] = kLuminance[n];
        ChrominanceBase[std::size_t(ZigZagIndex[std::size_t(n)])] = kChrominance[n];
    }
    std::copy(std::begin(kDescale), std::end(kDescale), DctDescale.begin());
    SetSamplingFrequencies(2, 2, 1, 1, 1, 1);
    Quality(75);
}

void cJpeg::Impl::Quality(std::int32_t q) {
    // An out-of-range quality is ignored, leaving the value and tables as they were.
    if (q < 1 || q > 100) return;
    QualityValue = q;
    // Scale is a percentage of the base table: quality 25 gives 200, 50 gives 100, 75 gives 50 and
    // 100 gives 0.
    const std::int32_t scale = q < 50 ? std::int32_t(std::nearbyint(5000.0 / q)) : 200 - 2 * q;
    auto scaled = [scale](const std::array<std::int16_t, 64>& base, QuantTable& table) {
        for (std::size_t k = 0; k < 64; ++k) {
            const double v = std::nearbyint((double(base[k]) * scale + 50.0) / 100.0);
            // At quality 100 each value rounds to 0 and is raised to 1, which keeps the later
            // division valid; the top of 255 fits one byte.
            table.Values[k] = std::int16_t(std::clamp(v, 1.0, 255.0));
        }
    };
    scaled(LuminanceBase, QuantTables[0]);
    scaled(ChrominanceBase, QuantTables[1]);
    // Multipliers derive from Values, so both tables must be prepared again after each change.
    PrepareQuantTable(0);
    PrepareQuantTable(1);
}

void cJpeg::Impl::PrepareQuantTable(std::int32_t index) {
    if (index < 0 || index > 3) jpeg::raise_subscript();
    QuantTable& t = QuantTables[std::size_t(index)];
    const std::int32_t limit = SamplePrecision == 12 ? 65535 : 255;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 8; ++j) {
            // Here j is the row and i the column; the multiplier is stored at the zigzag position
            // its divisor came from.
            const auto k = std::size_t(ZigZagIndex[j * 8 + i]);
            const std::int32_t q = t.Values[k];
            if (q < 1 || q > limit) jpeg::raise_invalid("Bad Quantization Table");
            // One multiplication then both descales and divides by q: the first coefficient with q
            // = 8 gets 0.125 / 8 = 0.015625.
            t.Multipliers[k] = float((DctDescale[i] * DctDescale[j]) / double(q));
        }
    }
}

// All checks come before the first member is changed, so a rejected factor leaves the previous
// setup intact.
void cJpeg::Impl::SetSamplingFrequencies(std::int32_t H1, std::int32_t V1, std::int32_t H2,
                                   std::int32_t V2, std::int32_t H3, std::int32_t V3) {
    auto check = [](std::int32_t v) {
        if (v < 1 || v > 4) jpeg::raise_invalid("Invalid Sampling Value");
    };
    check(H1);
    check(V1);
    // Only four zeros together select a single component; a mix such as 1, 0, 1, 1 goes on to the
    // checks and throws.
    const bool colour = (H2 | V2 | H3 | V3) != 0;
    if (colour) {
        check(H2);
        check(H3);
        check(V2);
        check(V3);
    }
    std::vector<ComponentInfo> fresh(colour ? 3 : 1);
    if (colour) {
        const std::int32_t factors[3][2] = {{H1, V1}, {H2, V2}, {H3, V3}};
        for (std::size_t i = 0; i < 3; ++i) {
            fresh[i].HSampling = factors[i][0];
            fresh[i].VSampling = factors[i][1];
            // The first component uses quantization table 0, the other two share table 1.
            fresh[i].QuantTableIndex = i == 0 ? 0 : 1;
        }
    } else {
        // H1 and V1 are range-checked but not used here: a lone component is its own maximum, so
        // it is sampled at full size.
        fresh[0].HSampling = 1;
        fresh[0].VSampling = 1;
    }
    ComponentCount = std::int32_t(fresh.size());
    MaxHSampling = 0;
    MaxVSampling = 0;
    // Each factor is at least 1, so neither maximum stays 0, and sampled_size can divide by them.
    for (const ComponentInfo& c : fresh) {
        MaxHSampling = std::max(MaxHSampling, c.HSampling);
        MaxVSampling = std::max(MaxVSampling, c.VSampling);
    }
    Components = std::move(fresh);
    // Packed coefficients belong to the replaced component layout, so they go with it.
    packed_.clear();
}

void cJpeg::Impl::Comment(const std::string& text) {
    // Throws before the assignment, so a text that is too long leaves the earlier comment in
    // place.
    if (jpeg::characters_of(text) > kMaxCommentCharacters)
        jpeg::raise_invalid("Illegal Comment Length");
    CommentText = text;
}

}  // namespace tavrine
