// Drawing layer speed: the thumbnail reduction of a 24-megapixel photo, whole-picture copies
// and DIB transfers, and each row kernel against its scalar reference (printed as ratios).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi.hpp"
#include "platform/pixels.hpp"

using namespace tavrine::gdi;

namespace {

// A memory DC with a DIB section selected into it, filled with repeatable test pixels. The object
// owns both handles and has no copy guard, so keep it as a local and do not copy it: two copies
// would delete the same handles.
struct Surface {
    Handle dc = 0, bmp = 0;
    void* bits = nullptr;
    Surface(int w, int h, int bpp) {
        BitmapInfo bi{};
        bi.header.width = w;
        bi.header.height = h;
        bi.header.bit_count = std::uint16_t(bpp);
        // 8 bits: a grey ramp; 4 bits: sixteen scattered colours.
        std::mt19937 pal(3);
        // All 256 entries are filled at each depth. The braces evaluate left to right and both
        // generators have fixed seeds, so the colours and the pixels are the same from run to run
        // and timings stay comparable.
        for (int i = 0; i < 256; ++i)
            bi.colors[i] = bpp == 8 ? RGBQuad{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0}
                                    : RGBQuad{std::uint8_t(pal()), std::uint8_t(pal()),
                                              std::uint8_t(pal()), 0};
        dc = CreateCompatibleDC(0);
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits);
        SelectObject(dc, bmp);
        std::mt19937 rng(1);
        auto b = bitmap_of(bmp);
        // A smooth picture with noise, like a photo: runs of similar colours.
        for (int y = 0; y < h; ++y)
            for (std::uint32_t i = 0; i < b->stride; ++i)
                b->row(y)[i] = std::uint8_t((i / 7 + y / 5 + (rng() & 15)) & 255);
    }
    ~Surface() {
        // The DC goes first, so the bitmap is no longer selected anywhere when it is deleted.
        DeleteDC(dc);
        DeleteObject(bmp);
    }
};

// The argument is the source depth; the destination stays at 24 bits. Both surfaces are built
// before the loop, so filling them is not timed.
void BM_ThumbnailHalftone(benchmark::State& state) {
    Surface src(5312, 2988, int(state.range(0))), dst(200, 113, 24);
    SetStretchBltMode(dst.dc, HALFTONE);
    for (auto _ : state) StretchBlt(dst.dc, 0, 0, 200, 113, src.dc, 0, 0, 5312, 2988, SRCCOPY);
    // Throughput counts source pixels, 5312 * 2988 = 15,872,256 for each iteration, because a
    // reduction has to read them all. The iteration count stands first so that the product is
    // formed in its 64-bit type.
    state.SetItemsProcessed(state.iterations() * 5312 * 2988);
}
BENCHMARK(BM_ThumbnailHalftone)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_EnlargeHalftone(benchmark::State& state) {
    Surface src(1000, 750, 24), dst(2000, 1500, 24);
    SetStretchBltMode(dst.dc, HALFTONE);
    for (auto _ : state) StretchBlt(dst.dc, 0, 0, 2000, 1500, src.dc, 0, 0, 1000, 750, SRCCOPY);
    // Here the destination pixels are counted, 3,000,000 against 750,000 in the source, so this
    // rate does not compare directly with the reduction's.
    state.SetItemsProcessed(state.iterations() * 2000 * 1500);
}
BENCHMARK(BM_EnlargeHalftone)->Unit(benchmark::kMillisecond);

// The first argument is the source depth and the second the destination depth. Equal depths
// measure a plain copy, unequal ones a copy with pixel conversion, and 8 or 4 bits also a match
// against the destination's palette.
void BM_BitBltCopy(benchmark::State& state) {
    Surface src(4000, 3000, int(state.range(0))), dst(4000, 3000, int(state.range(1)));
    for (auto _ : state) BitBlt(dst.dc, 0, 0, 4000, 3000, src.dc, 0, 0, SRCCOPY);
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_BitBltCopy)
    ->Args({24, 24})
    ->Args({24, 32})
    ->Args({32, 24})
    ->Args({24, 8})
    ->Args({24, 4})
    ->Unit(benchmark::kMillisecond);

