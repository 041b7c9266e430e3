// The operations of Windows's file access over raw calls that answer on cue: where the mark goes
// on a volume with named streams, which wine's drives never are, and a cut whose own handle fails.
#include "raw_calls_fixture.hpp"

#include <cerrno>
#include <string>
#include <vector>

namespace {

// What the stand-ins below are told, and what they saw.
struct injected {
    DWORD volume_flags = 0;     // what the volume says it keeps
    std::vector<HANDLE> closed; // handles given to CloseHandle
} given;

} // namespace

void forget_given() {
    given = {};
}

namespace {

BOOL WINAPI volume_keeping(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR, DWORD) {
    *flags = given.volume_flags;
    return TRUE;
}

TEST_F(raw_calls_test, the_mark_is_a_stream_where_the_volume_keeps_them_else_a_hidden_file) {
    write_file(at("out"), "joined");
    raw.GetVolumeInformationByHandleW = volume_keeping;
    for (DWORD flags : {DWORD{FILE_NAMED_STREAMS}, DWORD{0}}) {
        SCOPED_TRACE(flags);
        given.volume_flags = flags;
        std::string path;
        std::string owner;

        ASSERT_EQ(operations.mark_file_of(at("out").c_str(), &path, &owner), 0);
        // The owner is the file's full name as the system resolves it.
        ASSERT_GT(owner.size(), 4U);
        EXPECT_EQ(owner.substr(owner.size() - 4), "\\out");
        std::string folder_part = owner.substr(0, owner.size() - 3);
        EXPECT_EQ(path, flags != 0 ? owner + ":quenderlin.join" : folder_part + ".out.quenderlin");
        EXPECT_EQ(operations.is_mark_file(path.c_str()), flags != 0 ? 0 : 1);
    }
}

BOOL WINAPI refused_end(HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI watched_close(HANDLE handle) {
    given.closed.push_back(handle);
    return real.CloseHandle(handle);
}

TEST_F(raw_calls_test, a_cut_the_appending_handle_may_not_make_goes_through_a_handle_of_its_own) {
    for (bool end_set : {true, false}) {
        SCOPED_TRACE(end_set ? "the end is set" : "the end is refused");
        write_file(at("out"), "joined bytes, then a torn piece");
        std::FILE *out = operations.open_kept(at("out").c_str(), 1, 0);
        ASSERT_NE(out, nullptr);
        given.closed.clear();
        raw._chsize_s = [](int, long long) -> errno_t { return EACCES; };
        raw.CloseHandle = watched_close;
        if (!end_set) {
            raw.SetEndOfFile = refused_end;
        }

        int answer = operations.cut(out, 12);
        int error = errno;
        raw = real;

        // The handle it opened is closed whatever came of it; the stream's own stays open.
        ASSERT_EQ(given.closed.size(), 1U);
        EXPECT_NE(given.closed[0], reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))));
        std::fclose(out);
        if (end_set) {
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(read_file(at("out")), "joined bytes");
        } else {
            EXPECT_EQ(answer, -1);
            EXPECT_EQ(error, EACCES);
            EXPECT_EQ(read_file(at("out")), "joined bytes, then a torn piece");
        }
    }
}

} // namespace
