// tavrine text: AddTxtMark over many files.
#include <tuple>

#include "batch.hpp"
#include "colour_arg.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

const CommandDef kDef{
    "text",
    "INPUT... -o OUTPUT --text TEXT [--x X] [--y Y] [--color #RRGGBB] [--opacity P]\n"
    "                  [--font FACE] [--size N] [--width N] [--rotate DEG] [--bold] [--italic]\n"
    "                  [--underline] [--strike] [--outline #RRGGBB] [--outline-width N]\n"
    "                  [--shade #RRGGBB] [--shade-opacity P] [--shade-angle DEG]\n"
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
    "per cent. Colours are #RRGGBB (defaults: text #FFFFFF, shade #000000). Several inputs go\n"
    "into the directory OUTPUT as NAME.jpg.",
    ".jpg", true};

struct Colour {
    const char* flag;
    std::string* text;
    std::int32_t* out;  // 0x00BBGGRR
};

int run(const std::vector<std::string>& args) {
    std::string text, x = "10", y = "10", color = "#FFFFFF", opacity = "100", font, size = "0",
                      width = "0", rotate = "0", bold, italic, underline, strike, outline,
                      outline_width = "1", shade = "#000000", shade_opacity = "100",
                      shade_angle = "45", shade_distance = "0", shade_blur = "0";
    const std::vector<Flag> flags{
        {"--text", "-t", "TEXT", "the text to stamp (required)", &text},
        {"--x", "-x", "X", "left of the text, pixels from the left (default 10)", &x},
        {"--y", "-y", "Y", "top of the text, pixels from the top (default 10)", &y},
        {"--color", "-c", "#RRGGBB", "text colour (default #FFFFFF)", &color},
        {"--opacity", nullptr, "P", "opacity of text and shade, per cent (default 100)", &opacity},
        {"--font", "-f", "FACE", "font face name (default 宋体)", &font},
        {"--size", "-s", "N", "character height 4 x N pixels (default: the face's)", &size},
        {"--width", nullptr, "N", "average character width 4 x N pixels", &width},
        {"--rotate", "-r", "DEG", "turn the text counter-clockwise, degrees", &rotate},
        {"--bold", nullptr, nullptr, "bold", &bold},
        {"--italic", nullptr, nullptr, "italic", &italic},
        {"--underline", nullptr, nullptr, "underlined", &underline},
        {"--strike", nullptr, nullptr, "struck out", &strike},
        {"--outline", nullptr, "#RRGGBB", "draw the outline in this colour", &outline},
        {"--outline-width", nullptr, "N", "outline pen width in pixels (default 1)",
         &outline_width},
        {"--shade", nullptr, "#RRGGBB", "shade colour (default #000000)", &shade},
        {"--shade-opacity", nullptr, "P", "shade opacity, per cent (default 100)", &shade_opacity},
        {"--shade-angle", nullptr, "DEG", "shade direction, clockwise (default 45)", &shade_angle},
        {"--shade-distance", nullptr, "N", "shade offset in pixels (default 0)", &shade_distance},
        {"--shade-blur", nullptr, "N", "extra shade passes (default 0)", &shade_blur},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    if (text.empty()) {
        report(kDef, "--text is needed");
        return 2;
    }
    std::int32_t left, top, text_opacity, height, avg_width, degrees, pen, s_opacity, s_angle,
        s_distance, s_blur;
    for (auto [flag, value, out] : {std::tuple{"--x", &x, &left},
                                    {"--y", &y, &top},
                                    {"--opacity", &opacity, &text_opacity},
                                    {"--size", &size, &height},
                                    {"--width", &width, &avg_width},
                                    {"--rotate", &rotate, &degrees},
                                    {"--outline-width", &outline_width, &pen},
                                    {"--shade-opacity", &shade_opacity, &s_opacity},
                                    {"--shade-angle", &shade_angle, &s_angle},
                                    {"--shade-distance", &shade_distance, &s_distance},
                                    {"--shade-blur", &shade_blur, &s_blur}}) {
        if (!parse_number(kDef, flag, *value, *out)) return 2;
    }
    if (text_opacity < 0 || text_opacity > 100) {
        report(kDef, "--opacity wants a per cent value 0..100, not '" + opacity + "'");
        return 2;
    }
    if (pen < 0 || pen > 32767) {
        report(kDef, "--outline-width wants 0..32767 pixels, not '" + outline_width + "'");
        return 2;
    }
    std::int32_t text_bgr = 0, shade_bgr = 0, outline_bgr = 0;
    for (const Colour& c :
         {Colour{"--color", &color, &text_bgr}, Colour{"--shade", &shade, &shade_bgr},
          Colour{"--outline", &outline, &outline_bgr}}) {
        if (c.text->empty()) continue;
        const auto rgb = parse_rgb(*c.text);
        if (!rgb) {
            report(kDef, std::string(c.flag) + " wants #RRGGBB, not '" + *c.text + "'");
            return 2;
        }
        *c.out = std::int32_t(to_bgr(*rgb));
    }
    auto flag_of = [](const std::string& v) { return v.empty() ? kFalse : kTrue; };

    return run_batch(kDef, a, source_job([&](Resize& r, const std::string& out) {
        if (!font.empty()) r.TxtMarkFont(font);
        r.TxtMarkHeight(height);
        r.TxtMarkWidth(avg_width);
        r.MarkRotate(degrees);
        r.TxtMarkBond(flag_of(bold));
        r.TxtMarkItalic(flag_of(italic));
        r.TxtMarkUnderline(flag_of(underline));
        r.TxtMarkStrikethrough(flag_of(strike));
        r.TxtMarkOutlineVisible(flag_of(outline));
        r.TxtMarkOutlineColor(outline_bgr);
        r.TxtMarkOutlineWidth(std::int16_t(pen));
        return r.AddTxtMark(out, text, text_bgr, top, left, text_opacity, shade_bgr, s_opacity,
                            s_angle, s_distance, s_blur);
    }));
}

const Registrar kRegistrar({"text", "stamp a line of text on pictures", run});

}  // namespace
}  // namespace tavrine::cli
