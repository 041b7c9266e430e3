#pragma once

#include "test_support.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// How test_support.cpp starts and waits for the tool, done by each system's own calls in
// test_support_posix.cpp or test_support_windows.cpp.

// A started tool: its process id on POSIX, its process handle on Windows.
using tool_process = std::intptr_t;
constexpr tool_process no_process = -1;

// Starts the tool in folder with the given arguments, its standard output to out_path (none when
// it is null, the null device when discarded) and its standard error to err_path. A failure to
// start fails the test and answers no_process.
tool_process spawn_tool(const std::string &folder, const std::vector<std::string> &args,
                        tool_output mode, const char *out_path, const char *err_path);

// The tool's exit status, or -1 when it did not exit normally. A tool still running after limit
// is ended, the test fails and the answer is tool_timed_out. Its peak resident memory goes to
// peak_kib when given and the system tells it.
int finish_tool(tool_process started, std::chrono::milliseconds limit, const std::string &command,
                long *peak_kib);

// The process id of a started tool, which is then left to run; -1 when it did not start.
int tool_process_id(tool_process started);

#if defined(_WIN32)
// Starts `cmd /c line` in folder, its standard output and error into a new file at out_path, as a
// user types a read-me's example; finish_tool waits for it and answers cmd's status.
tool_process spawn_in_cmd(const std::string &folder, const std::string &line, const char *out_path);
#endif

// The text the tool wrote to a console stream, with "\n" line ends.
std::string console_text(const std::string &raw, const char *stream);
