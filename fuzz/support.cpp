// The start of every harness.
#include <cstdlib>
#include <string>

#include "support.hpp"
#include "tavrine/services.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The committed test face, whatever fonts the host has; a setting of the caller wins.
    setenv("TAVRINE_FONT_DIR", TAVRINE_FUZZ_FONT_DIR, 0);
    // The file helpers' notices would otherwise go to the terminal on every failed load.
    tavrine::set_notice_handler([](const std::string&) {});
    fuzz::folder();
    return 0;
}
