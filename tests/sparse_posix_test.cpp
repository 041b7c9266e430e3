// Sources with holes, on real files: the join reads back byte for byte, and its holes stay holes
// where the destination's blocks allow, so that it takes about the space of the sources' data.
// Through the file-access stand-in, which fails the steps on plan.
#include "transfer_fixture.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The bytes the file system holds for the file.
std::int64_t allocated_bytes(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_blocks) * 512 : -1;
}

class sparse_test : public transfer_test {
  protected:
    void SetUp() override {
        transfer_test::SetUp();
        // 8 MiB holding three runs of 64 KiB: at the start, at 3 MiB, and at 5 MiB and 100
        // bytes, off the blocks; then a hole to the end.
        sparse = at("sparse");
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (off_t at_offset : {off_t{0}, off_t{3} << 20, (off_t{5} << 20) + 100}) {
            std::string run = sample_bytes(64 << 10, static_cast<unsigned>(at_offset));
            ASSERT_EQ(pwrite(fd, run.data(), run.size(), at_offset),
                      static_cast<ssize_t>(run.size()));
        }
        ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
        close(fd);
        if (allocated_bytes(sparse) >= (1 << 20)) {
            GTEST_SKIP() << "the file system under " << dir << " keeps no holes";
        }
    }
    std::string sparse;
    const std::int64_t data = 3 * (64 << 10);
};

TEST_F(sparse_test, holes_stay_holes_with_and_without_keep) {
    if (!build_has_holes()) {
        GTEST_SKIP() << "this build does without the look at holes";
    }

    // Without -k, and with -k onto a destination of whole blocks and onto one that ends within a
    // block, which shifts the source's blocks: each run of data then straddles one more block.
    struct row {
        const char *what;
        bool keep;
        std::size_t old; // bytes of the destination before
    };
    for (const row &r : std::vector<row>{{"new destination", false, 0},
                                         {"-k onto 8 KiB", true, 8192},
                                         {"-k onto 1000 bytes", true, 1000}}) {
        SCOPED_TRACE(r.what);
        install_fake_files();
        std::string old = sample_bytes(r.old, 3);
        write_file(at("out"), old);
        std::vector<std::string> args = {at("out"), sparse, sparse};
        if (r.keep) {
            args.insert(args.begin(), "-k");
        }
        run_outcome o = run_here(args);
        EXPECT_EQ(o.status, 0);
        std::string source = read_file(sparse);
        EXPECT_TRUE(read_file(at("out")) == (r.keep ? old : "") + source + source);
        // At most twice the data: each run rounded out to whole blocks.
        std::int64_t allocated = allocated_bytes(at("out"));
        EXPECT_LE(allocated, 2 * (2 * data + static_cast<std::int64_t>(r.old))) << allocated;
        // The holes were skipped, and each run of data went to the kernel in one piece.
        EXPECT_FALSE(calls_of(call::extend).empty());
        for (const fake_event &e : calls_of(call::copy_range)) {
            EXPECT_LE(e.amount, 32 << 20);
        }
        EXPECT_EQ(calls_of(call::copy_range).size(), 2u * 4u);
    }
}

TEST_F(sparse_test, with_keep_holes_are_written_as_zeros_when_the_end_is_not_ours) {
    // While another program holds the destination open, -k makes every byte a true append: a
    // hole becomes zeros written, read back the same. The claim is refused through the stand-in.
    write_file(at("out"), "old");
    fake.plan.push_back({call::claim_end, 0, EAGAIN});
    run_outcome o = run_here({"-k", at("out"), sparse});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(read_file(at("out")) == "old" + read_file(sparse));
    EXPECT_TRUE(calls_of(call::extend).empty());
    EXPECT_GE(allocated_bytes(at("out")), 8 << 20);
}

TEST_F(sparse_test, without_keep_the_join_is_exact_at_its_place_beside_an_appender) {
    if (!build_has_holes() || !build_has_kernel_copy()) {
        GTEST_SKIP() << "this build does without the look at holes or the in-kernel copy";
    }

    // Another program appends a line to the destination before every step of the copy, sparse or
    // dense. Without -k the join is written at its own place, as a shell's > writes, holes kept:
    // the joined range is the source byte for byte, and what that program appended is written
    // over or stays after it.
    std::string dense = at("dense");
    write_file(dense, sample_bytes(3 << 20, 5));
    for (const std::string &source : {sparse, dense}) {
        SCOPED_TRACE(source);
        install_fake_files();
        std::filesystem::remove(at("out"));
        fake.copy_limit = 1 << 20;
        int appended = 0;
        fake.before = [&](call what, const std::string &) {
            if (what == call::copy_range || what == call::extend) {
                append_line(at("out"), "a line appended meanwhile\n");
                ++appended;
            }
        };
        run_outcome o = run_here({at("out"), source});
        EXPECT_EQ(o.status, 0);
        std::string bytes = read_file(source);
        std::string got = read_file(at("out"));
        ASSERT_GE(got.size(), bytes.size());
        EXPECT_TRUE(got.compare(0, bytes.size(), bytes) == 0)
            << "the join moved or holds others' bytes";
        EXPECT_GT(appended, 2);
        if (source == sparse) {
            EXPECT_FALSE(calls_of(call::extend).empty());
            EXPECT_LT(allocated_bytes(at("out")), 2 << 20);
        }
    }
}

