// The three file operations on their own, with faults put in through the file-access table and
// through streams that fail on demand.
#include "fault_streams.hpp"
#include "transfer_fixture.hpp"

#include <filesystem>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/statvfs.h>
#endif
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

// --- Destination opening ---

struct open_row {
    bool keep;
    bool exists;
    std::string line;
    std::string after; // contents once open
};

TEST_F(transfer_test, opens_destination_keeping_or_emptying_it) {
    const std::string keep_line = "-k switch provided. Keeping original destination file.\n\n";
    const std::string wipe_line =
        "-k switch NOT provided. Overwriting destination file if it exists.\n\n";
    const std::vector<open_row> rows = {
        {true, true, keep_line, "old\r\n"},
        {true, false, keep_line, ""},
        {false, true, wipe_line, ""},
        {false, false, wipe_line, ""},
    };
    for (const open_row &row : rows) {
        std::string path = at("dest");
        std::filesystem::remove(path);
        if (row.exists) {
            write_file(path, "old\r\n");
        }
        state.keep_switch_pos = row.keep ? 3 : 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_destination(path.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        ASSERT_NE(state.dest_stream, nullptr);
        std::fputs("new", state.dest_stream);
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
        EXPECT_EQ(read_file(path), row.after + "new");
    }
}

std::string refused_mode;
std::FILE *open_refusing_mode(const char *name, const char *mode) {
    if (refused_mode == mode || refused_mode == "all") {
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(name, mode);
}

TEST_F(transfer_test, keep_falls_back_to_a_fresh_file_when_append_is_refused) {
    refused_mode = "ab";
    files.open = open_refusing_mode;
    write_file(at("dest"), "old");
    state.keep_switch_pos = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_destination(at("dest").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-k switch provided. Keeping original destination file.\n\n");
    EXPECT_EQ(read_file(at("dest")), "");
}

TEST_F(transfer_test, destination_that_cannot_be_opened_prints_nothing) {
    refused_mode = "all";
    files.open = open_refusing_mode;
    for (int keep : {0, 1}) {
        state.keep_switch_pos = keep;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open_destination(at("dest").c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(state.dest_stream, nullptr);
    }
    EXPECT_FALSE(file_exists(at("dest")));
}

// --- Copy: both paths ---

int range_calls;
std::int64_t counting_copy_range(int in, int out, std::size_t length) {
    ++range_calls;
    return system_file_access().copy_range(in, out, length);
}

std::int64_t declining_copy_range(int, int, std::size_t) {
    errno = ENOSYS;
    return -1;
}

class copy_paths : public transfer_test, public testing::WithParamInterface<path_kind> {
  protected:
    void SetUp() override {
        transfer_test::SetUp();
        if (on_windows && GetParam() == path_kind::kernel) {
            GTEST_SKIP() << "the in-kernel copy exists on Linux only";
        }
        range_calls = 0;
        files.copy_range =
            GetParam() == path_kind::kernel ? counting_copy_range : declining_copy_range;
    }
};

TEST_P(copy_paths, copies_every_byte_around_the_chunk_size) {
    const std::size_t sizes[] = {0, 1, 16383, 16384, 16385, 3 * 16384, 100001};
    open_dest("out", false);
    std::string joined;
    unsigned seed = 0;
    for (std::size_t size : sizes) {
        std::string bytes = sample_bytes(size, ++seed);
        write_file(at("src"), bytes);
        EXPECT_EQ(copy(at("src")), 1) << size;
        EXPECT_EQ(state.chunk_size, 16384);
        joined += bytes;
        EXPECT_EQ(dest_bytes(), joined) << size;
    }
    EXPECT_EQ(state.src_stream, nullptr);
    if (GetParam() == path_kind::kernel) {
        EXPECT_GT(range_calls, 0);
    }
}

TEST_P(copy_paths, mixes_with_stream_writes_on_a_kept_destination) {
    if (on_windows) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
    // Between regular-file sources, a source the kernel cannot copy (a pipe) goes through the
    // stream; every byte must land after the one before it, in append mode and out of it.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        write_file(at("out"), "old");
        open_dest("out", keep);
        std::string expected = keep ? "old" : "";
        for (unsigned round = 0; round < 3; ++round) {
            std::string bytes = sample_bytes(30000 + round, round);
            write_file(at("src"), bytes);
            EXPECT_EQ(copy(at("src")), 1);
            expected += bytes;

            fault_plan piped;
            piped.data = sample_bytes(20000, round + 50);
            static fault_plan *pending;
            pending = &piped;
            files.open = [](const char *name, const char *mode) -> std::FILE * {
                return std::string(name) == "piped" ? fault_stream(pending, mode)
                                                    : std::fopen(name, mode);
            };
            EXPECT_EQ(copy("piped"), 1);
            expected += piped.data;
            files.open = system_file_access().open;
        }
        EXPECT_EQ(dest_bytes(), expected);
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
    }
}

TEST_P(copy_paths, keeps_what_another_writer_appends_between_copies) {
    // -k appends: a line that another program adds to a live log between two sources stays,
    // and the next source follows it.
    write_file(at("log"), "old");
    open_dest("log", true);
    std::string first = sample_bytes(30000, 1);
    std::string second = sample_bytes(20000, 2);
    write_file(at("s1"), first);
    write_file(at("s2"), second);
    EXPECT_EQ(copy(at("s1")), 1);
    std::FILE *other = std::fopen(at("log").c_str(), "ab");
    ASSERT_NE(other, nullptr);
    std::fputs("line from another writer\n", other);
    std::fclose(other);
    EXPECT_EQ(copy(at("s2")), 1);
    EXPECT_EQ(dest_bytes(), "old" + first + "line from another writer\n" + second);
}

TEST_P(copy_paths, copies_a_sparse_source) {
    std::string path = at("sparse");
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 3 << 20, SEEK_SET);
        std::fputs("middle", f);
        std::fclose(f);
        ASSERT_EQ(truncate(path.c_str(), 8 << 20), 0);
    }
    open_dest("out", false);
    EXPECT_EQ(copy(path), 1);
    EXPECT_EQ(dest_bytes(), read_file(path));
}

std::string growing_path;
std::int64_t grown_after = -1;
void grow_once(std::int64_t copied, std::int64_t) {
    if (grown_after < 0) {
        grown_after = copied;
        FILE *f = std::fopen(growing_path.c_str(), "ab");
        std::fputs("grown tail", f);
        std::fclose(f);
    }
}

TEST_P(copy_paths, takes_what_a_growing_source_adds_during_the_copy) {
    std::string bytes = sample_bytes(40000, 4);
    growing_path = at("grows");
    grown_after = -1;
    write_file(growing_path, bytes);
    state.progress = grow_once;
    open_dest("out", false);
    EXPECT_EQ(copy(growing_path), 1);
    EXPECT_GE(grown_after, 0);
    EXPECT_EQ(dest_bytes(), bytes + "grown tail");
}

TEST_P(copy_paths, reads_pseudo_files_that_report_size_zero) {
    if (on_windows) {
        GTEST_SKIP() << "/proc exists on Linux only";
    }
    for (const char *pseudo : {"/proc/version", "/proc/self/cmdline"}) {
        ASSERT_EQ(std::filesystem::file_size(pseudo), 0u);
        open_dest("out", false);
        EXPECT_EQ(copy(pseudo), 1);
        std::string copied = dest_bytes();
        EXPECT_FALSE(copied.empty());
        EXPECT_EQ(copied, read_file(pseudo));
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
    }
}

TEST_P(copy_paths, refuses_missing_and_directory_sources_without_appending) {
    std::filesystem::create_directory(at("sub"));
    open_dest("out", false);
    EXPECT_EQ(copy(at("missing")), 0);
    EXPECT_EQ(copy(at("sub")), 0);
    EXPECT_EQ(dest_bytes(), "");
    EXPECT_EQ(state.src_stream, nullptr);
}

INSTANTIATE_TEST_SUITE_P(both, copy_paths, testing::Values(path_kind::kernel, path_kind::stream),
                         [](const auto &info) {
                             return info.param == path_kind::kernel ? "kernel" : "stream";
                         });

// --- Copy: the kernel path's answers ---

int range_answer_errno;
std::int64_t range_first_limit;
std::int64_t range_calls_before_answer;

// Copies up to range_first_limit bytes for real, then answers -1 with range_answer_errno.
std::int64_t stopping_copy_range(int in, int out, std::size_t length) {
    if (range_calls_before_answer-- > 0) {
        return system_file_access().copy_range(
            in, out, std::min<std::size_t>(length, static_cast<std::size_t>(range_first_limit)));
    }
    errno = range_answer_errno;
    return -1;
}

TEST_F(transfer_test, kernel_declining_midway_hands_over_to_the_stream) {
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
    }
    for (int declined : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EBADF, EPERM}) {
        SCOPED_TRACE(declined);
        range_answer_errno = declined;
        range_first_limit = 10000;
        range_calls_before_answer = 2;
        files.copy_range = stopping_copy_range;
        std::string bytes = sample_bytes(70001, static_cast<unsigned>(declined));
        write_file(at("src"), bytes);
        write_file(at("out"), "kept");
        open_dest("out", true);
        EXPECT_EQ(copy(at("src")), 1);
        EXPECT_EQ(dest_bytes(), "kept" + bytes);
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
    }
}

