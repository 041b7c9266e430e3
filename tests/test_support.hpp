#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The test support is shared by every system; what differs (starting the tool, the identity of a
// file, the names of devices) is in test_support_posix.cpp and test_support_windows.cpp, and the
// tests that need what only one system has are in its own *_posix_test.cpp or *_windows_test.cpp,
// which tests/CMakeLists.txt picks.

// What this build of the tool does beyond POSIX, as its file access says: a test of a call that the
// build does without (cmake/system_calls.cmake did not find it) skips itself.
bool build_has_kernel_copy();
bool build_has_leases();
bool build_has_holes();
// The join's mark kept with the file itself (an extended attribute, a stream).
bool build_has_marks_with_the_file();

// The device that takes every byte and reads as empty.
extern const char *const null_device;

// Paths in the tests are UTF-8 text on every system; these convert them for std::filesystem, which
// on Windows would otherwise read a std::string through the ANSI code page.
std::filesystem::path native_path(const std::string &utf8);
std::string utf8_path(const std::filesystem::path &path);

// A new empty folder under the system's temporary folder; removed with remove_tree.
std::string make_temp_folder();
void remove_tree(const std::string &path);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// The names in a folder, sorted.
std::vector<std::string> listing(const std::string &folder);

// What the file system under a folder does, asked of it at run time for the tests whose checks
// depend on it: whether two names that differ in case name two files; whether it keeps the mark
// of held bytes (wine's drives do not); and whether a symbolic link can be made there (a Windows
// user needs a privilege for it), which make_symbolic_link makes when it can.
bool folder_tells_case_apart(const std::string &folder);
bool folder_keeps_marks(const std::string &folder);
bool make_symbolic_link(const std::string &target, const std::string &link);

// The names that lead to the file "out" of a folder: its own, through "." and "..", a hard link
// and a symbolic link, each relative to the folder. name_out_again writes out with these bytes
// and makes the name (its folder, or its link) anew; false when it cannot be made there.
struct name_of_out {
    std::string name;
    enum class made { as_is, hard_link, symbolic_link } how;
};
extern const std::vector<name_of_out> names_of_out;
bool name_out_again(const std::string &folder, const name_of_out &again, const std::string &bytes);

// True when the open descriptor and the path name one file: the same device and inode, or on
// Windows, where st_ino is always 0, the same volume serial number and file index.
bool same_file_as(int fd, const std::string &path);

// n bytes in which 10, 13 and 26 (line feed, carriage return, end-of-file mark) recur, with a
// seed so that neighbouring sources differ.
std::string sample_bytes(std::size_t n, unsigned seed = 0);

// Where the tool's standard output goes.
enum class tool_output {
    captured,  // into tool_result::out
    discarded, // to the null device
    closed,    // nowhere: the tool starts without a standard output
    to_file,   // to out_file, emptied first, as the shell's '>' opens it
    appended,  // to the end of out_file, as the shell's '>>' opens it
    in_place,  // over out_file from its first byte, not emptied, as the shell's '1<>' opens it
};

// How the tool is started. Its standard input is the null device and its standard error is
// captured, whatever the choices here.
struct tool_setup {
    tool_output out = tool_output::captured;
    std::string out_file{}; // for to_file, appended and in_place
    // A run of the tool takes milliseconds; one still going after this has hung. It is then
    // killed and the test fails, so that a broken build fails instead of hanging.
    std::chrono::milliseconds limit = std::chrono::seconds(10);
};

// The status of a run that did not end within its limit.
constexpr int tool_timed_out = -2;

struct tool_result {
    // The exit status; -1 when the process did not exit normally, tool_timed_out when it was
    // killed at its time limit.
    int status;
    std::string out; // everything written to standard output, when captured
    std::string err; // everything written to standard error
    long peak_kib;   // the tool's peak resident memory in KiB; -1 where the system does not tell
};

// Runs the built tool in folder with the given arguments after the program's name, and waits for
// it. Console text ends its lines with CR LF on Windows: there every line end of captured output
// must be CR LF (a failure of the test otherwise), and out and err hold the text with "\n" line
// ends, so that the tests' expected texts are the same on every system.
tool_result run_tool(const std::string &folder, const std::vector<std::string> &args,
                     const tool_setup &setup = {});

// Starts the built tool in folder with its output thrown away, and does not wait; answers the
// process id, or -1 when it could not be started (a failure of the test).
int start_tool(const std::string &folder, const std::vector<std::string> &args);

// Waits for a tool that start_tool started, as run_tool does: one still running after limit is
// killed, the test fails and the answer is tool_timed_out; else its status as in tool_result.
// POSIX only (test_support_posix.cpp): the tests that start the tool and leave it running kill it
// with signals.
int wait_tool(int pid, std::chrono::milliseconds limit);

// The texts every run begins with.
std::string banner_text();
std::string usage_text();

// The tool's own lines, built from the names as it shows them.
std::string display(std::string name); // ASCII letters upper-cased, every other byte as it was
std::string opened(bool keep, const std::string &shown_dest);
std::string progress(const std::string &source, const std::string &dest);
std::string copied(const std::string &source, const std::string &dest);
std::string removed(const std::string &source);
std::string copy_failed(const std::string &source);

// Runs -d, and -k -d, onto dest with the sources a and b in folder (made afresh for each run),
// and checks that dest is refused before either source is read: the refusal, status 2, and both
// sources as they were.
void expect_delete_refuses(const std::string &folder, const std::string &dest, const std::string &a,
                           const std::string &b);

// A test fixture with a fresh folder of its own, removed afterwards.
class folder_test : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_folder();
    }
    void TearDown() override {
        remove_tree(dir);
    }
    std::string at(const std::string &name) const {
        return dir + "/" + name;
    }
    std::string dir;
};
