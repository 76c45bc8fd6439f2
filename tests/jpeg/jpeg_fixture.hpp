// Helpers of the encoder tests: error checks, surfaces with known pixels, stream segments.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jpeg/section.hpp"
#include "jpeg/encoder.hpp"

namespace tavrine {

template <class T, std::size_t N>
std::vector<int> first8(const std::array<T, N>& a) {
    return std::vector<int>(a.begin(), a.begin() + 8);
}

inline std::string repeat(const std::string& s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

inline void expect_error(int number, const std::string& description,
                         const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << number << " " << description;
    } catch (const Error& e) {
        EXPECT_EQ(e.number, number);
        EXPECT_EQ(e.description, description);
    }
}

// The code of a symbol as binary digits.
inline std::string code_of(const HuffmanTable& t, int s) {
    std::string r;
    for (int mask = t.CodeMask[std::size_t(s)]; mask > 0; mask /= 2)
        r += (t.Code[std::size_t(s)] & mask) ? '1' : '0';
    return r;
}

// An encoder holding coefficients made by gen(component, block, zigzag position), as if a
// picture of the given size had been sampled with the given factors.
template <class F>
void fill_coefficients(cJpeg::Impl& j, int width, int height, F gen) {
    j.SamplePrecision = 8;
    j.ImageWidth = width;
    j.ImageHeight = height;
    for (std::size_t c = 0; c < j.Components.size(); ++c) {
        ComponentInfo& info = j.Components[c];
        info.Id = int(c) + 1;
        auto blocks = [](long long size, int f, int max) {
            return ((size * f + max - 1) / max + 7) / 8;
        };
        const long long n = blocks(width, info.HSampling, j.MaxHSampling) *
                            blocks(height, info.VSampling, j.MaxVSampling);
        info.Coefficients.assign(std::size_t(n * 64), 0);
        for (long long b = 0; b < n; ++b)
            for (int k = 0; k < 64; ++k)
                info.Coefficients[std::size_t(b * 64 + k)] = std::int16_t(gen(int(c), b, k));
    }
}

// Expected entropy-coded bits, written out as digits and turned into stuffed bytes.
struct BitString {
    std::string digits;
    void code(const HuffmanTable& t, int symbol) { digits += code_of(t, symbol); }
    void extra(int v, int n) {
        const int bits = v < 0 ? v - 1 : v;
        for (int i = n - 1; i >= 0; --i) digits += ((bits >> i) & 1) ? '1' : '0';
    }
    static int size_of(int v) {
        int n = 0;
        for (unsigned a = unsigned(v < 0 ? -v : v); a; a >>= 1) ++n;
        return n;
    }
    void dc(const HuffmanTable& t, int diff) {
        code(t, size_of(diff));
        extra(diff, size_of(diff));
    }
    void ac(const HuffmanTable& t, int run, int v) {
        code(t, run * 16 + size_of(v));
        extra(v, size_of(v));
    }
    std::vector<std::uint8_t> bytes() const {
        std::string d = digits;
        while (d.size() % 8) d += '1';
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < d.size(); i += 8) {
            const auto b = std::uint8_t(std::stoi(d.substr(i, 8), nullptr, 2));
            out.push_back(b);
            if (b == 0xFF) out.push_back(0);
        }
        return out;
    }
};

// A surface holding a 24-bit section whose pixel (x, y), y from the top, is rgb(x, y).
class TestSurface {
public:
    template <class F>
    TestSurface(int width, int height, F rgb) {
        EXPECT_TRUE(section_.make(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::array<std::uint8_t, 3> c = rgb(x, y);
                std::uint8_t* p = pixel(x, y);
                p[0] = c[2];
                p[1] = c[1];
                p[2] = c[0];
            }
    }

    gdi::Handle dc() const { return section_.dc(); }
    std::uint8_t* pixel(int x, int y) { return section_.row(y) + std::size_t(x) * 3; }

private:
    jpeg::Section24 section_;
};

// A deterministic pattern with edges and texture, so that many AC coefficients are coded.
inline std::array<std::uint8_t, 3> pattern(int x, int y) {
    const unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    return {std::uint8_t(x * 7 + y * 3 + (h >> 28)), std::uint8_t((x * y) ^ (h >> 24)),
            std::uint8_t(255 - x * 5 + y * 11)};
}

// Marker segments of a stream up to its first SOS: marker code and the bytes after the
// length field.
struct Segment {
    int marker;
    std::vector<std::uint8_t> body;
};

inline std::vector<Segment> segments_of(const std::vector<std::uint8_t>& s) {
    std::vector<Segment> out;
    std::size_t i = 2;  // after SOI
    while (i + 4 <= s.size() && s[i] == 0xFF) {
        const int marker = s[i + 1];
        const std::size_t length = std::size_t(s[i + 2]) << 8 | s[i + 3];
        if (i + 2 + length > s.size()) break;
        out.push_back(
            {marker, std::vector<std::uint8_t>(s.begin() + std::ptrdiff_t(i + 4),
                                               s.begin() + std::ptrdiff_t(i + 2 + length))});
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return out;
}

}  // namespace tavrine
