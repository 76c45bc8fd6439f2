// The component's bitmap resource "#102": a colour chart generated here, stretched on demand.
#include <cmath>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace {

constexpr std::int32_t kChartWidth = 201, kChartHeight = 176;

// Hues run red, yellow, green, cyan, blue, magenta and back to red from left to right; each
// row fades towards mid grey, reaching it at the bottom.
std::shared_ptr<Bitmap> make_chart() {
    auto chart = make_bitmap(kChartWidth, kChartHeight, 24);
    if (!chart) return nullptr;
    for (std::int32_t y = 0; y < kChartHeight; ++y) {
        const double fade = double(y) / (kChartHeight - 1);
        std::uint8_t* p = chart->row(y);
        for (std::int32_t x = 0; x < kChartWidth; ++x, p += 3) {
            const double h = 6.0 * x / (kChartWidth - 1);
            const int sextant = std::min(int(h), 5);
            const double f = h - sextant;
            double rgb[3];
            switch (sextant) {
                case 0: rgb[0] = 1, rgb[1] = f, rgb[2] = 0; break;
                case 1: rgb[0] = 1 - f, rgb[1] = 1, rgb[2] = 0; break;
                case 2: rgb[0] = 0, rgb[1] = 1, rgb[2] = f; break;
                case 3: rgb[0] = 0, rgb[1] = 1 - f, rgb[2] = 1; break;
                case 4: rgb[0] = f, rgb[1] = 0, rgb[2] = 1; break;
                default: rgb[0] = 1, rgb[1] = 0, rgb[2] = 1 - f; break;
            }
            for (int c = 0; c < 3; ++c)
                p[2 - c] = std::uint8_t(std::lround(255.0 * rgb[c] * (1 - fade) + 128.0 * fade));
        }
    }
    return chart;
}

}  // namespace

Handle LoadBitmapResource102(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return 0;
    const std::int32_t w = width ? width : kChartWidth, h = height ? height : kChartHeight;
    auto chart = make_chart();
    auto out = make_bitmap(w, h, 24);
    if (!chart || !out) return 0;
    px::stretch(*out, 0, 0, w, h, *chart, 0, 0, kChartWidth, kChartHeight, true,
                px::rop3_of(SRCCOPY), 0);
    return register_object(std::move(out));
}

}  // namespace tavrine::gdi
