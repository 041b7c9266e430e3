#pragma once

#include "dos_session.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// One case of the DOS tests: it lays out its own folder of drive C:, names the runs made there,
// and checks their outcomes and the files they leave. Every case of every file is prepared
// first, then one DOSBox session runs them all, then each case is checked as a test of its own.

struct dos_case_folder {
    dos_session *session;
    std::string folder;               // the case's folder on drive C:, e.g. "K01"
    std::vector<std::size_t> runs;    // its runs' positions in the session
    std::vector<dos_outcome> results; // filled in after the session, in the order of runs

    // The host path of a file in the case's folder, by its DOS name.
    std::string at(const std::string &name) const;
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
    // The names in the case's folder, sorted.
    std::vector<std::string> listing() const;
    // Adds a run of command (as typed at the DOS prompt) in the case's folder.
    // variable and redirect as in dos_run.
    void run(const std::string &command, const std::string &variable = "",
             const std::string &redirect = "");
};

struct dos_case {
    std::string name; // also its folder's name: at most 8 characters
    std::function<void(dos_case_folder &folder)> prepare;
    std::function<void(const dos_case_folder &folder)> check;
};

void PrintTo(const dos_case &c, std::ostream *out);

// Drive E: of the session, a FAT floppy image made by mkfs.fat, mounted once for every case that
// asks for it (DOSBox keeps the state of two floppy drives only); answers the image's host path.
std::string fat_image_drive(dos_case_folder &folder);

// Adds cases to the suite; called from static initializers of the test files.
bool add_dos_cases(const std::vector<dos_case> &cases);

// The built DOS programs, in DOS form on drive C:.
constexpr const char *tool = "C:\\QUENDERL.EXE";
constexpr const char *short_heap_tool = "C:\\QSHORT.EXE";
constexpr const char *full_disk_tool = "C:\\QFULL.EXE";
constexpr const char *call_log_tool = "C:\\QCALLS.EXE";
constexpr const char *read_error_tool = "C:\\QBADREAD.EXE";
constexpr const char *runtime_check = "C:\\RTCHECK.EXE";
constexpr const char *tiny_heap_tool = "C:\\QTINY.EXE";
