// libFuzzer entry point for the thumbnail path that uploads reach: the first byte picks the size
// mode and sides, the rest is the source file's content. OutputBinary, OutputSpic and CropImage
// each either fail cleanly or deliver a picture that decodes; a failed file output leaves no file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "tavrine/picture.hpp"
#include "component/resize_state.hpp"
#include "tavrine/services.hpp"

using namespace tavrine;
namespace fs = std::filesystem;

namespace {

// Larger sources only make each run slower; the size arithmetic is the same for them.
constexpr std::int64_t kMaxSourcePixels = std::int64_t(4) << 20;

// A folder of this process's own, removed at exit.
struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/tavrine-thumbfuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& folder() {
    static Folder f;
    return f.path;
}

bool folder_empty() { return fs::directory_iterator(folder()) == fs::directory_iterator(); }

void require_decodes(const std::uint8_t* data, std::size_t size) {
    if (!DecodePicture(data, size)) __builtin_trap();
}

// A file method's outcome: on success the target decodes, on failure nothing was left; the
// folder is emptied for the next call either way.
void check_file(std::int32_t result, const fs::path& target) {
    std::error_code ec;
    if (result == 1) {
        if (!fs::exists(target)) __builtin_trap();
        if (!LoadPicture(target.string())) __builtin_trap();
        fs::remove(target, ec);
    } else if (result != 0) {
        __builtin_trap();
    }
    if (!folder_empty()) __builtin_trap();
}

// Sides for the Long and Single modes: small, with the 0 and negative ones that must be refused.
constexpr std::int32_t kSides[8] = {1, 2, 7, 16, 33, 64, 0, -5};
constexpr float kFactors[8] = {1.0f, 0.5f, 0.25f, 0.1f, 0.01f, 0.0f, -1.0f, 0.75f};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_notice_handler([](const std::string&) {});
    folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0];
    const std::int32_t mode = pick & 3;
    const int wi = (pick >> 2) & 7, hi = (pick >> 5) & 7;

    Resize r;
    state_of(r).SourceBytes.assign(data + 1, data + size);

    Variant vw, vh;
    if (r.GetSourceInfo(vw, vh) != 1) return 0;
    const std::int32_t sw = std::get<std::int32_t>(vw), sh = std::get<std::int32_t>(vh);
    if (sw < 1 || sh < 1) __builtin_trap();
    if (std::int64_t(sw) * sh > kMaxSourcePixels) return 0;

    // Factors of mode 3 stay at 0 or 1 so the canvas is never larger than the source.
    const std::int32_t bw = mode == 3 ? (wi & 1) : kSides[wi];
    const std::int32_t bh = mode == 3 ? (hi & 1) : kSides[hi];
    const Variant out = r.OutputBinary(bw, bh, mode);
    if (const auto* bytes = std::get_if<Bytes>(&out)) {
        require_decodes(bytes->data(), bytes->size());
    } else if (!std::holds_alternative<std::int16_t>(out)) {
        __builtin_trap();  // decoded above, so it cannot be undecodable here
    }

    const fs::path target = folder() / "out.jpg";
    const float fw = mode == 3 ? kFactors[wi] : float(kSides[wi]) + 0.5f;
    const float fh = mode == 3 ? kFactors[hi] : float(kSides[hi]) - 0.25f;
    check_file(r.OutputSpic(target.string(), fw, fh, mode), target);

    // Rectangles inside, across and beyond the picture's edges.
    const std::int32_t left = std::int32_t(std::int64_t(wi) * sw / 4) - 4;
    const std::int32_t top = std::int32_t(std::int64_t(hi) * sh / 4) - 4;
    check_file(r.CropImage(target.string(), left, top, 1 + mode * 7, 1 + (pick >> 6) * 5), target);
    return 0;
}
