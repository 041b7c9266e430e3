#pragma once

// The threads that read small sources ahead: up to four, each taking the batches the main thread
// queues, one at a time and in the order queued, while the main thread writes the batches before
// them. A batch lives in one of ahead_slots slots, numbered from 0, which the caller owns between
// a batch's fill and its next queueing. With no thread running, the main thread fills each batch
// itself when it waits for it.
constexpr int ahead_slots = 8;
constexpr int most_workers = 4;

// Starts wanted threads (at most most_workers) that run fill on the queued slots, unless threads
// run already; answers how many run. A thread the system refuses is simply not there.
int start_workers(int wanted, void (*fill)(int slot));

// Gives the slot, set up for its fill, to the threads.
void queue_slot(int slot);

// Waits until the slot is filled. A slot that no thread has taken yet is filled here and now,
// by fill.
void wait_slot(int slot, void (*fill)(int slot));

// Takes back every slot queued and not yet taken, and waits for the fills under way: afterwards no
// thread touches any slot, and a slot was either filled or never started.
void drop_queued();

// Drops what is queued, then ends every thread and waits for it.
void stop_workers();
