// GIF through giflib: the first frame drawn on the logical screen (grown to hold the frame, as
// broken files need), its transparent colour and the screen it leaves uncovered as
// Bitmap::alpha. Only giflib's record-by-record calls are used, so no later frame is read.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "decode_internal.hpp"

namespace tavrine::decode {

namespace {

// A string of the 4096-entry LZW table is at most 4093 pixels long and its code takes 12 bits
// by then (shorter codes stand for shorter strings): fewer than 2730 pixels a byte.
constexpr std::uint64_t kPixelsPerByte = 2730;

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

int read_data(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<Source*>(gif->UserData);
    const std::size_t k = std::min(std::size_t(n < 0 ? 0 : n), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, k);
    s->pos += k;
    return int(k);
}

struct File {
    GifFileType* gif = nullptr;
    ~File() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// Reads records up to the first image descriptor; the transparent index of the graphic
// control block before it, or -1. False when the file ends or breaks first.
bool find_first_frame(GifFileType* gif, int* transparent) {
    *transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type != EXTENSION_RECORD_TYPE) return false;  // the trailer: no picture
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
        GraphicsControlBlock gcb;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 &&
            DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
            *transparent = gcb.TransparentColor;
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
}

// Bytes of the LZW sub-blocks that start at `at`, up to their terminator or the data's end.
std::uint64_t lzw_bytes(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::uint64_t total = 0;
    while (at < size && data[at] != 0) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        total += n;
        at += 1 + n;
    }
    return total;
}

bool failed(Job& job, const GifFileType* gif, int error) {
    if (gif) error = gif->Error;
    const char* text = GifErrorString(error);
    const std::string message = text ? text : "error " + std::to_string(error);
    if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON)
        return job.fail("truncated (giflib: " + message + ")");
    return job.fail("giflib: " + message);
}

}  // namespace

bool decode_gif(Job& job) {
    Source src{job.data, job.size, 0};
    File f;
    int error = 0;
    f.gif = DGifOpen(&src, read_data, &error);
    if (!f.gif) return failed(job, nullptr, error);
    int transparent = -1;
    if (!find_first_frame(f.gif, &transparent)) {
        if (f.gif->Error == 0) return job.fail("a GIF without a picture");
        return failed(job, f.gif, 0);
    }

    const GifImageDesc& frame = f.gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : f.gif->SColorMap;
    if (!map || !map->Colors) return job.fail("a GIF frame without a colour table");
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        return job.fail("a GIF frame of " + std::to_string(frame.Width) + " x " +
                        std::to_string(frame.Height) + " at " + std::to_string(frame.Left) +
                        ", " + std::to_string(frame.Top));
    const std::int64_t width = std::max<std::int64_t>(f.gif->SWidth, frame.Left + frame.Width);
    const std::int64_t height = std::max<std::int64_t>(f.gif->SHeight, frame.Top + frame.Height);
    job.bit_depth = map->BitsPerPixel;
    job.alpha = transparent >= 0 || width * height != std::int64_t(frame.Width) * frame.Height;
    // The screen beyond the frame costs no data at all, so the whole screen must be backed.
    if (!job.admit_rgb(width, height, false, lzw_bytes(job.data, job.size, src.pos),
                       kPixelsPerByte, "GIF LZW blocks of the first frame"))
        return false;
    if (job.header_only) return true;
    auto bitmap = gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 24);
    if (!bitmap) return job.fail("out of memory for the bitmap");
    bitmap->alpha.assign(std::size_t(width) * std::size_t(height), 0);

    std::array<std::uint8_t, 256 * 3> bgr{};  // indices past the colour map are black
    const int colors = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < colors; ++i) {
        bgr[3 * i] = map->Colors[i].Blue;
        bgr[3 * i + 1] = map->Colors[i].Green;
        bgr[3 * i + 2] = map->Colors[i].Red;
    }
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    // Interlaced frames come in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kStart[pass] : 0;
        const int step = frame.Interlace ? kStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            if (DGifGetLine(f.gif, line.data(), frame.Width) == GIF_ERROR)
                return failed(job, f.gif, 0);
            const std::int32_t row = frame.Top + y;
            std::uint8_t* out = bitmap->row(row) + 3 * std::size_t(frame.Left);
            std::uint8_t* a = bitmap->alpha.data() + std::size_t(row) * std::size_t(width) +
                              std::size_t(frame.Left);
            for (int x = 0; x < frame.Width; ++x) {
                const GifPixelType v = line[std::size_t(x)];
                std::memcpy(out + 3 * x, &bgr[3 * std::size_t(v)], 3);
                a[x] = v == transparent ? 0 : 255;
            }
        }
    }
    drop_opaque_alpha(*bitmap);
    job.bitmap = std::move(bitmap);
    return true;
}

}  // namespace tavrine::decode
