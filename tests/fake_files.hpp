#pragma once

#include "fault_streams.hpp"
#include "transfer/file_access.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A stand-in for the whole file-access table: every call the file operations make to the system
// is logged, fails when the plan says so, and otherwise goes to the system's own call, or, once a
// test asks for it with use_memory_disk, to a file system in memory. Names given a fault plan open
// as streams in memory instead of files. The fixture resets it all.

// The entries of the table, one per kind of call.
enum class call {
    open,
    read,
    open_kept,
    empty,
    lock,
    close,
    remove,
    allocate,
    facts,
    name_facts,
    sync,
    open_folder_of,
    sync_folder,
    close_folder,
    claim_end,
    release_end,
    copy_range,
    read_ahead,
    adopt,
    release,
    end_read_ahead,
    idle_cores,
    start_thread,
    join_thread,
    write_runs,
    next_data,
    extend,
    watch,
    watch_intact,
    end_watch,
    read_mark,
    write_mark,
    remove_mark,
    cut,
    hide,
    drop_report,
};

const char *call_name(call what);

// One call as the stand-in saw it.
struct fake_event {
    call what;
    std::string name;      // the name it took, or the name of the stream it was given
    std::string dest_then; // the bytes of the watched destination on storage at that moment
    int answer;            // 0 success, -1 failure (for open and allocate: whether it worked)
    int error;             // errno of a failure
    std::int64_t amount;   // bytes asked of an in-kernel step, a gathered write or an extension
    int turn;              // the driver's argument position when the call was made; -1 off it
    bool off_main;         // made by a thread that reads ahead, not by the driver's
};

// The nth call of a kind (counted from 1) fails with errno error; nth 0 fails every one, and
// onward every one from the nth on, as a disk that has filled.
struct planned_failure {
    call what;
    int nth;
    int error;
    bool onward = false;
    bool off_main = false; // counts only the calls made by the threads that read ahead
    std::string name{};    // counts only the calls on this name, when given
};

struct fake_files {
    std::vector<fake_event> log;
    std::vector<planned_failure> plan;
    std::map<call, int> calls;                            // how many calls of each kind so far
    std::map<call, int> calls_off_main;                   // of those, how many the threads made
    std::map<std::pair<call, std::string>, int> calls_on; // and how many on each name
    std::map<std::string, fault_plan *> memory;           // names that open as streams in memory
    std::string watched; // the destination whose bytes each event records
    // Runs first at every call, before the plan is asked: what another process does at that
    // moment.
    std::function<void(call what, const std::string &name)> before;
    std::size_t copy_limit = 0;  // the most one in-kernel step copies; 0 for the caller's length
    std::size_t write_limit = 0; // the most one gathered write takes; 0 for all it is given
    // What happens as a copy goes on, when state.progress is fake_progress: another program at
    // work on the files between two chunks.
    std::function<void(std::int64_t copied)> progress;
    // The names of the sources of each batch read ahead, one list per call.
    std::vector<std::vector<std::string>> batches;
    // A source whose next read in a batch comes back a byte short, as when the file was cut
    // between its description and its read.
    std::string cut_short;
    std::map<std::FILE *, std::string> names; // the name each open stream was opened under
    std::map<int, std::string> folders;       // the file each open folder was opened for
    // How far the stand-in's clock is ahead of the system's: a test moves it on to make a step
    // seem slow.
    std::chrono::steady_clock::duration clock_ahead{};
    std::set<std::string> regular_in_memory; // names in memory described as regular files
    // The join's mark each file in memory carries, by name; empty for none.
    std::map<std::string, std::string> marks;
    // The idle processors the tool is told of: one unless a test says more, so that batches are
    // read on the driver's thread and hooks run there; 0 for the system's answer.
    int cores = 1;
    // The file system in memory (use_memory_disk): regular files by name, the file behind each
    // open stream, and how many files were made, which numbers the next one.
    bool memory_disk = false;
    std::map<std::string, std::shared_ptr<memory_file>> disk;
    std::map<std::FILE *, std::shared_ptr<memory_file>> disk_streams;
    std::uint64_t files_made = 0;
};

extern fake_files fake;

// Puts the stand-in in the table and forgets every call, plan and hook; the files of the file
// system in memory stay.
void install_fake_files();

// From now on every name that no fault plan takes is a regular file in memory, and nothing goes
// to the disk: no folder is needed, and none is synced. There is no in-kernel copy, no batch read
// ahead and no watch on a source there; only its facts tell a change.
void use_memory_disk();

// The files of the file system in memory: put makes one, or gives one its new bytes as a rewrite
// does (a new time of change, the same identity); bytes answers what a file holds now, "" for a
// missing one.
void put_memory_file(const std::string &name, const std::string &bytes);
std::string memory_file_bytes(const std::string &name);
bool memory_file_exists(const std::string &name);
void remove_memory_file(const std::string &name);

// Closes a stream as the end of the process does, past the stand-in's log.
void close_unlogged(std::FILE *stream);

// A progress hook for state.progress that runs fake.progress.
void fake_progress(std::int64_t copied, std::int64_t size);

// The calls of one kind in the log, in order.
std::vector<fake_event> calls_of(call what);

// The batches read ahead so far, as a hook on another thread may ask while threads still read.
std::vector<std::vector<std::string>> batches_so_far();
