// The batch runner the file subcommands share: option parsing, the input -> output mapping (one
// output file, or an output directory for many inputs, directories walked with -r, '-' for
// standard input or output), -j N workers, a progress line on a terminal, one error line per
// failed file (its cause after the name), -v lines and the exit status.
//
// A subcommand declares its own flags, parses, and hands run_batch a one-call job:
//
//     std::string width = "200";
//     std::vector<Flag> flags{{"--width", "-w", "N", "output width in pixels", &width}};
//     BatchArgs a;
//     if (int rc = parse_args(cmd, args, flags, a); rc >= 0) return rc;  // help or bad usage
//     ThumbnailOptions o = with_common(ThumbnailOptions{}, a);
//     if (!parse_number(cmd, "--width", width, o.width)) return 2;
//     return run_batch(cmd, a, job_of(o, Thumbnail, Thumbnail));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavrine/jobs.hpp"
#include "tavrine/picture.hpp"

namespace tavrine::cli {

// What --help prints, and how outputs are named in a directory.
struct CommandDef {
    const char* name;         // "thumb"
    const char* synopsis;     // "INPUT... -o OUTPUT [options]"
    const char* description;  // a paragraph
    const char* suffix = ".jpg";  // output name in a directory: the input's stem + suffix
    bool quality = false;  // offer --quality Q (with_common passes it on)
    bool batch = true;     // many inputs: -o may be a directory, -j N workers
    bool limits = true;    // offer --limit-pixels N and the other limits (with_common passes them)
};

// One option of a subcommand. A switch (metavar null) receives "1" when given.
struct Flag {
    const char* long_name;   // "--width"
    const char* short_name;  // "-w", or null
    const char* metavar;     // "N", or null for a switch
    const char* help;
    std::string* value;  // keeps its default text when the option is not given
};

struct BatchArgs {
    std::vector<std::string> inputs;
    std::string output;  // -o/--output: a file (one input) or a directory
    int jobs = 1;        // -j/--jobs
    std::int32_t quality = 0;  // --quality, when the command offers it
    bool has_quality = false;
    bool auto_orient = true;      // off with --no-auto-orient
    bool convert_colours = true;  // off with --keep-colours
    bool verbose = false;         // -v: a line for each file done
    bool recursive = false;       // -r: directories among the inputs are walked
    PictureLimits limits;         // --limit-pixels N, ...
};

// The texts of the --limit-* options; limit_flags binds them, parse_limits reads them.
struct LimitTexts {
    std::string pixels, output_pixels, input_bytes, scans;
};
// --limit-pixels, --limit-input-bytes, --limit-scans, and with outputs --limit-output-pixels.
std::vector<Flag> limit_flags(LimitTexts& texts, bool outputs);
// Whole numbers of 0 or more into limits; false after a usage error.
bool parse_limits(const CommandDef& cmd, const LimitTexts& texts, PictureLimits& limits);

// Options o with the common ones of a: quality, orientation, colours, limits.
template <class O>
O with_common(O o, const BatchArgs& a) {
    o.quality = a.quality;
    o.auto_orient = a.auto_orient;
    o.convert_colours = a.convert_colours;
    o.limits = a.limits;
    return o;
}

// Parses the subcommand's flags and the common -o/--output, -j/--jobs, -h/--help,
// --no-auto-orient, --keep-colours, -v/--verbose, -r/--recursive (and -q/--quality when the
// command offers it); other words
// are inputs ("--" ends the options). Returns -1 to go on, else the exit status to return now
// (0 after --help, 2 after a usage error, which it reports on stderr).
int parse_args(const CommandDef& cmd, const std::vector<std::string>& args,
               const std::vector<Flag>& flags, BatchArgs& out);

// Splits "--name=value" into name and value (true); any other word is the name alone (false).
bool split_option(const std::string& word, std::string& name, std::string& value);

// Whole-text number conversions; false after a usage error line naming the flag.
bool parse_number(const CommandDef& cmd, const char* flag, const std::string& text,
                  std::int32_t& out);
bool parse_number(const CommandDef& cmd, const char* flag, const std::string& text,
                  std::int64_t& out);
bool parse_number(const CommandDef& cmd, const char* flag, const std::string& text,
                  float& out);

// What a subcommand does to one input: the one-call job from the source (a file, or the
// bytes of standard input) into the file *output, or, when output is null, to the JPEG it
// returns (for standard output). It raises tavrine::Error.
using Job = std::function<Bytes(const Source& input, const std::string* output)>;

// The Job of a one-call function pair (the bytes form and the file form) with options o.
template <class O>
Job job_of(const O& o, Bytes (*to_bytes)(const Source&, const O&),
           void (*to_file)(const Source&, const O&, const std::string&)) {
    return [o, to_bytes, to_file](const Source& in, const std::string* out) {
        if (!out) return to_bytes(in, o);
        to_file(in, o, *out);
        return Bytes{};
    };
}

// A colour: #rgb, #rrggbb (the '#' may be left out) or a CSS name, as 0x00BBGGRR; false after a
// usage error line naming the flag.
bool parse_colour(const CommandDef& cmd, const char* flag, const std::string& text,
                  std::uint32_t& out);

// Runs the job for every input on a.jobs workers. Returns 0 when every file succeeded, 1
// otherwise, 2 for a usage error (no inputs, no output, several inputs for an output that is
// a file or that does not exist without a trailing '/', an output file not named .jpg or
// .jpeg, '-' with other inputs or into a directory).
int run_batch(const CommandDef& cmd, const BatchArgs& a, const Job& job);

// Standard input whole, up to max_bytes (the input limit; 0 or less: no limit); false with the
// reason in error.
bool read_stdin(Bytes& out, std::string& error, std::int64_t max_bytes);

// "tavrine NAME: message" on stderr, clear of any progress line.
void report(const CommandDef& cmd, const std::string& message);

}  // namespace tavrine::cli
