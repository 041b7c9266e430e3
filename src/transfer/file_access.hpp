#pragma once

#include "common/file_facts.hpp"

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// One source of a batch that read_ahead reads: the name it is opened by and the room for its
// bytes; then what came of it.
struct ahead_read {
    const char *name;
    char *bytes; // room bytes, filled from the file's start
    std::size_t room;
    std::int64_t got; // bytes read; -1 when the file could not be opened or read, or was not read
    file_facts facts; // the file that was opened, described before it was read
    // A file that was opened but is not to be read ahead (not a regular file whose size tells its
    // bytes: a FIFO put in the source's place, say), kept open for its own turn; -1 when none.
    int kept_open;
};

// One part of a gathered write.
struct byte_run {
    const char *bytes;
    std::size_t length;
};

// The answers of a system that has no such call, which the table holds unless a system fills the
// entry: no folder to sync (its file's own sync keeps the folder entry, or nothing can), no end to
// claim and no in-kernel copy, no batched reads or gathered writes, no holes, no marks. Each copy
// then goes through the stream loop.
int no_folder_to_open(const char *file_name);
int no_folder_to_sync(int folder);
int nothing_to_let_go(int handle);
int no_claim(std::FILE *stream);
int nothing_to_release(std::FILE *stream);
std::int64_t no_kernel_copy(std::FILE *in, std::FILE *out, std::size_t length);
int no_read_ahead(ahead_read *reads, int count);
std::FILE *nothing_to_adopt(int kept_open);
std::int64_t no_gathered_write(std::FILE *stream, const byte_run *runs, int count);
int no_holes(std::FILE *stream, std::int64_t *start, std::int64_t *end);
int no_extension(std::FILE *stream, std::int64_t length);
int no_mark_kept(std::FILE *stream, char *text, std::size_t room);
int cannot_mark(std::FILE *stream, const char *text, std::size_t length);
int no_mark_to_remove(std::FILE *stream);
int cannot_cut(std::FILE *stream, std::int64_t length);
int no_entry_compared(const char *a, const char *b);
int no_mark_file(const char *dest, std::string *path, std::string *owner);
int nothing_to_hide(const char *name);
int not_a_mark_file(const char *name);
int cannot_watch(std::FILE *stream);
int no_watch_broken(int watch);
int no_report_to_drop();
std::chrono::steady_clock::time_point no_clock();
std::int64_t read_stream(std::FILE *stream, char *buffer, std::size_t size);
int one_core();
int no_threads(void (*work)(int), int number);
int nothing_to_note(std::FILE *stream, const file_facts *facts);
int nothing_to_end();

