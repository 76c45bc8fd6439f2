// Where the library's own font rules are: beside the binary that holds this code, so that an
// installed, moved or pip-installed copy finds its own and none of the build machine's.
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "text_font.hpp"

#ifndef TAVRINE_FONT_RELDIR
#define TAVRINE_FONT_RELDIR "../share/tavrine/fonts"
#endif

namespace tavrine::gdi {
namespace {

// The directory of the loaded object (shared library, extension module or program) that
// contains address; "" when it cannot be told.
std::string directory_of(const void* address) {
    struct Search {
        std::uintptr_t address;
        std::string path;
    } search{reinterpret_cast<std::uintptr_t>(address), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && s->address >= start &&
                    s->address < start + ph.p_memsz) {
                    // The main program has no name here.
                    s->path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name
                                                                   : "/proc/self/exe";
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (search.path.empty()) return {};
    char resolved[PATH_MAX];
    if (!realpath(search.path.c_str(), resolved)) return {};
    std::string dir(resolved);
    const std::size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

bool has_rules(const std::string& dir) {
    struct stat st {};
    return ::stat((dir + "/fonts.conf").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The installed layout (libdir -> datadir/tavrine/fonts) first, then fonts/ beside the binary
// (the Python package, the build tree).
std::string find_own_font_dir() {
    const std::string here = directory_of(reinterpret_cast<const void*>(&find_own_font_dir));
    if (here.empty()) return {};
    for (const std::string& dir : {here + "/" TAVRINE_FONT_RELDIR, here + "/fonts"})
        if (has_rules(dir)) return dir;
    return {};
}

// Found when the binary is loaded, before a host can change the working directory under a
// relative path that it was loaded by.
const std::string own_font_dir = find_own_font_dir();

}  // namespace

std::string font_rules_dir() {
    const char* env = std::getenv("TAVRINE_FONT_DIR");
    if (env && *env) return env;
    return own_font_dir;
}

}  // namespace tavrine::gdi
