#pragma once

// What the tests of a read-me's examples share: the examples as the file shows them, and the check
// that each is run by a scenario and each run is one the file shows, so that an example edited in
// the read-me and not in its test fails.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

// The lines of the file that start with four blanks and then the tool's name and a blank, as
// typed (without the blanks, and without the CR of a CR LF line end).
inline std::set<std::string> examples_in(const std::string &path, const std::string &tool) {
    std::set<std::string> examples;
    std::istringstream text(read_file(path));
    const std::string start = "    " + tool + " ";
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(start, 0) == 0) {
            examples.insert(line.substr(4));
        }
    }
    return examples;
}

inline void expect_the_examples_run(const std::set<std::string> &documented,
                                    const std::set<std::string> &run, const std::string &path) {
    ASSERT_FALSE(documented.empty())
        << "no example found in " << path << ": the search for them is broken";
    for (const std::string &example : documented) {
        EXPECT_TRUE(run.count(example) != 0) << "no scenario runs the example: " << example;
    }
    for (const std::string &example : run) {
        EXPECT_TRUE(documented.count(example) != 0)
            << "a scenario runs what the read-me no longer shows: " << example;
    }
}
