// Keeps the host's notice and yield handlers out of a piece of work on one thread: the one-call
// jobs run on any thread of a server, where a notice line or a callback into the host is noise.
#pragma once

#include <string>
#include <vector>

namespace tavrine {

// While one lives, Notice on this thread records its text here and Yield does nothing.
class QuietScope {
public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

    const std::vector<std::string>& notices() const { return notices_; }

private:
    friend void Notice(const std::string& text);
    std::vector<std::string> notices_;
    QuietScope* outer_;
};

}  // namespace tavrine