TEST_F(transfer_test, kernel_error_midway_fails_and_keeps_what_was_appended) {
    if (on_windows) {
        GTEST_SKIP() << "the in-kernel copy exists on Linux only";
    }
    for (int error : {EIO, ENOSPC, EFBIG}) {
        range_answer_errno = error;
        range_first_limit = 10000;
        range_calls_before_answer = 1;
        files.copy_range = stopping_copy_range;
        std::string bytes = sample_bytes(50000, 2);
        write_file(at("src"), bytes);
        open_dest("out", false);
        EXPECT_EQ(copy(at("src")), 0);
        EXPECT_EQ(dest_bytes(), bytes.substr(0, 10000));
        std::fclose(state.dest_stream);
        state.dest_stream = nullptr;
    }
}

TEST_F(transfer_test, kernel_copies_a_source_over_4_gib) {
    // 4 GiB of hole and a tail: counts and offsets that wrap at 32 bits would lose the tail.
#if !defined(__linux__)
    GTEST_SKIP() << "the in-kernel copy exists on Linux only";
#else
    struct statvfs room;
    ASSERT_EQ(statvfs(dir.c_str(), &room), 0);
    if (static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < (12ull << 30)) {
        GTEST_SKIP() << "needs 12 GiB free in " << dir;
    }
    // The kernel writes the hole out as zeros: in a memory file system that is 4 GiB of memory.
    struct statfs kind;
    ASSERT_EQ(statfs(dir.c_str(), &kind), 0);
    if (kind.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << dir << " is in memory";
    }
    std::string path = at("big");
    const std::int64_t hole = std::int64_t{1} << 32;
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("head", f);
        ASSERT_EQ(fseeko(f, hole, SEEK_SET), 0);
        std::fputs("tail", f);
        std::fclose(f);
    }
    range_calls = 0;
    files.copy_range = counting_copy_range;
    open_dest("out", false);
    EXPECT_EQ(copy(path), 1);
    EXPECT_GT(range_calls, 0);
    std::fflush(state.dest_stream);
    EXPECT_EQ(std::filesystem::file_size(dest_path), static_cast<std::uintmax_t>(hole + 4));
    FILE *out = std::fopen(dest_path.c_str(), "rb");
    ASSERT_NE(out, nullptr);
    char end[9] = {};
    ASSERT_EQ(fseeko(out, hole - 4, SEEK_SET), 0);
    ASSERT_EQ(std::fread(end, 1, 8, out), 8u);
    std::fclose(out);
    EXPECT_EQ(std::string(end, 8), std::string(4, '\0') + "tail");
    std::filesystem::remove(path);
    std::filesystem::remove(dest_path);
