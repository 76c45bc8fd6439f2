/*
 * Parses the words of a subcommand and runs its job over the inputs, on several threads if asked.
 * parse_args fills a BatchArgs and returns -1 to go on or an exit status to stop with. run_batch
 * then checks inputs against output, settles every task's output name before a thread starts, and
 * lets workers draw tasks from a shared atomic index. What a job returns or throws becomes one
 * result per file, and only the final status tells whether any failed. Lines on stderr and the
 * progress flag share g_err_mu; notices reach their own file's line through a thread-local
 * pointer.
 */
#include "batch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "tavrine/services.hpp"

namespace tavrine::cli {
namespace {

// Shared by the help and the parser. The value pointer stays null here; parse_args sets it in its
// own copy.
const Flag kQualityFlag{"--quality", "-q", "Q", "JPEG quality 1..100 (default: the encoder's)",
                        nullptr};

std::mutex g_err_mu;  // one writer of stderr at a time: error lines and the progress line
// True while the last thing on stderr is a progress line without a newline. Guarded by g_err_mu.
bool g_progress_shown = false;

// The caller must hold g_err_mu. The carriage return goes to the start of the line and the escape
// sequence erases to its end, so the next message replaces the progress text instead of following
// it.
void clear_progress_locked() {
    if (g_progress_shown) std::fputs("\r\033[K", stderr);
    g_progress_shown = false;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined counts as not a directory.
bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; false with errno set when it fails.
bool make_directories(const std::string& dir) {
    std::string cur;
    std::size_t pos = 0;
    // Makes each prefix in turn: "a/b/" tries "a", "a/b" and then "a/b/", which exists by then.
    // The empty prefix before a leading slash is skipped.
    while (pos <= dir.size()) {
        std::size_t next = dir.find('/', pos);
        if (next == std::string::npos) next = dir.size();
        cur = dir.substr(0, next);
        // EEXIST is let through because another process may make the directory between the check
        // and mkdir. If the name belongs to a plain file instead, the final is_directory turns the
        // result into false.
        if (!cur.empty() && !is_directory(cur) && ::mkdir(cur.c_str(), 0777) != 0 &&
            errno != EEXIST)
            return false;
        pos = next + 1;
    }
    return is_directory(dir);
}

// "in/photo.old.png" gives "photo.old": only the last extension goes. A dot in first place is
// kept, so ".hidden" does not become an empty name.
std::string stem_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// The switches every picture subcommand takes (their values are bound by parse_args); a
// download (not batch) makes no picture and takes none.
std::vector<Flag> common_flags(const CommandDef& cmd) {
    if (!cmd.batch) return {};
    std::vector<Flag> f{
        {"--no-auto-orient", nullptr, nullptr,
         "take the picture as stored, not turned upright by its orientation tag", nullptr},
        {"--keep-colours", nullptr, nullptr,
         "keep the numbers of a picture with a colour profile (no conversion to sRGB)", nullptr},
        {"--verbose", "-v", nullptr, "a line for each file done", nullptr},
    };
    f.push_back({"--recursive", "-r", nullptr, "take the pictures in directories given",
                 nullptr});
    return f;
}

}  // namespace

std::vector<Flag> limit_flags(LimitTexts& t, bool outputs) {
    // The flags hold pointers into t, so t must outlive the returned vector and any copies of it.
    std::vector<Flag> f{
        {"--limit-pixels", nullptr, "N", "refuse pictures of more pixels (default 268402689)",
         &t.pixels},
        {"--limit-input-bytes", nullptr, "N", "refuse files of more bytes (default 256 MiB)",
         &t.input_bytes},
        {"--limit-scans", nullptr, "N", "refuse progressive JPEGs of more scans (default 100)",
         &t.scans},
    };
    // Inserted at the second place so that the help lists the two pixel limits together.
    if (outputs)
        f.insert(f.begin() + 1, {"--limit-output-pixels", nullptr, "N",
                                 "refuse outputs of more pixels (default 268402689)",
                                 &t.output_pixels});
    return f;
}

namespace {

void print_help(const CommandDef& cmd, const std::vector<Flag>& flags) {
    std::printf("usage: tavrine %s %s\n\n%s\n\noptions:\n", cmd.name, cmd.synopsis,
                cmd.description);
    // Four spaces stand in for a missing short name and its comma, which keeps the long names in
    // one column.
    auto line = [](const char* s, const char* l, const char* meta, const char* help) {
        std::string left = std::string(s ? s : "") + (s ? ", " : "    ") + l;
        if (meta) left += std::string(" ") + meta;
        std::printf("  %-26s %s\n", left.c_str(), help);
    };
    for (const Flag& f : flags) line(f.short_name, f.long_name, f.metavar, f.help);
    if (cmd.quality)
        line(kQualityFlag.short_name, kQualityFlag.long_name, kQualityFlag.metavar,
             kQualityFlag.help);
    for (const Flag& f : common_flags(cmd)) line(f.short_name, f.long_name, f.metavar, f.help);
    // Only gives limit_flags something to point at; the help never reads the values.
    LimitTexts unused;
    if (cmd.limits)
        for (const Flag& f : limit_flags(unused, true))
            line(f.short_name, f.long_name, f.metavar, f.help);
    if (cmd.limits) std::printf("  %-26s %s\n", "", "(a limit of 0 lifts it)");
    if (!cmd.batch) {
        line("-o", "--output", "PATH", "output file");
    } else {
        line("-o", "--output", "PATH",
             "output file (.jpg, '-' for standard output) for one input, or a directory for "
             "many (made if missing when it ends in '/')");
        line("-j", "--jobs", "N", "files worked on in parallel (default 1)");
    }
    line("-h", "--help", nullptr, "show this help");
}

// Reports a usage error; returns the exit status for it.
int usage_error(const CommandDef& cmd, const std::string& message) {
    report(cmd, message + " (try tavrine " + cmd.name + " --help)");
    return 2;
}

}  // namespace

// Takes g_err_mu itself, so it must not be called with that mutex held: std::mutex is not
// recursive and the thread would block on itself.
void report(const CommandDef& cmd, const std::string& message) {
    std::lock_guard lock(g_err_mu);
    clear_progress_locked();
    std::fprintf(stderr, "tavrine %s: %s\n", cmd.name, message.c_str());
}

// "--size=10" gives "--size", "10" and true. Without an equals sign, or with a single dash, the
// whole word becomes the name, value is left untouched and the result is false. Only the first
// equals sign splits, so a value may contain more of them.
bool split_option(const std::string& word, std::string& name, std::string& value) {
    const auto eq = word.find('=');
    if (word.rfind("--", 0) != 0 || eq == std::string::npos) {
        name = word;
        return false;
    }
    name = word.substr(0, eq);
    value = word.substr(eq + 1);
    return true;
}

// Returns -1 when the command should run, 0 after printing help and 2 after a usage error that has
// already been reported. Every value is first collected as text through the flags' pointers and
// converted after the loop, so a repeated option simply takes its last value.
int parse_args(const CommandDef& cmd, const std::vector<std::string>& args,
               const std::vector<Flag>& flags, BatchArgs& out) {
    // A switch counts as given when its text is not empty. The job count starts as "1", so the
    // conversion below works without the option too.
    std::string jobs = "1", quality, no_orient, keep_colours, verbose, recursive;
    // A copy, because the value pointers set below refer to locals of this call. A pointer into
    // this vector is safe in the loop since nothing is added after the setup.
    std::vector<Flag> all = flags;
    for (const Flag& f : common_flags(cmd)) all.push_back(f);
    auto bind = [&](const char* name, std::string* value) {
        for (Flag& f : all) {
            if (std::strcmp(f.long_name, name) == 0) f.value = value;
        }
    };
    bind("--no-auto-orient", &no_orient);
    bind("--keep-colours", &keep_colours);
    bind("--verbose", &verbose);
    bind("--recursive", &recursive);
    if (cmd.quality) {
        all.push_back(kQualityFlag);
        all.back().value = &quality;
    }
    LimitTexts limits;
    if (cmd.limits) {
        const std::vector<Flag> lf = limit_flags(limits, true);
        all.insert(all.end(), lf.begin(), lf.end());
    }
    // Added here and not in common_flags because print_help words these two differently for each
    // kind of command.
    all.push_back({"--output", "-o", "PATH", "", &out.output});
    if (cmd.batch) all.push_back({"--jobs", "-j", "N", "", &jobs});
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than two characters and so counts as an input, meaning standard
        // input. After "--" every word is an input, even one that begins with a dash.
        if (options_done || a.size() < 2 || a[0] != '-') {
            out.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            print_help(cmd, flags);
            return 0;
        }
        // --name=value, --name value, -x value, -xvalue
        std::string name, value;
        bool has_value = split_option(a, name, value);
        const Flag* match = nullptr;
        for (const Flag& f : all) {
            if (name == f.long_name || (f.short_name && name == f.short_name)) match = &f;
        }
        // The joined short form: "-j4" matches no name exactly, so the "-j" prefix is found and
        // "4" becomes the value. Only flags with a metavar take part, so switches cannot be
        // bundled and "-rv" is an unknown option.
        if (!match && a.rfind("--", 0) != 0 && a.size() > 2) {
            for (const Flag& f : all) {
                if (f.short_name && f.metavar && a.rfind(f.short_name, 0) == 0) {
                    match = &f;
                    value = a.substr(std::strlen(f.short_name));
                    has_value = true;
                }
            }
        }
        if (!match) return usage_error(cmd, "unknown option '" + a + "'");
        if (!match->metavar) {
            // Catches a switch written as "--verbose=1".
            if (has_value) return usage_error(cmd, "'" + name + "' takes no value");
            *match->value = "1";
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size())
                return usage_error(cmd, "'" + name + "' needs a value " + match->metavar);
            // The next word is taken whatever it looks like, which is what lets "-o -" and
            // negative numbers through.
            value = args[++i];
        }
        *match->value = value;
    }
    std::int32_t n = 0;
    if (!parse_number(cmd, "--jobs", jobs, n)) return 2;
    if (n < 1) return usage_error(cmd, "--jobs must be at least 1");
    out.jobs = n;
    if (!quality.empty()) {
        if (!parse_number(cmd, "--quality", quality, out.quality)) return 2;
        // the encoder would ignore it and write at its default quality
        if (out.quality < 1 || out.quality > 100)
            return usage_error(cmd, "--quality wants 1..100, not '" + quality + "'");
        out.has_quality = true;
    }
    out.auto_orient = no_orient.empty();
    out.convert_colours = keep_colours.empty();
    out.verbose = !verbose.empty();
    out.recursive = !recursive.empty();
    // Limits that were not given keep the values already in out.limits.
    if (!parse_limits(cmd, limits, out.limits)) return 2;
    return -1;
}