// The operations on files that the driver, the copy and the mark ask of the system, in two layers
// as a database's file layer has them. This table holds the operations, each filled by the
// system's file access (platform_*.cpp) by name, in plain code over that system's raw calls: a
// second table, one entry per call of the system (raw_calls_*.hpp), which the file access makes
// its calls through and nothing else. A test stands in for whole operations here (a file system in
// memory, a log of every operation, tests/fake_files.hpp), or fails one raw call under the real
// operation. An entry a system leaves out keeps the answer of a system without it. Unless said
// otherwise an entry answers as a C library call does: a null pointer, or -1 with errno set, on
// failure. What goes to the system past both tables: the streams that open and open_kept hand
// back are the C library's, and the file operations write, read, flush and ask the error flag of
// them directly (copy.cpp, mark.cpp, read_ahead.cpp), and make the destination's unbuffered
// (destination.cpp); memory from allocate is released with std::free; and the C library's own
// opening, closing and removal of a file by name and its allocation, which the systems' tables
// share (open_stream and the three after it).
struct file_access {
    // Opens a source; mode is "rb".
    std::FILE *(*open)(const char *name, const char *mode);
    // Reads up to size bytes of an open source: what is there, as soon as there is some (a pipe's
    // writer may send a line at a time). Answers the bytes read, 0 at the end, -1 on an error.
    // Where the system has no such read, the stream's own, which waits for size bytes or the end.
    std::int64_t (*read)(std::FILE *stream, char *buffer, std::size_t size) = read_stream;
    // Opens the destination for writing without emptying it, as a stream of mode "ab" (every
    // write at the file's end) when append is 1, else "wb" at its start. With create 0 the file
    // must exist (ENOENT otherwise); with create 1 it is created, and must not exist yet (EEXIST
    // otherwise), so that a file this run did not create is never taken for a new one.
    std::FILE *(*open_kept)(const char *name, std::int16_t append, std::int16_t create);
    // Empties a regular file opened by open_kept.
    int (*empty)(std::FILE *stream);
    // Takes an exclusive lock on the destination for as long as the process runs, waiting for
    // another holder to let go. A file system without locks answers 0.
    int (*lock)(std::FILE *stream);
    int (*close)(std::FILE *stream);
    int (*remove)(const char *name);
    // Room of *size bytes, released with std::free; a system short of memory may give less, and
    // says how much in *size.
    void *(*allocate)(std::size_t *size);
    // The kind, size, last change and identity of an open file, or of the file a name leads to.
    int (*facts)(std::FILE *stream, file_facts *facts);
    int (*name_facts)(const char *name, file_facts *facts);
    // Makes what was written to the stream's file durable on storage. A file that is not on
    // storage (a pipe, a device) answers -1 with EINVAL.
    int (*sync)(std::FILE *stream);
    // Opens the folder that a file of this name is created in, for sync_folder; answers a handle
    // that is 0 or more. Where the system keeps folder entries durable by itself, any handle.
    int (*open_folder_of)(const char *file_name) = no_folder_to_open;
    // Makes the entries of the folder durable, and lets the folder go.
    int (*sync_folder)(int folder) = no_folder_to_sync;
    // Lets the folder go unsynced, for a destination refused after its folder was opened.
    int (*close_folder)(int folder) = nothing_to_let_go;
    // Makes this process the only writer at the end of an appended file for one in-kernel step:
    // answers 0 once no other process can open the file until release_end and the position is at
    // its end, with the append flag lifted for the kernel; -1 when another process has the file
    // open or the system cannot promise it.
    int (*claim_end)(std::FILE *stream) = no_claim;
    // Puts the append flag back as it was and lets other processes in again; -1 when the flag
    // could not be put back.
    int (*release_end)(std::FILE *stream) = nothing_to_release;
    // Copies up to length bytes inside the kernel from in's position to out's position, advancing
    // both; answers the bytes copied, 0 at the end of the source. Where there is no such copy:
    // -1 with ENOSYS.
    std::int64_t (*copy_range)(std::FILE *in, std::FILE *out, std::size_t length) = no_kernel_copy;
    // For each named file of the batch: opens it for reading without waiting, describes it, reads
    // up to room bytes from its start if it is a regular file whose size tells its bytes, and
    // closes it; all of them in a few calls to the system. A file that cannot be opened or read
    // answers got -1; one opened but not read answers got -1 and is kept open, never closed unread.
    // -1 with errno, nothing opened, where the system offers no such batches or refuses them; a
    // count of 0 asks only that.
    int (*read_ahead)(ahead_read *batch, int count) = no_read_ahead;
    // A stream for a file that read_ahead kept open, to be read at its turn as if opened then;
    // release lets such a file go unread, for a run that ends before its turn.
    std::FILE *(*adopt)(int kept_open) = nothing_to_adopt;
    int (*release)(int kept_open) = nothing_to_let_go;
    // Lets go of what read_ahead set up for the calling thread, before the thread ends.
    int (*end_read_ahead)() = nothing_to_end;
    // How many of the processors this process may run on are idle at this moment, the calling
    // thread's own counted as idle: the threads that read ahead are no more than these less one.
    // Where the system does not tell, every processor it has.
    int (*idle_cores)() = one_core;
    // Starts thread number (0 to 3) of the read-ahead, which runs work(number); join_thread waits
    // for its end. Where the system has no threads: -1 with ENOSYS.
    int (*start_thread)(void (*work)(int), int number) = no_threads;
    int (*join_thread)(int number) = nothing_to_let_go;
    // Writes the runs one after the other in one call, as one write (appended at the file's end
    // on a stream opened for appending); answers the bytes written, which may stop short.
    std::int64_t (*write_runs)(std::FILE *stream, const byte_run *runs,
                               int count) = no_gathered_write;
    // Moves in's position to the first byte of data at or after it, past any hole, and gives that
    // position and the end of the data there (the next hole, or the file's end). Where only a
    // hole follows, both are the file's end. -1 where the system cannot tell holes from data.
    int (*next_data)(std::FILE *in, std::int64_t *start, std::int64_t *end) = no_holes;
    // Moves out's position length bytes on and makes the file at least that long, the new bytes
    // reading as zeros without being written: a hole where the file system keeps one.
    int (*extend)(std::FILE *out, std::int64_t length) = no_extension;
    // Under -d, a watch on a source from its opening to its removal: watch answers a handle, 0 or
    // more, once the system will tell of any other program that opens the file to write to it;
    // -1 where it cannot (only the file's facts then tell). watch_intact answers 1 while no
    // such program has come, 0 once one has; end_watch lets the watch go.
    int (*watch)(std::FILE *stream) = cannot_watch;
    int (*watch_intact)(int watch) = no_watch_broken;
    int (*end_watch)(int watch) = nothing_to_let_go;
    // The mark of a join under way under -d (common/join_mark.hpp), a line of text kept with the
    // destination's file under every name it has. read_mark answers the text's length, 0 when
    // the file carries no mark, -1 with ENOTSUP where the file system keeps none or another errno
    // when it cannot tell. write_mark puts it on in place of any earlier one and makes it
    // durable together with the whole file (not only its data); -1 with ENOTSUP where the file
    // system keeps no marks. remove_mark takes it off; 0 when there was none.
    int (*read_mark)(std::FILE *stream, char *text, std::size_t room) = no_mark_kept;
    int (*write_mark)(std::FILE *stream, const char *text, std::size_t length) = cannot_mark;
    int (*remove_mark)(std::FILE *stream) = no_mark_to_remove;
    // Where the file system keeps no such marks, the mark is a small file beside the destination:
    // mark_file_of names it, by the file system's own rules, and the destination's full name
    // (its owner, which the file holds too); -1 where no such file can be named. is_mark_file
    // answers 1 for a name that such a file has, which is never a destination. hide gives the
    // file the system's hidden attribute, so that wildcard masks pass it by; where names that
    // start with a dot are the hidden ones, there is nothing to do.
    int (*mark_file_of)(const char *dest, std::string *path, std::string *owner) = no_mark_file;
    int (*is_mark_file)(const char *name) = not_a_mark_file;
    int (*hide)(const char *name) = nothing_to_hide;
    // Cuts a regular file opened by open_kept to length bytes, the torn end of a join.
    int (*cut)(std::FILE *stream, std::int64_t length) = cannot_cut;
    // 1 when both names lead to one entry of one folder, letter case aside: the same folder, the
    // same last part but for ASCII case, and no other entry of that folder spelled so. Some file
    // systems that fold case give a file another number for each spelling (exFAT through FUSE),
    // so that its number cannot tell. 0 otherwise, and where the system cannot tell.
    int (*same_entry)(const char *a, const char *b) = no_entry_compared;
    // Tells the system which file the destination is, once it is open and described, so that it
    // can compare other files with it where it cannot tell files apart by their identity alone
    // (DOS); a null stream when it is closed again.
    int (*destination_is)(std::FILE *stream, const file_facts *facts) = nothing_to_note;
    // Sends standard output to the null device from now on, so that what waits in its buffer and
    // everything printed later goes nowhere: for a run whose standard output is its destination.
    int (*drop_report)() = no_report_to_drop;
    // The time, for sizing the in-kernel steps by how long they take. Where there are no such
    // steps, a time that stands still.
    std::chrono::steady_clock::time_point (*now)() = no_clock;
};

extern file_access files;

// The system's own calls; the table starts out with them.
file_access system_file_access();

// The C library's calls, for the systems' tables to share. Windows opens and removes by name
// through its wide calls instead: the C library's take names in the ANSI code page.
std::FILE *open_stream(const char *name, const char *mode);
int close_stream(std::FILE *stream);
int remove_file(const char *name);
void *allocate_memory(std::size_t *size);