void BM_GetDIBits32(benchmark::State& state) {
    Surface src(4000, 3000, 24);
    BitmapInfo bi{};
    bi.header.width = 4000;
    bi.header.height = 3000;
    bi.header.bit_count = 32;
    // Rows of 32-bit pixels need no padding, so width times height words hold the whole picture:
    // 48,000,000 bytes.
    std::vector<std::uint32_t> buf(4000u * 3000u);
    for (auto _ : state) GetDIBits(src.dc, src.bmp, 0, 3000, buf.data(), &bi, DIB_RGB_COLORS);
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_GetDIBits32)->Unit(benchmark::kMillisecond);

void BM_PlgBltQuarterTurn(benchmark::State& state) {
    Surface src(4000, 3000, 24), dst(3000, 4000, 24);
    // PlgBlt takes the targets of the source's upper left, upper right and lower left corners. The
    // top edge therefore runs up the left side, from (0, 4000) to (0, 0), which is a
    // counter-clockwise quarter turn without scaling: 4000 columns become 4000 rows.
    const Point p[3] = {{0, 4000}, {0, 0}, {3000, 4000}};
    for (auto _ : state) PlgBlt(dst.dc, p, src.dc, 0, 0, 4000, 3000);
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_PlgBltQuarterTurn)->Unit(benchmark::kMillisecond);

// Kernels: one 4096-pixel row, the table's version and the scalar one.
constexpr std::size_t kRow = 4096;

// The template argument ends up in the benchmark's name as <false> or <true>, and RatioReporter
// pairs the two runs by that text.
template <bool Scalar>
void BM_KernelBgrToXrgb(benchmark::State& state) {
    const auto& k = Scalar ? px::scalar_kernels() : px::kernels();
    std::vector<std::uint8_t> in(kRow * 3, 7);
    std::vector<std::uint32_t> out(kRow);
    for (auto _ : state) {
        k.bgr_to_xrgb(out.data(), in.data(), kRow);
        // Marks the output as used, so the optimizer cannot treat the work as dead.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRow);
}
BENCHMARK(BM_KernelBgrToXrgb<false>);
BENCHMARK(BM_KernelBgrToXrgb<true>);

template <bool Scalar>
void BM_KernelXrgbToBgr(benchmark::State& state) {
    const auto& k = Scalar ? px::scalar_kernels() : px::kernels();
    std::vector<std::uint32_t> in(kRow, 0x123456);
    std::vector<std::uint8_t> out(kRow * 3);
    for (auto _ : state) {
        k.xrgb_to_bgr(out.data(), in.data(), kRow);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRow);
}
BENCHMARK(BM_KernelXrgbToBgr<false>);
BENCHMARK(BM_KernelXrgbToBgr<true>);

template <bool Scalar>
void BM_KernelWeighAdd(benchmark::State& state) {
    const auto& k = Scalar ? px::scalar_kernels() : px::kernels();
    std::vector<std::uint8_t> in(kRow * 3, 9);
    std::vector<std::uint32_t> acc(kRow * 3);
    for (auto _ : state) {
        // The accumulators are not cleared between iterations, so each call starts from what the
        // last one left. The count is in channel bytes, 4096 * 3 = 12,288, and so is the item rate
        // below, unlike the pixel rates of the other two kernels.
        k.weigh_add(acc.data(), in.data(), 113, acc.size());
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * kRow * 3);
}
BENCHMARK(BM_KernelWeighAdd<false>);
BENCHMARK(BM_KernelWeighAdd<true>);

// Prints scalar time / table time for each kernel pair after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // The key is the name up to the template argument: BM_KernelWeighAdd<false> and
            // BM_KernelWeighAdd<true> both give BM_KernelWeighAdd. A later run of the same name
            // replaces the earlier time.
            const std::string name = r.benchmark_name();
            const auto pos = name.find("<false>");
            if (pos != std::string::npos) fast_[name.substr(0, pos)] = r.GetAdjustedRealTime();
            const auto spos = name.find("<true>");
            if (spos != std::string::npos) slow_[name.substr(0, spos)] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A pair is printed only if both halves ran, so a filter that drops one of them prints no
        // ratio. Both times are in the same unit, which cancels: 2000 scalar over 500 fast prints
        // 4.00x.
        for (const auto& [name, fast] : fast_)
            if (slow_.count(name) && fast > 0)
                std::printf("%-24s vector speed-up over scalar: %.2fx\n", name.c_str(),
                            slow_[name] / fast);
    }

private:
    std::map<std::string, double> fast_, slow_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