// Stops at the first bad value, after reporting it, and returns false. An empty text leaves its
// limit alone; 0 is accepted because it lifts the limit.
bool parse_limits(const CommandDef& cmd, const LimitTexts& texts, PictureLimits& limits) {
    // Ties each flag name to its text and its destination by reference, so the loop writes
    // straight into limits. The scan limit is handled separately below, outside this table of
    // 64-bit values.
    const struct {
        const char* flag;
        const std::string& text;
        std::int64_t& value;
    } wholes[] = {{"--limit-pixels", texts.pixels, limits.Pixels},
                  {"--limit-output-pixels", texts.output_pixels, limits.OutputPixels},
                  {"--limit-input-bytes", texts.input_bytes, limits.InputBytes}};
    for (const auto& w : wholes) {
        if (w.text.empty()) continue;
        if (!parse_number(cmd, w.flag, w.text, w.value)) return false;
        if (w.value < 0) {
            usage_error(cmd, std::string(w.flag) + " wants 0 or more");
            return false;
        }
    }
    if (texts.scans.empty()) return true;
    if (!parse_number(cmd, "--limit-scans", texts.scans, limits.Scans)) return false;
    if (limits.Scans >= 0) return true;
    usage_error(cmd, "--limit-scans wants 0 or more");
    return false;
}

