#pragma once

#include "common/run_state.hpp"
#include "fake_files.hpp"
#include "front/run.hpp"
#include "test_support.hpp"
#include "transfer/file_access.hpp"
#include "transfer/transfer.hpp"

#include <ostream>
#include <string>
#include <vector>

// Which copy path a parameterised test runs: the in-kernel copy, or the stream loop alone.
enum class path_kind { kernel, stream };

inline void PrintTo(path_kind kind, std::ostream *out) {
    *out << (kind == path_kind::kernel ? "kernel" : "stream");
}

// The copy paths this system has: the in-kernel copy is Linux's.
extern const std::vector<path_kind> copy_paths_here;

inline std::string path_name(const testing::TestParamInfo<path_kind> &info) {
    return info.param == path_kind::kernel ? "kernel" : "stream";
}

// Another program that appends a line to the file, as a logger does.
inline void append_line(const std::string &path, const char *line) {
    std::FILE *other = std::fopen(path.c_str(), "ab");
    ASSERT_NE(other, nullptr);
    std::fputs(line, other);
    std::fclose(other);
}

// What the driver answered and printed, run in this process.
struct run_outcome {
    int status;
    std::string out;
};

// The file operations and the driver called in this process, with a fresh run_state and the
// file-access stand-in in the table; the system's own calls are put back after each test. Its
// files are named under dir, which the fixtures below give it.
class driver_test : public ::testing::Test {
  protected:
    void SetUp() override {
        state = run_state{};
        install_fake_files();
    }
    void TearDown() override {
        close_dest();
        state = run_state{};
        files = system_file_access();
        fake = fake_files{};
    }
    std::string at(const std::string &name) const {
        return dir + "/" + name;
    }
    // Opens the destination in this test's folder as the driver does, without its mode line.
    void open_dest(const std::string &name, bool keep) {
        close_dest();
        state.keep_switch_pos = keep ? 1 : 0;
        dest_path = at(name);
        testing::internal::CaptureStdout();
        ASSERT_EQ(open_destination(dest_path.c_str()), 1);
        testing::internal::GetCapturedStdout();
    }
    void close_dest() {
        if (state.dest_stream != nullptr) {
            close_unlogged(state.dest_stream);
            state.dest_stream = nullptr;
        }
    }
    // Copies a source as the driver does, without the output.
    std::int16_t copy(const std::string &path) {
        testing::internal::CaptureStdout();
        std::int16_t answer = copy_source(path.c_str());
        testing::internal::GetCapturedStdout();
        return answer;
    }
    std::string dest_bytes() {
        std::fflush(state.dest_stream);
        return fake.memory_disk ? memory_file_bytes(dest_path) : read_file(dest_path);
    }
    // The whole driver in this process, as the tool's entry calls it. The destination stream is
    // closed afterwards, as the end of the process would.
    run_outcome run_here(const std::vector<std::string> &args) {
        std::vector<std::string> storage = {"quenderlin"};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char *> vector;
        for (std::string &arg : storage) {
            vector.push_back(arg.data());
        }
        vector.push_back(nullptr);
        testing::internal::CaptureStdout();
        int status = run(static_cast<int>(storage.size()), vector.data());
        std::string out = testing::internal::GetCapturedStdout();
        close_dest();
        return {status, out};
    }
    // Makes the stand-in decline every in-kernel copy, so that the stream loop does all the work.
    void use_path(path_kind kind) {
        if (kind == path_kind::stream) {
            fake.plan.push_back({call::copy_range, 0, ENOSYS});
        }
    }
    std::string dir;
    std::string dest_path;
};

// On real files, in a fresh folder of the test's own, removed afterwards.
class transfer_test : public driver_test {
  protected:
    void SetUp() override {
        dir = make_temp_folder();
        driver_test::SetUp();
    }
    void TearDown() override {
        driver_test::TearDown();
        remove_tree(dir);
    }
};

// On the file system in memory: for what the disk adds nothing to, so that no folder is needed.
class transfer_in_memory : public driver_test {
  protected:
    void SetUp() override {
        driver_test::SetUp();
        use_memory_disk();
        dir = "/memory";
    }
};

// A transfer test run on each copy path of this system.
class copy_paths : public transfer_test, public testing::WithParamInterface<path_kind> {
  protected:
    void SetUp() override {
        transfer_test::SetUp();
        use_path(GetParam());
    }
};
