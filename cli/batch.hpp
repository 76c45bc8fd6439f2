// The batch runner the file subcommands share: option parsing, the input -> output mapping (one
// output file, or an output directory for many inputs), -j N workers each with its own Resize,
// a progress line on a terminal, one error line per failed file and the exit status.
//
// A subcommand declares its own flags, parses, and hands run_batch a job:
//
//     std::string width = "200";
//     std::vector<Flag> flags{{"--width", "-w", "N", "output width in pixels", &width}};
//     BatchArgs a;
//     if (int rc = parse_args(cmd, args, flags, a); rc >= 0) return rc;  // help or bad usage
//     float w;
//     if (!parse_number(cmd, "--width", width, w)) return 2;
//     return run_batch(cmd, a, source_job([&](Resize& r, const std::string& out) {
//         return r.OutputSpic(out, w, 0, kSizeFixedWidth);
//     }));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavrine/resize.hpp"

namespace tavrine::cli {

// What --help prints, and how outputs are named in a directory.
struct CommandDef {
    const char* name;         // "thumb"
    const char* synopsis;     // "INPUT... -o OUTPUT [options]"
    const char* description;  // a paragraph
    const char* suffix = ".jpg";  // output name in a directory: the input's stem + suffix
    bool quality = false;  // offer --quality Q; run_batch sets it on each Resize when given
    bool batch = true;     // many inputs: -o may be a directory, -j N workers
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
};

// Parses the subcommand's flags and the common -o/--output, -j/--jobs, -h/--help (and
// -q/--quality when the command offers it); other words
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

// Runs job(resize, input, output) for every input on a.jobs workers, each with its own Resize
// (set its properties in the job). The job returns "" on success or the error text. Notices the
// component shows during a job are added to that job's error line (or printed as a warning
// naming the file when the job succeeds). Returns 0 when every file succeeded, 1 otherwise,
// 2 for a usage error (no inputs, no output, several inputs for an output that is a file).
using Job = std::function<std::string(Resize&, const std::string& input,
                                      const std::string& output)>;
int run_batch(const CommandDef& cmd, const BatchArgs& a, const Job& job);

// LoadSoucePic(input) after checking that input is a readable file, so a wrong name gets its
// own clear error ("" when loaded).
std::string load_source(Resize& resize, const std::string& input);

// The usual job: load each input as the source, then call(resize, output), whose method result
// is 1 on success (ErrorInfo tells the failure otherwise).
template <class Call>
Job source_job(Call call) {
    return [call](Resize& r, const std::string& input, const std::string& output) {
        if (std::string e = load_source(r, input); !e.empty()) return e;
        return call(r, output) ? std::string() : r.ErrorInfo();
    };
}

// "tavrine NAME: message" on stderr, clear of any progress line.
void report(const CommandDef& cmd, const std::string& message);

}  // namespace tavrine::cli
