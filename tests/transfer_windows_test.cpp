// The Windows file access on its own: file identity, sync, and write errors met through the C
// runtime's own streams. Built into the tests on Windows only.
#include "transfer_fixture.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <io.h>

namespace {

file_facts facts_of(const std::string &path) {
    file_facts facts{};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        EXPECT_EQ(files.facts(file, &facts), 0) << path;
        std::fclose(file);
    }
    return facts;
}

TEST_F(transfer_test, facts_name_one_file_under_every_spelling) {
    write_file(at("Joined.bin"), sample_bytes(70000, 1));
    write_file(at("other.bin"), sample_bytes(70000, 1));
    std::filesystem::create_directory(at("sub"));
    std::filesystem::create_hard_link(at("Joined.bin"), at("linked.bin"));

    file_facts joined = facts_of(at("Joined.bin"));
    EXPECT_EQ(joined.kind, file_kind::regular);
    EXPECT_EQ(joined.size, 70000);
    for (const char *spelling : {"JOINED.BIN", "joined.bin", "sub/../jOINED.bIN", "linked.bin"}) {
        SCOPED_TRACE(spelling);
        file_facts again = facts_of(at(spelling));
        EXPECT_EQ(again.volume, joined.volume);
        EXPECT_EQ(again.number, joined.number);
    }
    // The same bytes in another file are another file.
    file_facts other = facts_of(at("other.bin"));
    EXPECT_EQ(other.volume, joined.volume);
    EXPECT_NE(other.number, joined.number);
}

TEST_F(transfer_test, facts_of_a_device_say_it_is_not_a_regular_file) {
    file_facts facts{file_kind::regular, 5, 7, 9, 11};
    std::FILE *nul = std::fopen("NUL", "rb");
    ASSERT_NE(nul, nullptr);
    EXPECT_EQ(files.facts(nul, &facts), 0);
    std::fclose(nul);
    EXPECT_EQ(facts.kind, file_kind::device);
}

TEST_F(transfer_test, sync_flushes_files_and_answers_einval_for_devices) {
    std::FILE *file = std::fopen(at("f").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("bytes", file);
    ASSERT_EQ(std::fflush(file), 0);
    EXPECT_EQ(files.sync(file), 0);
    std::fclose(file);

    // The copy takes EINVAL to mean "nothing on storage to make durable", as fsync answers on
    // POSIX for a pipe or a device.
    std::FILE *nul = std::fopen("NUL", "wb");
    ASSERT_NE(nul, nullptr);
    errno = 0;
    EXPECT_EQ(files.sync(nul), -1);
    EXPECT_EQ(errno, EINVAL);
    std::fclose(nul);
}

TEST_F(transfer_test, kernel_copy_is_declined_so_the_stream_copies) {
    errno = 0;
    EXPECT_EQ(files.copy_range(stdin, stdout, 100), -1);
    EXPECT_EQ(errno, ENOSYS);
}

// A pipe whose reading end is closed fails every write, as a full disk does.
std::FILE *unread_pipe() {
    int ends[2];
    if (_pipe(ends, 4096, _O_BINARY) != 0) {
        return nullptr;
    }
    _close(ends[0]);
    return _fdopen(ends[1], "wb");
}

TEST_F(transfer_test, write_error_of_the_runtime_fails_the_copy) {
    // One source larger than the stream's buffer, where a write fails, and one that fits it, where
    // only the flush meets the error; under -d too, where the source would be removed next.
    for (std::size_t size : {std::size_t{40000}, std::size_t{5}}) {
        for (int remove : {0, 1}) {
            SCOPED_TRACE(size);
            SCOPED_TRACE(remove);
            write_file(at("src"), sample_bytes(size, 4));
            state.delete_switch_pos = remove;
            state.dest_stream = unread_pipe();
            ASSERT_NE(state.dest_stream, nullptr);
            ASSERT_EQ(files.facts(state.dest_stream, &state.dest_facts), 0);
            EXPECT_EQ(copy(at("src")), 0);
            EXPECT_EQ(state.src_stream, nullptr);
            std::fclose(state.dest_stream);
            state.dest_stream = nullptr;
        }
    }
}

TEST_F(transfer_test, copies_through_a_pipe_destination) {
    // A pipe is not a regular file: no identity check, no sync, the stream copy alone.
    int ends[2];
    ASSERT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
    state.dest_stream = _fdopen(ends[1], "wb");
    ASSERT_NE(state.dest_stream, nullptr);
    ASSERT_EQ(files.facts(state.dest_stream, &state.dest_facts), 0);
    EXPECT_EQ(state.dest_facts.kind, file_kind::pipe);
    std::string bytes = sample_bytes(30000, 5);
    write_file(at("src"), bytes);
    state.delete_switch_pos = 1;
    EXPECT_EQ(copy(at("src")), 1);
    std::fclose(state.dest_stream);
    state.dest_stream = nullptr;
    std::string got;
    char chunk[4096];
    for (int n; (n = _read(ends[0], chunk, sizeof chunk)) > 0;) {
        got.append(chunk, static_cast<std::size_t>(n));
    }
    _close(ends[0]);
    EXPECT_EQ(got, bytes);
}

} // namespace
