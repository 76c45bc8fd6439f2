// A C++ host: thumbnails of the picture named on the command line, to bytes and to a file.
#include <cstdio>
#include <variant>

#include "tavrine/tavrine.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host PICTURE OUT.jpg\n");
        return 2;
    }
    tavrine::Resize r;
    r.Quality(85);
    r.LoadSoucePic(argv[1]);
    const tavrine::Variant jpeg = r.OutputBinary(32, 0, tavrine::kSizeFixedWidth);
    const auto* bytes = std::get_if<tavrine::Bytes>(&jpeg);
    if (!bytes || bytes->size() < 4 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8) {
        std::fprintf(stderr, "OutputBinary: %s\n", r.ErrorInfo().c_str());
        return 1;
    }
    if (r.OutputSpic(argv[2], 32, 0, tavrine::kSizeFixedWidth) != 1) {
        std::fprintf(stderr, "OutputSpic: %s\n", r.ErrorInfo().c_str());
        return 1;
    }
    r.Free();

    // The one-call job from the same library, its options written as the README does.
    const tavrine::Bytes small =
        tavrine::Thumbnail(argv[1], {.width = 16, .height = 16, .fit = tavrine::Fit::Inside});
    if (small.size() < 4 || small[0] != 0xFF || small[1] != 0xD8) {
        std::fprintf(stderr, "Thumbnail gave no JPEG\n");
        return 1;
    }
    return 0;
}
