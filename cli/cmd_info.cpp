// tavrine info: format, size, depth and orientation of each picture from its header alone,
// one line a file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.hpp"
#include "command.hpp"
#include "tavrine/jobs.hpp"

namespace tavrine::cli {
namespace {

// Prints one line per picture from what Probe reports, with an argument loop of its own in place
// of parse_args and run_batch. run collects file names and limit texts, turns the texts into
// PictureLimits, and calls describe for the files in the order given. When describe returns false
// the exit status becomes 1, but the remaining files are still read. Both help and run take the
// limit options from limit_flags, so the two lists agree.
void help() {
    std::printf(
        "usage: tavrine info FILE...\n\n"
        "Reads the header of each picture (JPEG, PNG, GIF, BMP, WebP, HEIF/AVIF or TIFF; the\n"
        "pixels are not decoded) and prints one line for it:\n"
        "  FILE: FORMAT WIDTHxHEIGHT, N bits per pixel, D bits per sample, orientation O\n"
        "       [, with alpha]\n"
        "WIDTHxHEIGHT is the size as stored; orientation O (1 to 8) is the EXIF tag that says how\n"
        "the stored picture is turned to stand upright (5 to 8 swap the sides), and N the depth\n"
        "of the bitmap a decode makes. A file that cannot be read or is no picture gets an error\n"
        "line with the cause on standard error; the exit status is 1 when any file failed.\n"
        "FILE '-' is standard input.\n\n"
        "options:\n");
    // limit_flags binds its flags to strings, so it needs a LimitTexts even though nothing is
    // parsed here; false leaves out --limit-output-pixels, as info writes no picture.
    LimitTexts unused;
    // Each flag listed here must have a metavar, because a null one cannot be joined to a
    // std::string.
    for (const Flag& f : limit_flags(unused, false))
        std::printf("  %-24s%s\n", (std::string(f.long_name) + " " + f.metavar).c_str(), f.help);
    std::printf(
        "                          (a limit of 0 lifts it)\n"
        "  -h, --help              show this help\n"
        "  --                      the words after it are files even when they begin with '-'\n");
}

const CommandDef kDef{"info", "", "", "", false, false};

// The line for one file ('-': standard input), or false after its error line.
bool describe(const std::string& path, const PictureLimits& limits) {
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : path;
    PictureInfo info;
    try {
        Bytes bytes;
        std::string error;
        // The input limit already bounds the read itself, before Probe gets the bytes.
        if (from_stdin && !read_stdin(bytes, error, limits.InputBytes)) {
            std::fprintf(stderr, "tavrine info: %s\n", error.c_str());
            return false;
        }
        info = from_stdin ? Probe(bytes, limits) : Probe(path, limits);
    } catch (const Error& e) {
        // Only kInvalidPicture is reported as a picture fault, with its cause; any other number
        // counts as a failed read and shows the description.
        const bool unread = e.number != failure::kInvalidPicture;
        std::fprintf(stderr, "tavrine info: %s: %s (%s)\n", name.c_str(),
                     unread ? "cannot read" : "not a picture that can be decoded",
                     unread ? e.description.c_str() : e.cause.c_str());
        return false;
    }
    std::string format = info.format;
    // toupper is defined for unsigned char values and EOF, so a negative char has to be cast
    // first.
    for (char& c : format) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::printf("%s: %s %dx%d, %d bits per pixel, %d bits per sample, orientation %d%s\n",
                name.c_str(), format.c_str(), info.width, info.height, info.bits_per_pixel,
                info.bit_depth, info.orientation, info.alpha ? ", with alpha" : "");
    return true;
}

int run(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    LimitTexts texts;
    // The flags point into texts, so texts must live as long as limits is used.
    std::vector<Flag> limits = limit_flags(texts, false);
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && (a == "-h" || a == "--help")) {
            help();
            return 0;
        }
        std::string name, value;
        const bool has_value = split_option(a, name, value);
        const Flag* limit = nullptr;
        for (const Flag& f : limits)
            if (options && name == f.long_name) limit = &f;
        // --limit-scans=5 carries its value in the word; --limit-scans 5 takes the next word and
        // moves i past it. A repeated limit overwrites the text, so the last one counts.
        if (limit) {
            if (!has_value && i + 1 >= args.size()) {
                report(kDef, name + " needs a value N (try tavrine info --help)");
                return 2;
            }
            *limit->value = has_value ? value : args[++i];
        } else if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "tavrine info: unknown option '%s' (try tavrine info --help)\n",
                         a.c_str());
            return 2;
        } else {
            // A lone '-' also comes here, because the option branch wants more than one character.
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "tavrine info: no files given (try tavrine info --help)\n");
        return 2;
    }
    // The first '-' reads standard input to its end, so a second one would find nothing left.
    if (std::count(files.begin(), files.end(), "-") > 1) {
        std::fprintf(stderr, "tavrine info: '-' (standard input) can be given once\n");
        return 2;
    }
    PictureLimits picture_limits;
    if (!parse_limits(kDef, texts, picture_limits)) return 2;
    int status = 0;
    for (const std::string& f : files) {
        if (!describe(f, picture_limits)) status = 1;
        // Flushing after each file shows a write failure at once and keeps these lines in step
        // with the error lines on stderr.
        if (std::fflush(stdout) != 0) {  // a full disk or a closed pipe: the lines are lost
            std::fprintf(stderr, "tavrine info: cannot write standard output: %s\n",
                         std::strerror(errno));
            return 1;
        }
    }
    return status;
}

const Registrar kRegistrar({"info", "print the format, size and depth of pictures", run});

}  // namespace
}  // namespace tavrine::cli
