// The encoder on arbitrary sizes, factors, qualities, comments and pixels: it either refuses
// with tavrine::Error or writes a stream that libjpeg-turbo reads back at the same size.
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jpeg/section.hpp"
#include "support.hpp"
#include "tavrine/jpeg.hpp"

using namespace tavrine;

namespace {

struct ReadError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// True when libjpeg reads the header and all coefficients; only C objects cross setjmp.
bool readable(const std::uint8_t* data, std::size_t size, unsigned* width, unsigned* height) {
    jpeg_decompress_struct cinfo;
    ReadError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<ReadError*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_read_coefficients(&cinfo);
    *width = cinfo.image_width;
    *height = cinfo.image_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const int width = 1 + in.byte() % 64, height = 1 + in.byte() % 64;
    int f[6];
    for (int& v : f) v = in.byte() % 6;  // 5 is out of range on purpose
    const int quality = in.byte();
    std::string comment(in.byte() % 8, '\0');
    for (char& c : comment) c = char(in.byte());

    jpeg::Section24 picture;
    if (!picture.make(width, height)) std::abort();
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < std::size_t(width) * 3; ++i) picture.row(y)[i] = in.byte();

    cJpeg j;
    j.Quality(quality);
    try {
        j.SetSamplingFrequencies(f[0], f[1], f[2], f[3], f[4], f[5]);
        j.Comment(comment);
        if (j.SampleHDC(picture.dc(), width, height) != 0) std::abort();
        const Bytes stream = j.SaveBinary();
        unsigned w = 0, h = 0;
        if (!readable(stream.data(), stream.size() - 2, &w, &h) || int(w) != width ||
            int(h) != height)
            std::abort();
    } catch (const Error&) {
        // Refused factors, or a comment character without a Latin-1 byte.
    }
    return 0;
}
