// Process-wide notice and yield handlers.
#include <cstdio>
#include <mutex>

#include "tavrine/services.hpp"

namespace tavrine {
namespace {

std::mutex g_mu;
NoticeHandler g_notice;
YieldHandler g_yield;

}  // namespace

void set_notice_handler(NoticeHandler handler) {
    std::lock_guard lock(g_mu);
    g_notice = std::move(handler);
}

void set_yield_handler(YieldHandler handler) {
    std::lock_guard lock(g_mu);
    g_yield = std::move(handler);
}

void Notice(const std::string& text) {
    NoticeHandler h;
    {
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
    YieldHandler h;
    {
        std::lock_guard lock(g_mu);
        h = g_yield;
    }
    if (h) h();
}

}  // namespace tavrine
