#pragma once

// What the tests of the read-ahead (on one thread and on several) share: a fixture that runs the
// driver in this process on sources of its own, and skips itself where the system gives no batches.
#include "transfer/read_ahead.hpp"
#include "transfer_fixture.hpp"
#if !defined(_WIN32)
#include "transfer/platform_posix.hpp"
#endif

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// The most a batch holds, as the copy sets it.
inline constexpr int most_sources = 32;
inline constexpr std::size_t small_source = 64 << 10;

class read_ahead_test : public transfer_test {
  protected:
    void SetUp() override {
        transfer_test::SetUp();
        if (system_file_access().read_ahead(nullptr, 0) != 0) {
            GTEST_SKIP() << "this system gives no batches (io_uring missing or refused)";
        }
        // Every run reads ahead from its first source, on as many threads as fake.cores allows.
        ahead_policy = {0, 0, 0, 1};
#if !defined(_WIN32)
        // The same tests again with QUENDERLIN_TEST_RING set (ctest's ring.*): every batch goes
        // through the ring, which otherwise only a batch that waits for a disk takes.
        if (std::getenv("QUENDERLIN_TEST_RING") != nullptr) {
            ring_after_per_source = {};
        }
#endif
    }
    void TearDown() override {
        ahead_policy = default_ahead_policy;
#if !defined(_WIN32)
        ring_after_per_source = default_ring_after_per_source;
#endif
        transfer_test::TearDown();
    }
    // Sources named prefix0, prefix1, ... of the given sizes; answers their paths.
    std::vector<std::string> make_sources(const std::vector<std::size_t> &sizes,
                                          const std::string &prefix = "s") {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            paths.push_back(at(prefix + std::to_string(i)));
            contents[paths.back()] = sample_bytes(sizes[i], static_cast<unsigned>(i + 70));
            write_file(paths.back(), contents[paths.back()]);
        }
        return paths;
    }
    // What a run prints that copies the sources up to failing (all of them when failing is past
    // the end), and fails there.
    std::string report(const std::vector<std::string> &sources, std::size_t failing,
                       bool keep = false) {
        std::string out = opened(keep, display(at("out")));
        for (std::size_t i = 0; i < sources.size() && i <= failing; ++i) {
            out += i < failing ? copied(display(sources[i]), display(at("out")))
                               : progress(display(sources[i]), display(at("out"))) +
                                     copy_failed(display(sources[i]));
        }
        return out;
    }
    std::string joined(const std::vector<std::string> &sources, std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count && i < sources.size(); ++i) {
            bytes += contents[sources[i]];
        }
        return bytes;
    }
    // The names the normal copy opened, in order.
    std::vector<std::string> opened_one_by_one() {
        std::vector<std::string> names;
        for (const fake_event &e : calls_of(call::open)) {
            names.push_back(e.name);
        }
        return names;
    }
    // The names of every batch, one after the other.
    std::vector<std::string> batched() {
        std::vector<std::string> names;
        for (const std::vector<std::string> &batch : fake.batches) {
            names.insert(names.end(), batch.begin(), batch.end());
        }
        return names;
    }
    std::map<std::string, std::string> contents;
};
