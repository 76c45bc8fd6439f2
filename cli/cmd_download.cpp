// tavrine download: FileDownload of one URL.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch.hpp"
#include "command.hpp"

namespace tavrine::cli {
namespace {

const CommandDef kDef{
    "download", "URL [-o OUTPUT]",
    "Fetches an http or https URL from its server (never a cache) into the file test.jpg in\n"
    "the current directory, or into OUTPUT with -o. A failed download leaves no file.",
    ".jpg", false, false};

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

int run(const std::vector<std::string>& args) {
    BatchArgs a;
    if (int rc = parse_args(kDef, args, {}, a); rc >= 0) return rc;
    if (a.inputs.size() != 1) {
        report(kDef, "give exactly one URL (try tavrine download --help)");
        return 2;
    }
    Variant url = a.inputs[0];
    Resize r;
    try {
        if (a.output.empty()) {
            r.FileDownload(url);
            std::printf("test.jpg\n");
            return 0;
        }
        // The component writes test.jpg in the working directory: do that in a private
        // folder beside the output, then move the file into place.
        std::string tmpl = folder_of(a.output) + "/.tavrine-download-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            report(kDef, "cannot write beside '" + a.output + "': " + std::strerror(errno));
            return 1;
        }
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd) || ::chdir(tmpl.c_str()) != 0) {
            report(kDef, std::string("cannot change directory: ") + std::strerror(errno));
            ::rmdir(tmpl.c_str());
            return 1;
        }
        std::string error;
        try {
            r.FileDownload(url);
        } catch (const Error& e) {
            error = std::to_string(e.number) + ":" + e.description;
        }
        const std::string fetched = tmpl + "/test.jpg";
        if (::chdir(cwd) != 0) error = std::string("cannot change back: ") + std::strerror(errno);
        if (error.empty() && ::rename(fetched.c_str(), a.output.c_str()) != 0)
            error = "cannot write '" + a.output + "': " + std::strerror(errno);
        ::unlink(fetched.c_str());
        ::rmdir(tmpl.c_str());
        if (!error.empty()) {
            report(kDef, a.inputs[0] + ": " + error);
            return 1;
        }
        std::printf("%s\n", a.output.c_str());
        return 0;
    } catch (const Error& e) {
        report(kDef, a.inputs[0] + ": " + std::to_string(e.number) + ":" + e.description);
        return 1;
    }
}

const Registrar kRegistrar({"download", "fetch an http or https URL into a file", run});

}  // namespace
}  // namespace tavrine::cli
