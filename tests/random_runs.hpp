#pragma once

#include "test_support.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

// Support for the randomized runs of the built tool.

// The seed of a randomized test: fixed, so that every run of the suite sees the same cases, or
// taken from QUENDERLIN_SEED to replay or to explore others. Printed either way.
inline unsigned test_seed(unsigned fixed) {
    const char *given = std::getenv("QUENDERLIN_SEED");
    unsigned seed =
        given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : fixed;
    std::cout << "seed " << seed << " (QUENDERLIN_SEED=" << seed << " replays it)\n";
    return seed;
}

// A folder of its own in memory (/dev/shm) where the system has one, else in the temporary
// folder. These tests check the order of the tool's steps, not the storage; in memory a sync
// costs nothing, so many more runs fit in the time.
class memory_folder_test : public folder_test {
  protected:
    void SetUp() override {
        folder_test::SetUp();
        std::string in_memory = "/dev/shm/quenderlin-XXXXXX";
        if (access("/dev/shm", W_OK) == 0 && mkdtemp(in_memory.data()) != nullptr) {
            remove_tree(dir);
            dir = in_memory;
        }
        std::cout << "folder " << dir << "\n";
    }
};
