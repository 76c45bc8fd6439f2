// tavrine thumb: thumbnails (OutputSpic's) over many files.
#include <cstring>

#include "batch.hpp"
#include "command.hpp"
#include "tavrine/resize.hpp"

namespace tavrine::cli {
namespace {

// Turns the arguments of one subcommand into a ThumbnailOptions and hands it, with the parsed
// inputs, to run_batch. Flag values are held as text first, because an empty string is how run
// tells an absent flag from a given one; they become numbers only after the defaults are filled
// in, also as text. --fit takes a path of its own and returns before the mode is worked out. Usage
// errors found here end with exit code 2.
const CommandDef kDef{
    "thumb",
    "INPUT... -o OUTPUT [--width N] [--height N] [--mode MODE] [--fit WxH] [--no-enlarge]\n"
    "                  [--quality Q]",
    "Writes a resized JPEG copy of each input. MODE is 'width' (the given width, the height\n"
    "that keeps the proportions; the default, 200 pixels wide), 'height' (likewise for the\n"
    "height), 'exact' (both sides as given) or 'scale' (--width and --height are factors,\n"
    "0.5 halves each side). With both --width and --height and no --mode, 'exact'. --fit WxH\n"
    "makes the largest copy that fits inside W x H, proportions kept; --no-enlarge never\n"
    "makes a copy larger than the picture. Sizes are those of the picture as seen: one with\n"
    "an orientation tag is turned upright first (unless --no-auto-orient).\n"
    "Several inputs go into the directory OUTPUT as NAME.jpg.",
    ".jpg", true};

int run(const std::vector<std::string>& args) {
    std::string width, height, mode, fit, no_enlarge;
    const std::vector<Flag> flags{
        {"--fit", nullptr, "WxH", "the largest size that fits inside W x H", &fit},
        {"--no-enlarge", nullptr, nullptr, "never larger than the picture", &no_enlarge},
        {"--width", "-W", "N", "output width in pixels, or a factor with --mode scale", &width},
        {"--height", "-H", "N", "output height in pixels, or a factor with --mode scale", &height},
        {"--mode", "-m", "MODE", "exact, width, height or scale", &mode},
    };
    BatchArgs a;
    // A result of 0 or more ends the command with that exit code; only a negative one lets it go
    // on.
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    ThumbnailOptions o = with_common(ThumbnailOptions{}, a);
    o.enlarge = no_enlarge.empty();
    if (!fit.empty()) {
        if (!mode.empty() || !width.empty() || !height.empty()) {
            report(kDef, "--fit gives the size: no --mode, --width or --height beside it");
            return 2;
        }
        // The first x or X splits the text, so '300x200' gives a width of 300 and a height of 200;
        // a second x would stay in the height part.
        const auto x = fit.find_first_of("xX");
        if (x == std::string::npos) {
            report(kDef, "--fit wants WxH, not '" + fit + "'");
            return 2;
        }
        if (!parse_number(kDef, "--fit", fit.substr(0, x), o.width) ||
            !parse_number(kDef, "--fit", fit.substr(x + 1), o.height))
            return 2;
        if (o.width < 1 || o.height < 1) {
            report(kDef, "--fit wants two sides of at least 1, not '" + fit + "'");
            return 2;
        }
        o.fit = Fit::Inside;
        return run_batch(kDef, a, job_of(o, Thumbnail, Thumbnail));
    }

    // Without --mode, -W 300 -H 200 means exact, -H 200 alone means height, and -W alone or
    // neither flag means width.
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
    // Stays -1 when no name matches, so the types in the table must not be negative.
    std::int32_t type = -1;
    for (const auto& m : kModes) {
        if (mode == m.name) type = m.type;
    }
    if (type < 0) {
        report(kDef, "--mode must be exact, width, height or scale, not '" + mode + "'");
        return 2;
    }
    // A lone factor serves both sides: --height 0.25 sets the width to 0.25 too, and with neither
    // given both become 0.5. This must come before the pixel defaults below, or a missing factor
    // would turn into 200.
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
    if (!parse_number(kDef, "--width", width, o.width) ||
        !parse_number(kDef, "--height", height, o.height))
        return 2;
    // The cast relies on the kSize constants having the values of the matching Fit enumerators.
    o.fit = Fit(type);
    return run_batch(kDef, a, job_of(o, Thumbnail, Thumbnail));
}

// Constructed before main looks the name up; the registry is a function-local static, so the order
// in which source files initialise does not matter.
const Registrar kRegistrar({"thumb", "write resized JPEG copies (thumbnails)", run});

}  // namespace
}  // namespace tavrine::cli
