#pragma once

// What the tests of each system's raw calls share: the system's own calls, which a stand-in calls
// on to and which are put back after every test, and a folder of the test's own.
#include "test_support.hpp"
#include "transfer/file_access.hpp"
#if defined(_WIN32)
#include "transfer/raw_calls_windows.hpp"
#else
#include "transfer/raw_calls_posix.hpp"
#endif

#include <string>

inline const raw_calls real = system_raw_calls();

// Forgets what the stand-ins of the system's test file were told and saw; defined there.
void forget_given();

class raw_calls_test : public ::testing::Test {
  protected:
    void SetUp() override {
        forget_given();
        folder = make_temp_folder();
        operations = system_file_access();
    }
    void TearDown() override {
        raw = real;
        remove_tree(folder);
    }
    std::string at(const std::string &name) const {
        return folder + "/" + name;
    }
    std::string folder;
    file_access operations; // the system's own operations, over the raw table
};
