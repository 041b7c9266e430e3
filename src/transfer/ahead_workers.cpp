#include "transfer/ahead_workers.hpp"

#include "transfer/file_access.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

enum class slot_stage { idle, queued, filling, filled };

struct workers {
    std::mutex lock;
    std::condition_variable queued;  // a slot was queued, or the threads are to end
    std::condition_variable settled; // a fill ended
    slot_stage stages[ahead_slots] = {};
    int waiting[ahead_slots] = {}; // the slots queued and not yet taken, oldest first
    int waiting_count = 0;
    bool ending = false;
    int running = 0;
    void (*fill)(int slot) = nullptr;
};

// Made once and never destroyed: a thread may still wait on it while the process exits.
workers &shared = *new workers;

// Takes a queued slot for filling; the caller has the lock.
int take(int slot) {
    int *end = std::remove(shared.waiting, shared.waiting + shared.waiting_count, slot);
    shared.waiting_count = static_cast<int>(end - shared.waiting);
    shared.stages[slot] = slot_stage::filling;
    return slot;
}

// Fills the slot with the lock let go, so that the other threads and the writer go on meanwhile.
void fill_unlocked(std::unique_lock<std::mutex> &locked, int slot, void (*fill)(int slot)) {
    locked.unlock();
    fill(slot);
    locked.lock();
    shared.stages[slot] = slot_stage::filled;
    shared.settled.notify_all();
}

void work(int) {
    {
        std::unique_lock<std::mutex> locked(shared.lock);
        for (;;) {
            shared.queued.wait(locked, [] { return shared.ending || shared.waiting_count > 0; });
            if (shared.ending) {
                break;
            }
            fill_unlocked(locked, take(shared.waiting[0]), shared.fill);
        }
    }
    files.end_read_ahead();
}

} // namespace

int start_workers(int wanted, void (*fill)(int slot)) {
    std::unique_lock<std::mutex> locked(shared.lock);
    shared.fill = fill;
    if (shared.running > 0) {
        return shared.running;
    }
    shared.ending = false;
    locked.unlock();
    int started = 0;
    for (; started < std::min(wanted, most_workers); ++started) {
        if (files.start_thread(work, started) != 0) {
            break;
        }
    }
    locked.lock();
    shared.running = started;
    return started;
}

void queue_slot(int slot) {
    {
        std::lock_guard<std::mutex> locked(shared.lock);
        shared.stages[slot] = slot_stage::queued;
        shared.waiting[shared.waiting_count++] = slot;
    }
    shared.queued.notify_one();
}

void wait_slot(int slot, void (*fill)(int slot)) {
    std::unique_lock<std::mutex> locked(shared.lock);
    if (shared.stages[slot] == slot_stage::queued) {
        // No thread has come to it yet: the writer would only wait.
        fill_unlocked(locked, take(slot), fill);
        return;
    }
    shared.settled.wait(locked, [slot] { return shared.stages[slot] == slot_stage::filled; });
}

void drop_queued() {
    std::unique_lock<std::mutex> locked(shared.lock);
    for (int i = 0; i < shared.waiting_count; ++i) {
        shared.stages[shared.waiting[i]] = slot_stage::idle;
    }
    shared.waiting_count = 0;
    shared.settled.wait(locked, [] {
        return std::none_of(std::begin(shared.stages), std::end(shared.stages),
                            [](slot_stage s) { return s == slot_stage::filling; });
    });
}

void stop_workers() {
    drop_queued();
    int running = 0;
    {
        std::lock_guard<std::mutex> locked(shared.lock);
        shared.ending = true;
        running = shared.running;
        shared.running = 0;
    }
    shared.queued.notify_all();
    for (int number = 0; number < running; ++number) {
        files.join_thread(number);
    }
}
