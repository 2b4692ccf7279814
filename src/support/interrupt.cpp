#include "support/interrupt.hpp"

#include <climits>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vistra {
namespace {

// A run keeps at most a handful of outputs open at once; the table leaves room to spare.
constexpr int slots = 32;

// A slot moves free -> filling -> ready when a name is entered and ready -> free when it is
// taken out. The handler claims a ready slot (ready -> removing) before it reads the name, so
// neither a half-copied name nor a slot being reused by another thread is ever unlinked.
enum : int { free_slot = 0, filling = 1, ready = 2, removing = 3 };

struct temp_slot {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

temp_slot table[slots];

const int handled[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int sig) {
    remove_temp_files();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs: raise it again and unblock it, so that the
    // default action ends the process here.
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);   // not reached: the default action of all three ends the process
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a second signal waits until the first has cleaned up and ended
    // the process.
    for (int sig : handled) sigaddset(&sa.sa_mask, sig);
    for (int sig : handled) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

int register_temp_file(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < slots; ++i) {
        int expected = free_slot;
        if (!table[i].state.compare_exchange_strong(expected, filling)) continue;
        std::memcpy(table[i].path, path.c_str(), path.size() + 1);
        table[i].state.store(ready);
        return i;
    }
    return -1;
}

void unregister_temp_file(int slot) noexcept {
    if (slot < 0 || slot >= slots) return;
    int expected = ready;
    // Fails only when the handler has claimed the slot; the process is ending then anyway.
    table[slot].state.compare_exchange_strong(expected, free_slot);
}

void remove_temp_files() noexcept {
    for (auto& s : table) {
        int expected = ready;
        if (s.state.compare_exchange_strong(expected, removing)) ::unlink(s.path);
    }
}

}  // namespace vistra
