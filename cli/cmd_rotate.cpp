// tavrine rotate: RotateImg over many files.
#include "batch.hpp"
#include "colour_arg.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

const CommandDef kDef{
    "rotate", "INPUT... -o OUTPUT --angle DEG [--background #RRGGBB] [--keep-size] [--quality Q]",
    "Writes each input turned by DEG whole degrees as a JPEG: positive turns clockwise,\n"
    "negative counter-clockwise. The output is the bounding box of the turned picture, or with\n"
    "--keep-size the picture's own size with the corners cut off; uncovered parts show the\n"
    "background colour (default #FFFFFF). The colour is given as #RRGGBB and handed to the\n"
    "component converted to its 0x00BBGGRR order. Several inputs go into the directory OUTPUT\n"
    "as NAME.jpg.",
    ".jpg", true};

int run(const std::vector<std::string>& args) {
    std::string angle, background = "#FFFFFF", keep;
    const std::vector<Flag> flags{
        {"--angle", "-a", "DEG", "angle in whole degrees, clockwise (required)", &angle},
        {"--background", "-b", "#RRGGBB", "background colour (default #FFFFFF)", &background},
        {"--keep-size", "-k", nullptr, "keep the picture's size instead of growing", &keep},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    if (angle.empty()) {
        report(kDef, "--angle is needed");
        return 2;
    }
    std::int32_t degrees = 0;
    if (!parse_number(kDef, "--angle", angle, degrees)) return 2;
    const auto rgb = parse_rgb(background);
    if (!rgb) {
        report(kDef, "--background wants #RRGGBB, not '" + background + "'");
        return 2;
    }
    const auto bg = std::int32_t(to_bgr(*rgb));
    const std::int16_t auto_size = keep.empty() ? kTrue : kFalse;

    return run_batch(kDef, a, source_job([&](Resize& r, const std::string& out) {
                         return r.RotateImg(out, degrees, bg, auto_size);
                     }));
}

const Registrar kRegistrar({"rotate", "write copies turned by an angle", run});

}  // namespace
}  // namespace tavrine::cli