namespace {

// Accepts a whole decimal number from least to most and writes out only on success. Any failure is
// reported here, so callers just pass the false on.
bool parse_whole(const CommandDef& cmd, const char* flag, const std::string& text,
                 std::int64_t least, std::int64_t most, std::int64_t& out) {
    // strtoll reports overflow only through errno and never clears it, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The end check refuses trailing text such as "12x". Empty text needs its own test, because
    // there the end pointer also stands on the terminator.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < least || v > most) {
        usage_error(cmd, std::string(flag) + " wants a whole number, not '" + text + "'");
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool parse_number(const CommandDef& cmd, const char* flag, const std::string& text,
                  std::int32_t& out) {
    std::int64_t v = 0;
    // The bounds make the narrowing below exact: 3000000000 fits a long long but exceeds
    // 2147483647, so it is refused instead of wrapping.
    if (!parse_whole(cmd, flag, text, INT32_MIN, INT32_MAX, v)) return false;
    out = std::int32_t(v);
    return true;
}

bool parse_number(const CommandDef& cmd, const char* flag, const std::string& text,
                  std::int64_t& out) {
    return parse_whole(cmd, flag, text, INT64_MIN, INT64_MAX, out);
}

bool parse_number(const CommandDef& cmd, const char* flag, const std::string& text,
                  float& out) {
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // strtof reads "inf" and "nan" without an error, so the finite test has to refuse them; a
    // number too large, such as 1e40, is caught by ERANGE.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    {
        usage_error(cmd, std::string(flag) + " wants a number, not '" + text + "'");
        return false;
    }
    out = v;
    return true;
}

// Leaves out untouched when the text is not a colour, and reports the error itself.
bool parse_colour(const CommandDef& cmd, const char* flag, const std::string& text,
                  std::uint32_t& out) {
    const auto c = ParseColor(text);
    if (!c) {
        usage_error(cmd, std::string(flag) + " wants #rgb, #rrggbb or a colour name, not '" +
                             text + "'");
        return false;
    }
    out = *c;
    return true;
}

namespace {

// A task with its error already set still passes through a worker, so it is counted and reported
// like any other failure.
struct Task {
    std::string input, output, error;  // error set up front for a task that cannot run
};

// Points at the notice list of the worker running on this thread and is null elsewhere. It lets
// the notice handler, which receives only a text, attach that text to the right file.
thread_local std::vector<std::string>* t_notices = nullptr;

constexpr const char* kStdio = "-";

// The list must be in lower case and include the dot, since the path's extension is lowered before
// comparing. In "a.d/file" the last dot lies before the last slash, so there is no extension.
bool has_extension(const std::string& path, std::initializer_list<const char*> extensions) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : extensions) {
        if (ext == e) return true;
    }
    return false;
}

