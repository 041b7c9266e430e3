#pragma once

#include "common/run_state.hpp"
#include "test_support.hpp"
#include "transfer/file_access.hpp"
#include "transfer/transfer.hpp"

#include <ostream>
#include <string>

// Which copy path a parameterised test runs: the in-kernel copy, or the stream loop alone.
enum class path_kind { kernel, stream };

inline void PrintTo(path_kind kind, std::ostream *out) {
    *out << (kind == path_kind::kernel ? "kernel" : "stream");
}

// The file operations called in this process, with a fresh run_state and the system's own calls
// in place again after each test.
class transfer_test : public folder_test {
  protected:
    void SetUp() override {
        folder_test::SetUp();
        state = run_state{};
        files = system_file_access();
    }
    void TearDown() override {
        if (state.dest_stream != nullptr) {
            std::fclose(state.dest_stream);
        }
        state = run_state{};
        files = system_file_access();
        folder_test::TearDown();
    }
    // Opens the destination in this test's folder as the driver does, without its mode line.
    void open_dest(const std::string &name, bool keep) {
        state.keep_switch_pos = keep ? 1 : 0;
        dest_path = at(name);
        state.dest_path = dest_path.c_str();
        testing::internal::CaptureStdout();
        ASSERT_EQ(open_destination(dest_path.c_str()), 1);
        testing::internal::GetCapturedStdout();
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
        return read_file(dest_path);
    }
    std::string dest_path;
};
