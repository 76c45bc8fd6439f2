#include "platform/runtime_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using tavrine::platform::RuntimeLibrary;

TEST(RuntimeLibrary, FindsFunctionsOfAnOpenLibrary) {
    RuntimeLibrary lib("libc.so.6");
    int (*absolute)(int) = nullptr;
    lib.Bind(absolute, "abs");
    ASSERT_EQ(lib.Cause(), "");
    ASSERT_NE(absolute, nullptr);
    EXPECT_EQ(absolute(-7), 7);
}

// What a process without the library, or with another version of it, is told instead of
// crashing: the first fault, named.
TEST(RuntimeLibrary, SaysWhyALibraryOrAFunctionIsMissing) {
    {
        RuntimeLibrary lib("libtavrine-absent.so.9");
        int (*f)(int) = &std::abs;
        lib.Bind(f, "abs");
        EXPECT_EQ(f, nullptr);
        EXPECT_NE(lib.Cause().find("libtavrine-absent.so.9"), std::string::npos) << lib.Cause();
    }
    {
        RuntimeLibrary lib("libc.so.6");
        int (*f)(int) = nullptr;
        void (*g)() = nullptr;
        lib.Bind(g, "tavrine_no_such_function");
        lib.Bind(f, "abs");
        EXPECT_EQ(g, nullptr);
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(lib.Cause(), "libc.so.6 has no function tavrine_no_such_function");
    }
}
