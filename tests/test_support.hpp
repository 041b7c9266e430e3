#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A new empty folder under the system's temporary folder; removed with remove_tree.
std::string make_temp_folder();
void remove_tree(const std::string &path);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// n bytes in which 10, 13 and 26 (line feed, carriage return, end-of-file mark) recur, with a
// seed so that neighbouring sources differ.
std::string sample_bytes(std::size_t n, unsigned seed = 0);

struct tool_result {
    int status;      // exit status, or -1 when the process did not exit normally
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs the built tool in folder with the given arguments after the program's name.
tool_result run_tool(const std::string &folder, const std::vector<std::string> &args);

// Starts the built tool in folder with its output thrown away; answers the process id.
int start_tool(const std::string &folder, const std::vector<std::string> &args);

// The texts every run begins with.
std::string banner_text();
std::string usage_text();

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
