// tavrine info: format, size and depth of each picture, one line a file.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.hpp"
#include "tavrine/picture.hpp"

namespace tavrine::cli {
namespace {

void help() {
    std::printf(
        "usage: tavrine info FILE...\n\n"
        "Decodes each picture (JPEG, PNG, GIF, BMP or WebP) and prints one line for it:\n"
        "  FILE: FORMAT WIDTHxHEIGHT, N bits per pixel[, with alpha]\n"
        "A file that cannot be read or decoded gets an error line on standard error; the exit\n"
        "status is 1 when any file failed.\n\n"
        "options:\n"
        "  -h, --help   show this help\n"
        "  --           the words after it are files even when they begin with '-'\n");
}

// The line for one file, or false after its error line.
bool describe(const std::string& path) {
    Bytes bytes;
    int error = 0;
    if (!ReadPictureFile(path, bytes, &error)) {
        std::fprintf(stderr, "tavrine info: %s: cannot read (%s)\n", path.c_str(),
                     std::strerror(error));
        return false;
    }
    std::shared_ptr<Picture> picture = DecodePicture(bytes.data(), bytes.size());
    if (!picture || picture->Width() == 0) {
        std::fprintf(stderr, "tavrine info: %s: not a picture that can be decoded\n",
                     path.c_str());
        return false;
    }
    std::string format = picture->Format();
    for (char& c : format) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::printf("%s: %s %dx%d, %d bits per pixel%s\n", path.c_str(), format.c_str(),
                picture->Width(), picture->Height(), picture->BitCount(),
                picture->HasAlpha() ? ", with alpha" : "");
    return true;
}

int run(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& a : args) {
        if (options && (a == "-h" || a == "--help")) {
            help();
            return 0;
        }
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "tavrine info: unknown option '%s' (try tavrine info --help)\n",
                         a.c_str());
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "tavrine info: no files given (try tavrine info --help)\n");
        return 2;
    }
    int status = 0;
    for (const std::string& f : files) {
        if (!describe(f)) status = 1;
        std::fflush(stdout);
    }
    return status;
}

const Registrar kRegistrar({"info", "print the format, size and depth of pictures", run});

}  // namespace
}  // namespace tavrine::cli
