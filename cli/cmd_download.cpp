// tavrine download: FileDownload of one URL.
#include <cstdio>

#include "batch.hpp"
#include "command.hpp"
#include "tavrine/resize.hpp"

namespace tavrine::cli {
namespace {

// Fetches one URL into a file through a Resize object, without the batch runner. run takes the
// options from parse_args, checks them, sets the three download settings on the object and then
// calls FileDownload, whose Error becomes a line on stderr. The exit status is 2 for bad usage, 1
// for a failed download and 0 after success.
const CommandDef kDef{
    "download", "URL [-o OUTPUT] [--allow-private-hosts] [--max-bytes N] [--timeout S]",
    "Fetches an http or https URL from its server (never a cache) into the file test.jpg in\n"
    "the current directory, or into OUTPUT with -o. A failed download leaves no file.\n"
    "Addresses on this machine or a private network (loopback, private, link-local) are\n"
    "refused unless --allow-private-hosts is given; at most 5 redirects are followed.",
    ".jpg", false, false, false};

int run(const std::vector<std::string>& args) {
    // 67108864 is 64 x 1024 x 1024, the 64 MiB named in the help.
    std::string allow_private, max_bytes = "67108864", timeout = "60";
    const std::vector<Flag> flags{
        {"--allow-private-hosts", nullptr, nullptr,
         "let the download reach loopback and private-network addresses", &allow_private},
        {"--max-bytes", nullptr, "N", "largest body accepted (default 64 MiB; 0: no cap)",
         &max_bytes},
        {"--timeout", nullptr, "S", "seconds the whole download may take (default 60; 0: none)",
         &timeout},
    };
    BatchArgs a;
    if (int rc = parse_args(kDef, args, flags, a); rc >= 0) return rc;
    if (a.inputs.size() != 1) {
        report(kDef, "give exactly one URL (try tavrine download --help)");
        return 2;
    }
    if (a.output == "-") {  // FileDownload writes a file; one named '-' is not what was meant
        report(kDef, "downloads go to a file; '-o -' (standard output) is not offered");
        return 2;
    }
    // The byte cap is 64 bits wide, so it can go above 2147483647; the variable's type also picks
    // the parse_number overload.
    std::int64_t bytes = 0;
    std::int32_t seconds = 0;
    if (!parse_number(kDef, "--max-bytes", max_bytes, bytes) ||
        !parse_number(kDef, "--timeout", timeout, seconds))
        return 2;
    // Zero passes, because 0 is the documented way to lift the cap or the time limit.
    if (bytes < 0 || seconds < 0) {
        report(kDef, "--max-bytes and --timeout want 0 or more (try tavrine download --help)");
        return 2;
    }
    Variant url = a.inputs[0];
    Resize r;
    // The switch text is "1" when given and empty otherwise, so private hosts stay refused by
    // default.
    r.AllowPrivateHosts(allow_private.empty() ? kFalse : kTrue);
    r.DownloadMaxBytes(bytes);
    r.DownloadTimeout(seconds);
    const std::string target = a.output.empty() ? "test.jpg" : a.output;
    try {
        r.FileDownload(url, target);
    } catch (const Error& e) {
        report(kDef, a.inputs[0] + ": " + std::to_string(e.number) + ":" + e.description);
        return 1;
    }
    // Reached only when FileDownload raised no Error, so a script can take the printed name as the
    // file written.
    std::printf("%s\n", target.c_str());
    return 0;
}

const Registrar kRegistrar({"download", "fetch an http or https URL into a file", run});

}  // namespace
}  // namespace tavrine::cli
