// The tavrine command: one subcommand per component method, many files at once.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.hpp"
#include "tavrine/services.hpp"
#include "tavrine/version.h"

namespace tavrine::cli {

static std::vector<Command>& registry() {
    static std::vector<Command> r;
    return r;
}

void register_command(const Command& c) { registry().push_back(c); }

const std::vector<Command>& commands() { return registry(); }

}  // namespace tavrine::cli

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tavrine SUBCOMMAND [ARGS...]\n"
                 "       tavrine SUBCOMMAND --help\n"
                 "       tavrine --version\n\n"
                 "Makes thumbnails, crops, rotated and watermarked copies of pictures as JPEG.\n\n"
                 "subcommands:\n");
    auto cmds = tavrine::cli::commands();
    std::sort(cmds.begin(), cmds.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const auto& c : cmds) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
}

// Ends the process as the signal would, without the temporary files of the writes under way.
extern "C" void remove_partial_files_and_die(int sig) {
    tavrine::RemovePartialFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Pictures' buffers below 64 MB stay with the allocator for the next file instead of going back
// to the system and coming again as fresh pages; in a batch of workers that also spares the
// address-space lock their page faults and unmaps would share.
void keep_buffers() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void install_signal_handlers() {
    // Past a file size limit, a write fails with EFBIG and the file's error names it; the
    // signal would kill the command with its temporary file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = remove_partial_files_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller had ignored (nohup, a background job) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();
    keep_buffers();
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string sub = argv[1];
    if (sub == "--help" || sub == "-h" || sub == "help") {
        usage(stdout);
        return 0;
    }
    if (sub == "--version") {
        std::printf("tavrine %s\n", TAVRINE_VERSION);
        return 0;
    }
    for (const auto& c : tavrine::cli::commands()) {
        if (sub == c.name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tavrine: unknown subcommand '%s' (try tavrine --help)\n", sub.c_str());
    return 2;
}
