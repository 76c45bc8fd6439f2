// tavrine mark: one or several image watermarks laid on each input and written once.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "batch.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

// Lays the marks of one command line over each input through tavrine::Mark. take_marks first lifts
// the --mark groups out of a copy of the arguments, because their options belong to the mark
// before them and a Flag has room for one value. parse_args then reads the rest, readable_file
// tests each mark, and run_batch gets the finished options. The marks keep their command-line
// order all the way into o.marks, which decides what lies on top.
const CommandDef kDef{
    "mark",
    "INPUT... -o OUTPUT --mark FILE [--x X] [--y Y] [--key COLOUR|none] [--opacity P]\n"
    "                  [--mark FILE ...] [--quality Q]",
    "Lays the watermark picture of each --mark over each input and writes the result once, as\n"
    "a JPEG of the input's size. --x, --y, --key and --opacity after a --mark belong to that\n"
    "mark: X and Y place its left and top edge in pixels from the picture's left and top (default\n"
    "0, may be negative; what falls outside is cut off), P is its opacity in per cent (default\n"
    "100), and mark pixels of exactly the key colour are left out (default none). The key is\n"
    "#rgb, #rrggbb or a CSS name, compared with the mark's pixel values as 0x00RRGGBB. A mark\n"
    "with transparency (PNG, WebP, GIF) leaves out its transparent pixels. Later marks lie over\n"
    "earlier ones. Several inputs go into the directory OUTPUT as NAME.jpg.",
    ".jpg", true};

// One --mark group. Inside this namespace the struct hides the tavrine::Mark functions. A key
// without a value means that no colour is left out.
struct Mark {
    std::string file;
    std::int32_t x = 0, y = 0;
    std::optional<std::uint32_t> key;
    std::int32_t opacity = 100;
};

// Takes the --mark groups out of args; the rest is left for the common parser. Returns false
// after a usage error.
bool take_marks(std::vector<std::string>& args, std::vector<Mark>& marks) {
    static const char* const kNames[] = {"--mark", "--x", "--y", "--key", "--opacity"};
    // For 'a.jpg --mark logo.png --x 5 -o out.jpg', marks gets logo.png with x 5 and rest keeps
    // 'a.jpg -o out.jpg'.
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // The '--' itself is copied too, so the common parser also stops at it and takes the
            // words after it as inputs.
            rest.insert(rest.end(), args.begin() + std::ptrdiff_t(i), args.end());
            break;
        }
        std::string name, value;
        const bool has_value = split_option(a, name, value);
        const char* known = nullptr;
        for (const char* n : kNames) {
            if (name == n) known = n;
        }
        if (!known) {
            rest.push_back(a);
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                report(kDef, "'" + name + "' needs a value (try tavrine mark --help)");
                return false;
            }
            // The next word is taken whatever it starts with, so '--x -5' gives -5.
            value = args[++i];
        }
        if (name == "--mark") {
            marks.push_back({value, 0, 0, std::nullopt, 100});
            continue;
        }
        // An option before the first --mark has no group to go to, and back() on an empty vector
        // is undefined.
        if (marks.empty()) {
            report(kDef, "'" + name + "' belongs to a mark: give --mark FILE before it");
            return false;
        }
        Mark& m = marks.back();
        if (name == "--key") {
            if (value == "none") {
                // 'none' also undoes an earlier --key of the same mark.
                m.key.reset();
                continue;
            }
            std::uint32_t c = 0;
            if (!parse_colour(kDef, "--key", value, c)) return false;
            m.key = c;
            continue;
        }
        // Only --x, --y and --opacity get this far, so the last case is the opacity.
        std::int32_t& target = name == "--x" ? m.x : name == "--y" ? m.y : m.opacity;
        if (!parse_number(kDef, known, value, target)) return false;
        if (name == "--opacity" && (m.opacity < 0 || m.opacity > 100)) {
            report(kDef, "--opacity wants a per cent value 0..100, not '" + value + "'");
            return false;
        }
    }
    // args changes only here, so a usage error leaves it as it was.
    args = std::move(rest);
    return true;
}

bool readable_file(const std::string& path) {
    struct stat st {};
    // access runs only after stat has succeeded, so errno comes from the call that failed.
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
        report(kDef, "cannot read the mark '" + path + "': " + std::strerror(errno));
        return false;
    }
    // A directory can pass the R_OK test, so it needs its own check.
    if (S_ISDIR(st.st_mode)) {
        report(kDef, "the mark '" + path + "' is a directory");
        return false;
    }
    return true;
}

int run(const std::vector<std::string>& given) {
    std::vector<std::string> args = given;
    std::vector<Mark> marks;
    if (!take_marks(args, marks)) return 2;
    std::string unused;
    // The mark options are taken above; listed here for --help.
    const std::vector<Flag> flags{
        {"--mark", nullptr, "FILE", "a watermark picture (repeat for several)", &unused},
        {"--x", nullptr, "X", "left edge of the mark, pixels from the left", &unused},
        {"--y", nullptr, "Y", "top edge of the mark, pixels from the top", &unused},
        {"--key", nullptr, "COLOUR", "mark colour left out, or none (the default)", &unused},
        {"--opacity", nullptr, "P", "opacity of the mark in per cent (default 100)", &unused},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    if (marks.empty()) {
        report(kDef, "no mark given (--mark FILE)");
        return 2;
    }
    // Testing the marks before the batch gives one message and status 2 instead of the same
    // failure for each input.
    for (const Mark& m : marks) {
        if (!readable_file(m.file)) return 2;
    }

    MarkOptions o = with_common(MarkOptions{}, a);
    for (const Mark& m : marks) o.marks.push_back({m.file, m.x, m.y, m.key, m.opacity});
    // The qualified name reaches the functions; a plain Mark here would be the struct above.
    return run_batch(kDef, a, job_of(o, tavrine::Mark, tavrine::Mark));
}

const Registrar kRegistrar({"mark", "lay image watermarks on pictures", run});

}  // namespace
}  // namespace tavrine::cli