// The pictures under dir, by name, with their folder relative to dir ("" or "a/b/").
std::vector<std::pair<std::string, std::string>> pictures_under(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code ec;
    const fs::path root(dir);
    // Unreadable directories are skipped. Using the error code forms avoids exceptions; an error
    // while advancing ends the walk and keeps what was found so far.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                             ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        if (!has_extension(path, {".jpg", ".jpeg", ".jpe", ".png", ".gif", ".bmp", ".webp",
                                  ".heic", ".heif", ".avif", ".tif", ".tiff"}))
            continue;
        // With root "in", "in/a/b/x.jpg" gives "a/b/" and "in/x.jpg" gives ".", which becomes
        // empty. The trailing slash lets the caller join the pieces without a check.
        std::string rel = it->path().parent_path().lexically_relative(root).string();
        rel = rel == "." || rel.empty() ? "" : rel + "/";
        found.emplace_back(path, rel);
    }
    // The walk comes in no fixed order. Sorting makes the task order repeatable, and with it which
    // of two inputs wins the same output name.
    std::sort(found.begin(), found.end());
    return found;
}

// The error line's text: the cause, then the component's own text.
std::string failure_text(const Error& e) {
    // An invalid picture shows its description alone; other errors carry their number in front, as
    // in "5:text". A cause that adds something goes first, with this text in brackets.
    const std::string text = e.number == failure::kInvalidPicture
                                 ? e.description
                                 : std::to_string(e.number) + ":" + e.description;
    if (e.cause.empty() || e.cause == e.description) return text;
    return e.cause + " (" + text + ")";
}

}  // namespace

