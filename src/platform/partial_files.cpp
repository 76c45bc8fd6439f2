#include "platform/partial_files.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "tavrine/services.hpp"

namespace tavrine {
namespace {

// A fixed table: a signal handler may neither allocate nor lock. Each worker of a batch holds
// a couple of names at a time.
constexpr int kSlots = 256;
constexpr std::size_t kPathBytes = 4096;

enum State : int { Free, Filling, Held, Removing };

struct Slot {
    std::atomic<int> state{Free};
    char path[kPathBytes] = {};  // with it the table is constant: no page touched at load
};

Slot g_slots[kSlots];
std::atomic<int> g_creating{0};
std::atomic<bool> g_ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

void PartialFile::hold(const std::string& path) {
    release();
    if (path.empty() || path.size() >= kPathBytes) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!g_slots[i].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(Held);
        slot_ = i;
        return;
    }
}

void PartialFile::release() {
    if (slot_ < 0) return;
    int expected = Held;
    // A slot that the handler is removing stays its: the process is ending.
    g_slots[slot_].state.compare_exchange_strong(expected, Free);
    slot_ = -1;
}

FileCreation::FileCreation() {
    g_creating.fetch_add(1);
    ok_ = !g_ending.load();
    if (!ok_) g_creating.fetch_sub(1);
}

FileCreation::~FileCreation() {
    if (ok_) g_creating.fetch_sub(1);
}

void RemovePartialFiles() noexcept {
    g_ending.store(true);
    // A creation under way on another thread takes one system call; one interrupted on this
    // thread never ends, hence the bound.
    for (int i = 0; i < 200 && g_creating.load() > 0; ++i) {
        const timespec pause{0, 500000};
        ::nanosleep(&pause, nullptr);
    }
    for (Slot& s : g_slots) {
        int expected = Held;
        if (s.state.compare_exchange_strong(expected, Removing)) ::unlink(s.path);
    }
}

}  // namespace tavrine