#endif
}

// --- Copy: faults of the streams ---

fault_plan *planned;
std::FILE *open_planned(const char *name, const char *mode) {
    return std::string(name) == "planned" ? fault_stream(planned, mode) : std::fopen(name, mode);
}

TEST_F(transfer_test, read_error_midway_fails_and_keeps_what_was_appended) {
    if (on_windows) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
    fault_plan source;
    source.data = sample_bytes(50000, 5);
    source.reads_before_failure = 20000;
    planned = &source;
    files.open = open_planned;
    open_dest("out", false);
    EXPECT_EQ(copy("planned"), 0);
    EXPECT_TRUE(source.closed);
    EXPECT_EQ(dest_bytes(), source.data.substr(0, 20000));
}

TEST_F(transfer_test, write_error_midway_fails) {
    if (on_windows) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
    write_file(at("src"), sample_bytes(100000, 6));
    fault_plan dest;
    dest.writes_before_failure = 30000;
    dest.failure = ENOSPC;
    state.dest_stream = fault_stream(&dest, "wb");
    EXPECT_EQ(copy(at("src")), 0);
    EXPECT_EQ(dest.written, read_file(at("src")).substr(0, 30000));
}

TEST_F(transfer_test, failure_seen_only_when_flushing_fails_the_copy) {
    if (on_windows) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
    // A small source fits the stream's buffer: the write succeeds and only the flush meets the
    // error, which must still fail the copy.
    write_file(at("src"), "small");
    fault_plan dest;
    dest.writes_before_failure = 0;
    state.dest_stream = fault_stream(&dest, "wb");
    EXPECT_EQ(copy(at("src")), 0);
    EXPECT_EQ(dest.written, "");
}

void *no_memory(std::size_t) {
    return nullptr;
}

TEST_F(transfer_test, buffer_that_cannot_be_allocated_fails_and_closes_the_source) {
    if (on_windows) {
        GTEST_SKIP() << "a stream that fails on demand needs glibc's fopencookie";
    }
    fault_plan source;
    source.data = "bytes";
    planned = &source;
    files.open = open_planned;
    files.allocate = no_memory;
    open_dest("out", false);
    EXPECT_EQ(copy("planned"), 0);
    EXPECT_TRUE(source.closed);
    EXPECT_EQ(state.src_stream, nullptr);
    EXPECT_EQ(dest_bytes(), "");
}

// --- Removal ---

int refuse_removal(const char *) {
    errno = EACCES;
    return -1;
}

TEST_F(transfer_test, removes_by_the_name_as_typed_and_shows_it_upper_cased) {
    std::string name = at("Part.1");
    write_file(name, "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_source(name.c_str()), 1);
    std::string shown = name;
    for (char &c : shown) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Now trying to delete source file " + shown + "...Done!\n");
    EXPECT_FALSE(file_exists(name));
    EXPECT_STREQ(name.c_str(), at("Part.1").c_str());
}

TEST_F(transfer_test, failed_removal_prints_only_its_progress_text) {
    write_file(at("a"), "x");
    files.remove = refuse_removal;
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_source(at("a").c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Now trying to delete source file ", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 5), "/A...");
    EXPECT_TRUE(file_exists(at("a")));
}

} // namespace
