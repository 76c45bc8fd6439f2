// tavrine crop: CropImage of one rectangle over many files.
#include "batch.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

// Turns a crop command line into one CropOptions and hands it to run_batch with the two Crop
// functions. run lets parse_args fill the strings, then checks and converts them, so a missing or
// bad number ends the command before the batch starts.
const CommandDef kDef{
    "crop", "INPUT... -o OUTPUT --width N --height N [--left X] [--top Y] [--quality Q]",
    "Writes the rectangle of each input whose top-left corner is (X, Y) (default 0, 0) as a\n"
    "JPEG of exactly N x N pixels, without scaling. Where the rectangle reaches past the\n"
    "picture, the output shows the component's colour chart. Several inputs go into the\n"
    "directory OUTPUT as NAME.jpg.",
    ".jpg", true};

int run(const std::vector<std::string>& args) {
    // Width and height start empty because they have no default; left and top start as "0" and go
    // through the same number parser when not given.
    std::string left = "0", top = "0", width, height;
    const std::vector<Flag> flags{
        {"--left", "-x", "X", "left edge in pixels from the left (may be negative)", &left},
        {"--top", "-y", "Y", "top edge in pixels from the top (may be negative)", &top},
        {"--width", "-W", "N", "width of the rectangle and of the output", &width},
        {"--height", "-H", "N", "height of the rectangle and of the output", &height},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    if (width.empty() || height.empty()) {
        report(kDef, "--width and --height are needed");
        return 2;
    }
    CropOptions o = with_common(CropOptions{}, a);
    // The || chain stops at the first bad text, so one usage line is printed.
    if (!parse_number(kDef, "--left", left, o.left) || !parse_number(kDef, "--top", top, o.top) ||
        !parse_number(kDef, "--width", width, o.width) ||
        !parse_number(kDef, "--height", height, o.height))
        return 2;

    return run_batch(kDef, a, job_of(o, Crop, Crop));
}

const Registrar kRegistrar({"crop", "write a rectangle of each picture as JPEG", run});

}  // namespace
}  // namespace tavrine::cli
