// tavrine text: AddTxtMark over many files.
#include <tuple>

#include "batch.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

// Builds one TextOptions from many string options and stamps it on the inputs through run_batch.
// The strings in run hold the defaults, so default numbers and colours pass through the same
// parsers as typed ones. A table converts the numbers, then come the range checks, the colours and
// the switches; the first failure returns 2 before the batch starts. An empty string marks what
// was not given: the required text, the outline, the font or a switch.
const CommandDef kDef{
    "text",
    "INPUT... -o OUTPUT --text TEXT [--x X] [--y Y] [--color COLOUR] [--opacity P]\n"
    "                  [--font FACE] [--size N] [--width N] [--rotate DEG] [--bold] [--italic]\n"
    "                  [--underline] [--strike] [--outline COLOUR] [--outline-width N]\n"
    "                  [--shade COLOUR] [--shade-opacity P] [--shade-angle DEG]\n"
    "                  [--shade-distance N] [--shade-blur N] [--quality Q]",
    "Stamps one line of text (UTF-8; Chinese and Latin may be mixed) on each input and writes\n"
    "it as a JPEG of the input's size. The top left corner of the text's first character cell\n"
    "lies at X, Y pixels from the picture's left and top (default 10, 10); what falls outside is\n"
    "cut off. The font is FACE (default 宋体, a Song face) with characters 4 x N pixels high\n"
    "(--size, default the face's own size) and an average character width of 4 x N pixels\n"
    "(--width, default the face's own); --rotate turns the text counter-clockwise about its\n"
    "corner. --outline draws the text's outline in that colour, --outline-width pixels wide.\n"
    "A drop shade lies --shade-distance pixels (default 0: under the text) in the direction\n"
    "--shade-angle (degrees clockwise from the right, default 45), blurred over\n"
    "--shade-blur + 1 passes; the text and its shade are laid over the picture at --opacity\n"
    "per cent. Colours are #rgb, #rrggbb or CSS names (defaults: text #FFFFFF, shade #000000).\n"
    "Several inputs go into the directory OUTPUT as NAME.jpg.",
    ".jpg", true};

int run(const std::vector<std::string>& args) {
    // The flags below point at these strings and parse_args writes through the pointers, so the
    // numbers start as text and are converted only later.
    std::string text, x = "10", y = "10", color = "#FFFFFF", opacity = "100", font, size = "0",
                      width = "0", rotate = "0", bold, italic, underline, strike, outline,
                      outline_width = "1", shade = "#000000", shade_opacity = "100",
                      shade_angle = "45", shade_distance = "0", shade_blur = "0";
    const std::vector<Flag> flags{
        {"--text", "-t", "TEXT", "the text to stamp (required)", &text},
        {"--x", "-x", "X", "left of the text, pixels from the left (default 10)", &x},
        {"--y", "-y", "Y", "top of the text, pixels from the top (default 10)", &y},
        {"--color", "-c", "COLOUR", "text colour (default #FFFFFF)", &color},
        {"--opacity", nullptr, "P", "opacity of text and shade, per cent (default 100)", &opacity},
        {"--font", "-f", "FACE", "font face name (default 宋体)", &font},
        {"--size", "-s", "N", "character height 4 x N pixels (default: the face's)", &size},
        {"--width", nullptr, "N", "average character width 4 x N pixels", &width},
        {"--rotate", nullptr, "DEG", "turn the text counter-clockwise, degrees", &rotate},
        {"--bold", nullptr, nullptr, "bold", &bold},
        {"--italic", nullptr, nullptr, "italic", &italic},
        {"--underline", nullptr, nullptr, "underlined", &underline},
        {"--strike", nullptr, nullptr, "struck out", &strike},
        {"--outline", nullptr, "COLOUR", "draw the outline in this colour", &outline},
        {"--outline-width", nullptr, "N", "outline pen width in pixels (default 1)",
         &outline_width},
        {"--shade", nullptr, "COLOUR", "shade colour (default #000000)", &shade},
        {"--shade-opacity", nullptr, "P", "shade opacity, per cent (default 100)", &shade_opacity},
        {"--shade-angle", nullptr, "DEG", "shade direction, clockwise (default 45)", &shade_angle},
        {"--shade-distance", nullptr, "N", "shade offset in pixels (default 0)", &shade_distance},
        {"--shade-blur", nullptr, "N", "extra shade passes (default 0)", &shade_blur},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    // An empty --text counts as missing too, since only emptiness is tested.
    if (text.empty()) {
        report(kDef, "--text is needed");
        return 2;
    }
    TextOptions o = with_common(TextOptions{}, a);
    o.text = text;
    // The outline width is read into 32 bits first, because the table needs a std::int32_t target
    // and the option is later set through a cast to std::int16_t.
    std::int32_t pen = 0;
    // The first row fixes the tuple type, and the other rows must fit it: a flag name, a pointer
    // to std::string and a pointer to std::int32_t. Bad numbers are found in the order of this
    // table, not of the command line, and the first one ends the command.
    for (auto [flag, value, out] : {std::tuple{"--x", &x, &o.x},
                                    {"--y", &y, &o.y},
                                    {"--opacity", &opacity, &o.opacity},
                                    {"--size", &size, &o.size},
                                    {"--width", &width, &o.width},
                                    {"--rotate", &rotate, &o.rotate},
                                    {"--outline-width", &outline_width, &pen},
                                    {"--shade-opacity", &shade_opacity, &o.shade_opacity},
                                    {"--shade-angle", &shade_angle, &o.shade_angle},
                                    {"--shade-distance", &shade_distance, &o.shade_distance},
                                    {"--shade-blur", &shade_blur, &o.shade_blur}}) {
        if (!parse_number(kDef, flag, *value, *out)) return 2;
    }
    // Both 0 and 100 are allowed. The message quotes the text as typed, not the parsed number.
    if (o.opacity < 0 || o.opacity > 100) {
        report(kDef, "--opacity wants a per cent value 0..100, not '" + opacity + "'");
        return 2;
    }
    // 32767 is the largest std::int16_t. Without this test 40000 would become 40000 - 65536 =
    // -25536 in the cast below.
    if (pen < 0 || pen > 32767) {
        report(kDef, "--outline-width wants 0..32767 pixels, not '" + outline_width + "'");
        return 2;
    }
    o.outline_width = std::int16_t(pen);
    // Both colours have default texts, so they are parsed even when neither option is given.
    if (!parse_colour(kDef, "--color", color, o.color) ||
        !parse_colour(kDef, "--shade", shade, o.shade))
        return 2;
    // The outline colour has no default: without --outline, o.outline keeps the value TextOptions
    // gives it, though --outline-width has still been checked.
    if (!outline.empty()) {
        std::uint32_t c = 0;
        if (!parse_colour(kDef, "--outline", outline, c)) return 2;
        o.outline = c;
    }
    // A font that was not given goes on as an empty string; the default face is not filled in
    // here.
    o.font = font;
    // Each of these switches holds "1" when given and is empty otherwise.
    o.bold = !bold.empty();
    o.italic = !italic.empty();
    o.underline = !underline.empty();
    o.strike = !strike.empty();
    return run_batch(kDef, a, job_of(o, StampText, StampText));
}

// run is in an unnamed namespace and cannot be called by name from other files, so this object
// hands it over.
const Registrar kRegistrar({"text", "stamp a line of text on pictures", run});

}  // namespace
}  // namespace tavrine::cli
