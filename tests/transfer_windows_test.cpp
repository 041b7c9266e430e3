// The Windows file access on its own: file identity, sync, write errors met through the C
// runtime's own streams, the destination's append access, devices under other names, where the
// join's mark is kept, and the dropped report. Built into the tests on Windows only.
#include "common/join_mark.hpp"
#include "transfer_fixture.hpp"

#include "common/names_windows.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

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
    // A pipe is not a regular file: no identity check, the stream copy alone. (-d refuses it
    // before any copy: it keeps no bytes.)
    int ends[2];
    ASSERT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
    state.dest_stream = _fdopen(ends[1], "wb");
    ASSERT_NE(state.dest_stream, nullptr);
    ASSERT_EQ(files.facts(state.dest_stream, &state.dest_facts), 0);
    EXPECT_EQ(state.dest_facts.kind, file_kind::pipe);
    std::string bytes = sample_bytes(30000, 5);
    write_file(at("src"), bytes);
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

// The access the system granted to a handle, as it stands in the handle table.
ACCESS_MASK granted_access(HANDLE handle) {
    using query = NTSTATUS(NTAPI *)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    auto query_object = reinterpret_cast<query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    if (query_object == nullptr ||
        query_object(handle, ObjectBasicInformation, &info, sizeof info, nullptr) != 0) {
        ADD_FAILURE() << "NtQueryObject did not describe the handle";
        return 0;
    }
    return info.GrantedAccess;
}

HANDLE handle_of(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

TEST_F(transfer_test, kept_destination_may_append_and_never_write_in_place) {
    write_file(at("log.bin"), "old;");
    std::string path = at("log.bin");
    std::FILE *kept = files.open_kept(path.c_str(), 1, 0);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(calls_of(call::open_kept).size(), 1u);
    ACCESS_MASK access = granted_access(handle_of(kept));
    EXPECT_EQ(access & FILE_APPEND_DATA, static_cast<ACCESS_MASK>(FILE_APPEND_DATA));
    EXPECT_EQ(access & FILE_WRITE_DATA, 0u);
    // The run's lock is still taken on such a handle.
    EXPECT_EQ(files.lock(kept), 0);

    // Another program appends between two of the run's writes: both its bytes and the run's stay,
    // each at the end as it stood.
    std::setvbuf(kept, nullptr, _IONBF, 0);
    ASSERT_EQ(std::fwrite("ours1;", 1, 6, kept), 6u);
    HANDLE other =
        CreateFileW(native_path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_NE(WriteFile(other, "theirs;", 7, &written, nullptr), 0);
    CloseHandle(other);
    ASSERT_EQ(std::fwrite("ours2;", 1, 6, kept), 6u);
    std::fclose(kept);
    EXPECT_EQ(read_file(path), "old;ours1;theirs;ours2;");

    // Without -k the destination is written from its start, once emptied: write access as before.
    std::FILE *overwritten = files.open_kept(path.c_str(), 0, 0);
    ASSERT_NE(overwritten, nullptr);
    EXPECT_EQ(granted_access(handle_of(overwritten)) & FILE_WRITE_DATA,
              static_cast<ACCESS_MASK>(FILE_WRITE_DATA));
    std::fclose(overwritten);
    // A kept destination that must be new is refused when it exists, and one that must exist
    // when it does not, as the destination's opening expects.
    errno = 0;
    EXPECT_EQ(files.open_kept(path.c_str(), 1, 1), nullptr);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(files.open_kept(at("missing.bin").c_str(), 1, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(transfer_test, names_that_windows_reads_as_devices_are_not_regular_files) {
    // In any folder, any case, with any extension and blanks before it, these names lead to a
    // device; under wine CON without a console does not open at all. Either way the destination's
    // checks never see a regular file.
    for (const char *name :
         {"nul.txt", "nul .bin", "Nul.tar.gz", "aux.log", "AUX", "CON", "con.bin", "NUL"}) {
        SCOPED_TRACE(name);
        std::string path = at(name);
        for (int append : {1, 0}) {
            std::FILE *dest = files.open_kept(path.c_str(), static_cast<std::int16_t>(append), 0);
            if (dest == nullptr) {
                continue;
            }
            file_facts facts{file_kind::regular, 1, 2, 3, 4};
            EXPECT_EQ(files.facts(dest, &facts), 0);
            EXPECT_NE(facts.kind, file_kind::regular);
            std::fclose(dest);
        }
    }
    // A pipe is no regular file either.
    int ends[2];
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    std::FILE *pipe = _fdopen(ends[1], "wb");
    ASSERT_NE(pipe, nullptr);
    file_facts facts{};
    EXPECT_EQ(files.facts(pipe, &facts), 0);
    EXPECT_EQ(facts.kind, file_kind::pipe);
    std::fclose(pipe);
    _close(ends[0]);
    // Nothing was made in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(native_path(dir)));
}

TEST_F(transfer_test, where_no_stream_can_be_made_the_mark_is_a_hidden_file_beside) {
    // Wine's drives, like FAT, keep no alternate data streams: the mark of a join is the file
    // ".NAME.quenderlin" beside the destination, named from its full name, and never a
    // destination itself.
    DWORD flags = 0;
    std::wstring root = native_path(dir).root_path().wstring();
    ASSERT_NE(GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0),
              0);
    if ((flags & FILE_NAMED_STREAMS) != 0) {
        GTEST_SKIP() << "this volume keeps named streams (NTFS): the mark is a stream there";
    }
    write_file(at("Joined.bin"), "bytes");
    std::string path;
    std::string owner;
    ASSERT_EQ(files.mark_file_of(at("joined.BIN").c_str(), &path, &owner), 0);
    auto ends_with = [](const std::string &text, const std::string &end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_TRUE(ends_with(owner, "\\Joined.bin")) << owner;
    EXPECT_TRUE(ends_with(path, "\\.Joined.bin.quenderlin")) << path;
    EXPECT_EQ(files.is_mark_file(path.c_str()), 1);
    EXPECT_EQ(files.is_mark_file(".JOINED.BIN.QUENDERLIN"), 1);
    EXPECT_EQ(files.is_mark_file(owner.c_str()), 0);
    EXPECT_EQ(files.is_mark_file(".quenderlin"), 0);
}

TEST_F(transfer_test, dropped_report_never_reaches_the_file_standard_output_was) {
    // Standard output of this process goes to a file for the length of the test, as a run's
    // standard output goes to its destination with >>.
    std::fflush(stdout);
    int saved = _dup(_fileno(stdout));
    ASSERT_GE(saved, 0);
    std::string path = at("out.bin");
    write_file(path, "kept bytes");
    int file = _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(_dup2(file, _fileno(stdout)), 0);
    _close(file);
    char buffer[BUFSIZ];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    // Written whole, so that it waits in the buffer: wine's C runtime flushes the buffer at every
    // line end that goes through fputc, as formatted printing does here.
    std::fwrite("banner waiting in the buffer\n", 1, 29, stdout);
    std::string before_drop = read_file(path);
    // The system's own call: the stand-in in the table leaves standard output alone.
    int dropped = system_file_access().drop_report();
    std::printf("a line printed later\n");
    int flushed = std::fflush(stdout);

    std::setvbuf(stdout, nullptr, _IONBF, 0);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    EXPECT_EQ(before_drop, "kept bytes");
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(read_file(path), "kept bytes");
}

} // namespace