TEST_F(sparse_test, holes_that_cannot_be_told_are_copied_as_data) {
    fake.plan.push_back({call::next_data, 0, EINVAL});
    run_outcome o = run_here({at("out"), sparse});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(read_file(at("out")) == read_file(sparse));
    EXPECT_TRUE(calls_of(call::extend).empty());
}

TEST_F(sparse_test, a_look_at_holes_that_fails_midway_never_skips_a_byte) {
    if (!build_has_holes()) {
        GTEST_SKIP() << "this build does without the look at holes";
    }

    // The second look fails after it moved the source's position past the hole, as a SEEK_HOLE
    // that fails after SEEK_DATA leaves it, with nothing to put it back: the bytes between were
    // neither copied nor extended over. The copy must not count as complete, and -d must keep the
    // source.
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "with -d" : "without -d");
        install_fake_files();
        fake.plan.push_back({call::next_data, 2, EIO});
        fake.before = [](call what, const std::string &) {
            if (what == call::next_data && fake.calls[call::next_data] == 1) {
                lseek(fileno(state.src_stream), off_t{1} << 20, SEEK_CUR);
            }
        };
        std::filesystem::remove(at("out"));
        std::vector<std::string> args = {at("out"), sparse};
        if (remove) {
            args.insert(args.begin(), "-d");
        }
        run_outcome o = run_here(args);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(state.failure.step, failed_step::short_copy);
        EXPECT_EQ(o.out.find("Complete!"), std::string::npos);
        EXPECT_TRUE(file_exists(sparse));
        EXPECT_TRUE(calls_of(call::remove).empty());
    }
}

TEST_F(sparse_test, a_destination_that_cannot_grow_over_a_hole_fails_the_copy) {
    if (!build_has_holes()) {
        GTEST_SKIP() << "this build does without the look at holes";
    }

    // The first hole cannot be made: the data before it stays, the source is reported failed
    // and, under -d, kept.
    fake.plan.push_back({call::extend, 1, EFBIG});
    write_file(at("next"), "next");
    run_outcome o = run_here({"-d", at("out"), sparse, at("next")});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(state.failure.step, failed_step::hole);
    EXPECT_EQ(state.failure.error, EFBIG);
    EXPECT_TRUE(read_file(at("out")) == read_file(sparse).substr(0, 64 << 10));
    EXPECT_TRUE(file_exists(sparse));
    EXPECT_TRUE(file_exists(at("next")));
    EXPECT_TRUE(calls_of(call::remove).empty());
}

// The system's own lseek made to fail, by strace, at each of its calls in turn: whatever call
// fails, the join is either the source byte for byte and "Complete!", or a failure that keeps the
// source under -d. Never a short join reported as complete.
using sparse_slow = sparse_test;

TEST_F(sparse_slow, every_failing_seek_of_the_hole_scan_is_caught) {
    if (!build_has_holes()) {
        GTEST_SKIP() << "this build does without the look at holes";
    }

    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no strace here, or it may not trace";
    }
    files = system_file_access();
    const std::string bytes = read_file(sparse);
    for (const char *switches : {"", "-d"}) {
        for (int when = 1; when <= 12; ++when) {
            SCOPED_TRACE(std::string("lseek call ") + std::to_string(when) + " " + switches);
            std::filesystem::remove(at("out"));
            std::filesystem::remove(at("copy"));
            ASSERT_EQ(
                std::system(("cp --sparse=always '" + sparse + "' '" + at("copy") + "'").c_str()),
                0);
            ASSERT_LT(allocated_bytes(at("copy")), 1 << 20);
            std::string command = "cd '" + dir + "' && timeout 20 strace -f -qq -o /dev/null " +
                                  "-e inject=lseek:error=EIO:when=" + std::to_string(when) + " '" +
                                  QUENDERLIN_BINARY + "' " + switches + " out copy >report 2>&1";
            int status = std::system(command.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            std::string report = read_file(at("report"));
            if (WEXITSTATUS(status) == 0) {
                EXPECT_NE(report.find("Complete!"), std::string::npos);
                EXPECT_TRUE(read_file(at("out")) == bytes);
                EXPECT_EQ(file_exists(at("copy")), std::string(switches).empty());
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 3) << report;
                EXPECT_EQ(report.find("Complete!"), std::string::npos);
                EXPECT_TRUE(read_file(at("copy")) == bytes);
            }
        }
    }
}

} // namespace
