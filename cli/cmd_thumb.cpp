// tavrine thumb: OutputSpic over many files.
#include <cstring>

#include "batch.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

const CommandDef kDef{
    "thumb", "INPUT... -o OUTPUT [--width N] [--height N] [--mode MODE] [--quality Q]",
    "Writes a resized JPEG copy of each input. MODE is 'width' (the given width, the height\n"
    "that keeps the proportions; the default, 200 pixels wide), 'height' (likewise for the\n"
    "height), 'exact' (both sides as given) or 'scale' (--width and --height are factors,\n"
    "0.5 halves each side). With both --width and --height and no --mode, 'exact'.\n"
    "Several inputs go into the directory OUTPUT as NAME.jpg.",
    ".jpg", true};

int run(const std::vector<std::string>& args) {
    std::string width, height, mode;
    const std::vector<Flag> flags{
        {"--width", "-W", "N", "output width in pixels, or a factor with --mode scale", &width},
        {"--height", "-H", "N", "output height in pixels, or a factor with --mode scale", &height},
        {"--mode", "-m", "MODE", "exact, width, height or scale", &mode},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;

    if (mode.empty()) mode = !width.empty() && !height.empty() ? "exact"
                             : !height.empty()                 ? "height"
                                                               : "width";
    static const struct {
        const char* name;
        std::int32_t type;
    } kModes[] = {{"exact", kSizeExact},
                  {"width", kSizeFixedWidth},
                  {"height", kSizeFixedHeight},
                  {"scale", kSizeScale}};
    std::int32_t type = -1;
    for (const auto& m : kModes) {
        if (mode == m.name) type = m.type;
    }
    if (type < 0) {
        report(kDef, "--mode must be exact, width, height or scale, not '" + mode + "'");
        return 2;
    }
    if (type == kSizeScale && width.empty()) width = height.empty() ? "0.5" : height;
    if (type == kSizeScale && height.empty()) height = width;
    if (type == kSizeFixedHeight && height.empty()) {
        report(kDef, "--mode height needs --height");
        return 2;
    }
    if (width.empty()) width = type == kSizeFixedHeight ? "0" : "200";
    if (height.empty()) height = "0";
    if (type == kSizeExact && (width == "0" || height == "0")) {
        report(kDef, "--mode exact needs both --width and --height");
        return 2;
    }
    float w = 0, h = 0;
    if (!parse_number(kDef, "--width", width, w) || !parse_number(kDef, "--height", height, h))
        return 2;

    return run_batch(kDef, a, source_job([&](Resize& r, const std::string& out) {
                         return r.OutputSpic(out, w, h, type);
                     }));
}

const Registrar kRegistrar({"thumb", "write resized JPEG copies (thumbnails)", run});

}  // namespace
}  // namespace tavrine::cli
