// Process-wide notice and yield handlers.
#include <cstdio>
#include <mutex>

#include "platform/quiet.hpp"
#include "tavrine/services.hpp"

namespace tavrine {
namespace {

std::mutex g_mu;
NoticeHandler g_notice;
YieldHandler g_yield;
// Innermost live scope of this thread; while null, notices and yields go to the handlers.
thread_local QuietScope* t_quiet = nullptr;

}  // namespace

QuietScope::QuietScope() : outer_(t_quiet) { t_quiet = this; }
// Scopes stack through outer_, so they must end in reverse order, on the thread that made them.
QuietScope::~QuietScope() { t_quiet = outer_; }

void set_notice_handler(NoticeHandler handler) {
    std::lock_guard lock(g_mu);
    g_notice = std::move(handler);
}

void set_yield_handler(YieldHandler handler) {
    std::lock_guard lock(g_mu);
    g_yield = std::move(handler);
}

void Notice(const std::string& text) {
    if (t_quiet) {
        t_quiet->notices_.push_back(text);
        return;
    }
    NoticeHandler h;
    {
        // The handler is copied under the lock but called after its release, so it may itself call
        // Notice or set_notice_handler without deadlocking on g_mu.
        std::lock_guard lock(g_mu);
        h = g_notice;
    }
    if (h) {
        h(text);
    } else {
        std::fprintf(stderr, "tavrine: %s\n", text.c_str());
    }
}

void Yield() {
    if (t_quiet) return;
    YieldHandler h;
    {
        std::lock_guard lock(g_mu);
        h = g_yield;
    }
    if (h) h();
}

}  // namespace tavrine
