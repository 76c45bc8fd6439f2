// tavrine rotate: RotateImg over many files.
#include "batch.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

// Turns the command line into RotateOptions and runs Rotate over the inputs with run_batch.
// parse_args fills the strings behind the flags and run converts them afterwards, so the batch
// starts only with an angle and a colour that parsed.
const CommandDef kDef{
    "rotate", "INPUT... -o OUTPUT --angle DEG [--background COLOUR] [--keep-size] [--quality Q]",
    "Writes each input turned by DEG whole degrees as a JPEG: positive turns clockwise,\n"
    "negative counter-clockwise. The output is the bounding box of the turned picture, or with\n"
    "--keep-size the picture's own size with the corners cut off; uncovered parts show the\n"
    "background colour (default #FFFFFF): #rgb, #rrggbb or a CSS name such as 'navy', handed\n"
    "to the component in its 0x00BBGGRR order. Several inputs go into the directory OUTPUT\n"
    "as NAME.jpg.",
    ".jpg", true};

int run(const std::vector<std::string>& args) {
    std::string angle, background = "#FFFFFF", keep;
    const std::vector<Flag> flags{
        {"--angle", "-a", "DEG", "angle in whole degrees, clockwise (required)", &angle},
        {"--background", "-b", "COLOUR", "background: #rgb, #rrggbb or a name (default #FFFFFF)",
         &background},
        {"--keep-size", "-k", nullptr, "keep the picture's size instead of growing", &keep},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    // The angle has no default, so empty means it was not given; an explicit 0 arrives as the text
    // "0" and passes.
    if (angle.empty()) {
        report(kDef, "--angle is needed");
        return 2;
    }
    RotateOptions o = with_common(RotateOptions{}, a);
    // #FF8000 comes back from parse_colour as 0x000080FF, with red in the lowest byte.
    if (!parse_number(kDef, "--angle", angle, o.angle) ||
        !parse_colour(kDef, "--background", background, o.background))
        return 2;
    // The switch text is "1" when given, otherwise empty.
    o.keep_size = !keep.empty();
    return run_batch(kDef, a, job_of(o, Rotate, Rotate));
}

const Registrar kRegistrar({"rotate", "write copies turned by an angle", run});

}  // namespace
}  // namespace tavrine::cli