bool read_stdin(Bytes& out, std::string& error, std::int64_t max_bytes) {
    // A limit of 0 or less means no limit, expressed as the largest 64-bit value.
    const std::uint64_t most = max_bytes > 0 ? std::uint64_t(max_bytes) : ~std::uint64_t(0);
    std::uint8_t chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        // Checked before appending, so out never grows past the limit. With a limit of 100,000, a
        // first full chunk of 65,536 bytes is kept and a second one, making 131,072, is refused.
        if (out.size() + n > most) {
            error = "standard input holds more than the input limit of " +
                    std::to_string(most) + " bytes";
            return false;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(stdin)) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns 2 for a usage error, 1 if the output directory cannot be made or a task failed, and 0
// otherwise. All the usage checks come before the first job runs.
int run_batch(const CommandDef& cmd, const BatchArgs& a, const Job& job) {
    if (a.inputs.empty()) return usage_error(cmd, "no input files");
    if (a.output.empty()) return usage_error(cmd, "no output given (-o PATH)");
    const bool from_stdin =
        std::find(a.inputs.begin(), a.inputs.end(), kStdio) != a.inputs.end();
    if (from_stdin && a.inputs.size() > 1)
        return usage_error(cmd, "'-' (standard input) must be the only input");

    // Inputs with the folder their output goes into, below the output directory.
    struct Input {
        std::string path, rel, error;
    };
    std::vector<Input> inputs;
    // Remembers that a directory was searched. It may have held a single picture or none, and the
    // number of inputs alone would then not call for a directory as output.
    bool walked = false;
    for (const std::string& in : a.inputs) {
        // Whether a named file exists is not checked here; a missing one is left to its job, so
        // the other inputs still run.
        if (in == kStdio || !is_directory(in)) {
            inputs.push_back({in, "", ""});
        } else if (!a.recursive) {
            inputs.push_back({in, "", "it is a directory (give -r for the pictures in it)"});
        } else {
            walked = true;
            for (auto& [path, rel] : pictures_under(in)) inputs.push_back({path, rel, ""});
        }
    }
    const bool to_stdout = a.output == kStdio;
    // The back() call needs a non-empty output, which was checked at the top.
    const bool to_directory = !to_stdout && (inputs.size() > 1 || walked ||
                                             is_directory(a.output) || a.output.back() == '/');
    if (to_stdout && (inputs.size() != 1 || walked))
        return usage_error(cmd, "'-o -' (standard output) takes exactly one input");
    if (to_stdout && ::isatty(1))
        return usage_error(cmd, "standard output is a terminal; redirect it or give -o FILE");
    if (from_stdin && to_directory)  // its name there would be "-.jpg"
        return usage_error(cmd, "standard input has no name for a file in a directory; give "
                                "-o FILE.jpg or -o -");
    std::vector<Task> tasks(inputs.size());
    if (!to_directory) {
        if (!to_stdout && !has_extension(a.output, {".jpg", ".jpeg"}))
            return usage_error(cmd, "'" + a.output +
                                        "': the output is always JPEG; name it .jpg or .jpeg");
        // Exactly one input is certain here: without a searched directory each word gives one
        // entry, and more than one would have chosen a directory as output.
        tasks[0] = {inputs[0].path, a.output, inputs[0].error};
    } else {
        struct stat out_st {};
        const bool exists = ::stat(a.output.c_str(), &out_st) == 0;
        if (exists && !S_ISDIR(out_st.st_mode))
            return usage_error(cmd, "'" + a.output +
                                        "' is a file; several inputs need an output directory");
        // Counts the words given, not the pictures found, so a single directory taken with -r may
        // have its missing output directory made without the trailing slash.
        if (!exists && a.output.back() != '/' && a.inputs.size() > 1)
            return usage_error(cmd, "'" + a.output +
                                        "' does not exist; several inputs need an output "
                                        "directory (end the name with '/' to have it made)");
        if (!make_directories(a.output)) {
            report(cmd, "cannot make the output directory '" + a.output +
                             "': " + std::strerror(errno));
            return 1;
        }
        std::string dir = a.output;
        if (dir.back() != '/') dir += '/';
        std::map<std::string, std::string> taken;  // output -> the input that has it
        // An output name made up here must not replace a picture of the batch: the original
        // would be lost, and another worker may not have read it yet.
        std::map<std::pair<dev_t, ino_t>, std::string> input_files;
        for (const Input& in : inputs) {
            struct stat st {};
            if (::stat(in.path.c_str(), &st) == 0)
                input_files.emplace(std::pair{st.st_dev, st.st_ino}, in.path);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            Task& t = tasks[i];
            t.input = inputs[i].path;
            t.error = inputs[i].error;
            // "in/a/x.png" found under "in" with output "out" becomes "out/a/x" plus the command's
            // suffix, so the tree below the input directory is repeated.
            t.output = dir + inputs[i].rel + stem_of(t.input) + cmd.suffix;
            // emplace keeps the first holder of a name. Inputs "x.png" and "x.gif" give the same
            // output, so the second is refused and its message names the first.
            auto [it, fresh] = taken.emplace(t.output, t.input);
            struct stat st {};
            // A task that already has an error keeps it; the checks below would only replace the
            // real cause.
            if (!t.error.empty()) {
            } else if (!fresh) {
                t.error = "its output '" + t.output + "' is also the output of '" +
                          it->second + "'; not written";
            } else if (::stat(t.output.c_str(), &st) == 0) {
                // Only a file that is itself one of the inputs blocks the task; any other existing
                // file is passed on to the job.
                if (auto in = input_files.find({st.st_dev, st.st_ino}); in != input_files.end())
                    t.error = "its output '" + t.output + "' is the input '" + in->second +
                              "'; not written";
            } else if (!inputs[i].rel.empty() && !make_directories(dir + inputs[i].rel)) {
                t.error = "cannot make the folder '" + dir + inputs[i].rel +
                          "': " + std::strerror(errno);
            }
        }
    }

    // Shown only for several files and when stderr is a terminal, so logs do not fill with escape
    // sequences.
    const bool progress = tasks.size() > 1 && ::isatty(2);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0}, failed{0};
    auto name_of = [](const std::string& path, const char* stdio) {
        return path == kStdio ? std::string(stdio) : path;
    };
    // Called by a worker once for each task it takes. Everything happens under g_err_mu, so lines
    // from different files do not mix and the counter on screen only goes up.
    auto finish = [&](const Task& t, const std::string& error,
                      const std::vector<std::string>& notices) {
        std::string notes;
        for (const auto& n : notices) notes += (notes.empty() ? "" : "; ") + n;
        const std::string in = name_of(t.input, "standard input");
        std::lock_guard lock(g_err_mu);
        clear_progress_locked();
        if (!error.empty()) {
            std::fprintf(stderr, "tavrine %s: %s: %s%s\n", cmd.name, in.c_str(), error.c_str(),
                         notes.empty() ? "" : (" (" + notes + ")").c_str());
            ++failed;
        } else {
            if (!notes.empty())
                std::fprintf(stderr, "tavrine %s: %s: warning: %s\n", cmd.name, in.c_str(),
                             notes.c_str());
            if (a.verbose)
                std::fprintf(stderr, "tavrine %s: %s -> %s\n", cmd.name, in.c_str(),
                             name_of(t.output, "standard output").c_str());
        }
        // Failed tasks count as done too, so the progress line ends at the full number.
        const std::size_t d = ++done;
        if (progress) {
            std::fprintf(stderr, "tavrine %s: %zu/%zu files", cmd.name, d, tasks.size());
            if (failed) std::fprintf(stderr, ", %zu failed", failed.load());
            // No newline was written, so the flag makes the next message, or the end of the batch,
            // deal with the open line.
            g_progress_shown = true;
        }
        std::fflush(stderr);
    };
    // One task: the job from its file (or standard input) to its file (or standard output).
    auto run_one = [&](const Task& t) -> std::string {
        // Declared ahead of the source made from it, so the bytes stay alive until the job is
        // over.
        Bytes in_bytes;
        if (t.input == kStdio) {
            std::string e;
            if (!read_stdin(in_bytes, e, a.limits.InputBytes)) return e;
        }
        const Source source = t.input == kStdio ? Source(in_bytes) : Source(t.input);
        if (t.output != kStdio) {
            job(source, &t.output);
            return {};
        }
        const Bytes jpeg = job(source, nullptr);
        // The flush brings a late write error, such as a full disk, to light while it can still be
        // reported as this task's failure.
        if (std::fwrite(jpeg.data(), 1, jpeg.size(), stdout) != jpeg.size() ||
            std::fflush(stdout) != 0)
            return std::string("cannot write standard output: ") + std::strerror(errno);
        return {};
    };
    auto worker = [&] {
        std::vector<std::string> notices;
        t_notices = &notices;
        // The atomic increment hands each index to one thread. A thread that draws an index past
        // the end stops, so no other signal is needed.
        for (std::size_t i; (i = next++) < tasks.size();) {
            const Task& t = tasks[i];
            notices.clear();
            std::string error = t.error;
            if (error.empty()) {
                // An exception that left a thread's function would end the whole process. Caught
                // here, it costs only its own file and the worker goes on with the next.
                try {
                    error = run_one(t);
                } catch (const Error& e) {
                    error = failure_text(e);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            finish(t, error, notices);
        }
        // The list is a local of this function, so the pointer must be cleared before it goes; on
        // the calling thread it would otherwise dangle.
        t_notices = nullptr;
    };

    // Installed before the first worker starts and removed after the last has joined. A notice
    // raised on a thread without a list is printed at once, with no file name.
    set_notice_handler([](const std::string& text) {
        if (t_notices) {
            t_notices->push_back(text);
        } else {
            std::lock_guard lock(g_err_mu);
            clear_progress_locked();
            std::fprintf(stderr, "tavrine: %s\n", text.c_str());
        }
    });
    // More threads than tasks would have nothing to do. With one job, one task or none, the worker
    // runs on the calling thread.
    const std::size_t n = std::min<std::size_t>(std::size_t(a.jobs), tasks.size());
    if (n <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        // Each thread gets a copy of the lambda, but its captures are references, so all share the
        // same tasks and counters. The joins below must finish before those locals go.
        for (std::size_t i = 0; i < n; ++i) pool.emplace_back(worker);
        for (auto& th : pool) th.join();
    }
    set_notice_handler({});
    {
        std::lock_guard lock(g_err_mu);
        // Ends an open progress line, keeping the final count on screen and the shell's prompt on
        // a line of its own.
        if (g_progress_shown) std::fputs("\n", stderr);
        g_progress_shown = false;
    }
    // Warnings from notices do not count; only tasks that ended with an error do.
    return failed ? 1 : 0;
}

}  // namespace tavrine::cli
