// The encoder on a 24-megapixel photograph beside libjpeg-turbo's own encoder on the same
// pixels (quality 75, 4:2:0, optimized Huffman tables): megapixels per second, their ratio
// and both output sizes. The picture is ${TAVRINE_PHOTOS:-/tmp/tavrine-photos}/big24.jpg.
#include <benchmark/benchmark.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jpeg/encoder.hpp"
#include "jpeg/kernels.hpp"
#include "jpeg/section.hpp"
#include "platform/gdi.hpp"
#include "tavrine/jpeg.hpp"

using namespace tavrine;

namespace {

// The decoded photograph on a surface: a 24-bit section, bottom row first.
struct Photo {
    // Owns the pixels; dc() and row() only give access to them, so the Photo must outlive every
    // use of either.
    jpeg::Section24 section;
    int width = 0, height = 0;
    // Empty once the picture has loaded; otherwise the text that ready() passes on to the
    // benchmark.
    std::string error;

    gdi::Handle dc() const { return section.dc(); }
    std::uint8_t* row(int y) const { return section.row(y); }
};

// The manager must stay the first member: libjpeg keeps a pointer to mgr, and on_jpeg_error casts
// that pointer back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. It must not return to the library,
// so it jumps back to the setjmp of the function that made the call.
void on_jpeg_error(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// The libjpeg calls stay in functions that hold only C objects across setjmp.
bool decode_into(FILE* f, Photo& p) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    // setjmp gives 0 when first passed and 1 when on_jpeg_error jumps back, so a libjpeg error in
    // the calls below resumes here and becomes a false result.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The section stores blue first, so decoding straight to that order lets the scanlines go into
    // it without a swap.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    // The output size is settled by jpeg_start_decompress, so it is read only after that call.
    p.width = int(cinfo.output_width);
    p.height = int(cinfo.output_height);
    if (!p.section.make(p.width, p.height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // jpeg_read_scanlines advances output_scanline itself. Asking for one row at a time lets row()
    // place each one, whatever the section's order in memory.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.row(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Fills p, or sets p.error and leaves the caller to check it. An empty TAVRINE_PHOTOS counts as
// unset and gives the default folder.
void load(Photo& p) {
    const char* dir = std::getenv("TAVRINE_PHOTOS");
    const std::string path = std::string(dir && *dir ? dir : "/tmp/tavrine-photos") + "/big24.jpg";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        p.error = "cannot open " + path + " (the photo fetch script makes it)";
        return;
    }
    // decode_into catches libjpeg's jumps itself and returns normally, so the file is closed after
    // a failed decode too.
    if (!decode_into(f, p)) p.error = "cannot decode " + path;
    std::fclose(f);
}

const Photo& photo() {
    static Photo p;
    // The static initializer runs load() once, on the first call; the comma expression only
    // supplies a value to store. A failed load is not tried again, and later calls see the same
    // error text.
    static const bool loaded = (load(p), true);
    (void)loaded;
    return p;
}

// libjpeg-turbo's encoder on the same rows; returns the stream size (0 on failure).
unsigned long encode_with_libjpeg(const Photo& p) {
    jpeg_compress_struct cinfo;
    JpegError err;
    // A null buffer and a zero size make jpeg_mem_dest allocate, and grow, the output itself. The
    // buffer then belongs to this function, which frees it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(p.width);
    cinfo.image_height = JDIMENSION(p.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set first. Quality, Huffman optimization
    // and sampling come afterwards, because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    cinfo.optimize_coding = TRUE;
    // Luma at 2x2 and both chroma components at 1x1 make 4:2:0: each 16x16 pixel unit holds four
    // luma blocks and one block of each chroma component. BM_Ours asks for the same.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = p.row(int(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still buffered and sets the final size, so size is valid only after this
    // call.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return size;
}

// The width is converted first, so the product is formed in double: 6000 x 4000 gives 24.0.
double megapixels() { return double(photo().width) * photo().height / 1e6; }

// Called before a benchmark's timed loop, which also moves the one-time decode of the photograph
// out of the measurement. On false the benchmark must return without entering its loop.
bool ready(benchmark::State& state) {
    if (photo().error.empty()) return true;
    state.SkipWithError(photo().error.c_str());
    return false;
}

// The counter holds the megapixels of all iterations together, and kIsRate divides that by the
// elapsed time.
void report(benchmark::State& state, double bytes) {
    state.counters["MP/s"] =
        benchmark::Counter(megapixels() * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = bytes;
}

void BM_Ours(benchmark::State& state) {
    if (!ready(state)) return;
    const Photo& p = photo();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new encoder for each iteration, so construction, settings, sampling and writing are
        // all part of the measured time.
        cJpeg j;
        j.Quality(75);
        j.SetSamplingFrequencies(2, 2, 1, 1, 1, 1);
        // Zero means success. Leaving the loop early is allowed here because SkipWithError has
        // already marked the run as failed.
        if (j.SampleHDC(p.dc(), p.width, p.height) != 0) {
            state.SkipWithError("SampleHDC failed");
            return;
        }
        bytes = j.SaveBinary().size() - 2;
        benchmark::DoNotOptimize(bytes);
    }
    report(state, double(bytes));
}

void BM_LibjpegTurbo(benchmark::State& state) {
    if (!ready(state)) return;
    unsigned long bytes = 0;
    for (auto _ : state) {
        bytes = encode_with_libjpeg(photo());
        benchmark::DoNotOptimize(bytes);
    }
    report(state, double(bytes));
}

// The two halves of ours, to see where the time goes.
void BM_OursSampleHDC(benchmark::State& state) {
    if (!ready(state)) return;
    const Photo& p = photo();
    for (auto _ : state) {
        cJpeg j;
        // The encoder keeps cJpeg's default settings here and in BM_OursSaveBinary, whereas
        // BM_Ours sets quality and sampling. No stream is made, so the byte count is reported as
        // 0.
        benchmark::DoNotOptimize(j.SampleHDC(p.dc(), p.width, p.height));
    }
    report(state, 0);
}

void BM_OursSaveBinary(benchmark::State& state) {
    if (!ready(state)) return;
    const Photo& p = photo();
    cJpeg j;
    // Sampling is done once ahead of the loop, so only SaveBinary is timed.
    j.SampleHDC(p.dc(), p.width, p.height);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = j.SaveBinary().size() - 2;
    report(state, double(bytes));
}

// The row kernels of the sampling loop, vector (arg 1) against the scalar reference (arg 0),
// on one block row of the photograph's width.
const jpeg::Kernels& kernels_of(benchmark::State& state) {
    return state.range(0) ? jpeg::kernels() : jpeg::scalar_kernels();
}

void BM_TransformRow(benchmark::State& state) {
    // Rounds down to whole 8-pixel blocks; 6536 is 817 * 8 already and stays as it is.
    const std::size_t width = 6536 / 8 * 8;
    std::vector<float> strip(8 * width);
    // A repeatable pattern over -128 to 127, the range of level-shifted samples: i = 1 gives 37 -
    // 128 = -91, and i = 7 gives 259 % 256 - 128 = -125.
    for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = float(int(i * 37 % 256) - 128);
    // A default-constructed Impl is needed only for its quantizer table and zigzag order, from
    // which the plan is built outside the timed loop.
    cJpeg::Impl j;
    const jpeg::QuantPlan plan = jpeg::quant_plan(j.QuantTables[0].Multipliers, j.ZigZagIndex);
    std::vector<std::int16_t> out(8 * width);
    const jpeg::Kernels& k = kernels_of(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(k.transform_row(out.data(), strip.data(), width, width / 8, plan));
    // Items are 8x8 blocks here, 817 for each iteration, while BM_ConvertRow counts pixels.
    state.SetItemsProcessed(state.iterations() * std::int64_t(width / 8));
}

void BM_ConvertRow(benchmark::State& state) {
    const std::size_t width = 6536;
    std::vector<std::uint8_t> row(3 * width);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t(i * 7);
    std::vector<float> out(width);
    const jpeg::ColourTables t = jpeg::colour_tables(0);
    const jpeg::Kernels& k = kernels_of(state);
    for (auto _ : state) {
        k.convert_row(out.data(), row.data(), width, t);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(width));
}

BENCHMARK(BM_TransformRow)->Arg(0)->Arg(1);
BENCHMARK(BM_ConvertRow)->Arg(0)->Arg(1);

// MinTime becomes part of the reported name, as in BM_Ours/min_time:2.000. RatioReporter looks the
// two encoders up by that full name, so a change of time here needs the same change there.
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibjpegTurbo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OursSampleHDC)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OursSaveBinary)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints the ratio of the two whole encoders after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Failed and empty runs are left out, so they can never enter the ratio.
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = seconds_.find("BM_Ours/min_time:2.000");
        const auto peer = seconds_.find("BM_LibjpegTurbo/min_time:2.000");
        // One encoder may have been filtered out or skipped for want of the photograph; then there
        // is nothing to compare.
        if (ours == seconds_.end() || peer == seconds_.end()) return;
        std::printf("\n%d x %d pixels (%.1f MP)\n", photo().width, photo().height, megapixels());
        // The stored times are milliseconds, hence the 1e3: 24 MP in 120 ms is 24 / 0.12 = 200
        // MP/s.
        std::printf("ours:          %7.1f MP/s\n", megapixels() / (ours->second / 1e3));
        std::printf("libjpeg-turbo: %7.1f MP/s\n", megapixels() / (peer->second / 1e3));
        // Throughput is the inverse of time, so the peer's time is on top: 300 ms against our 150
        // ms gives 2.00.
        std::printf("throughput ratio ours / libjpeg-turbo: %.2f\n", peer->second / ours->second);
    }

private:
    // Time of one iteration by full benchmark name, in the unit each benchmark was registered
    // with, which is milliseconds for the two encoders.
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
