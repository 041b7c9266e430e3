// Names on Windows: UTF-8 and UTF-16 both ways, the \\?\ form of long paths, and the matching of
// masks against long names. Built into the tests on Windows only.
#include "common/names_windows.hpp"
#include "front/masks_windows.hpp"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

TEST(names_windows, every_utf16_name_comes_back_whole) {
    struct row {
        std::wstring wide;
        std::string utf8;
    };
    const std::vector<row> rows = {
        {L"plain.txt", "plain.txt"},
        {L"caf\xe9", "caf\xc3\xa9"},
        {L"\x444\x430\x439\x43b", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb"},
        {L"\x6587\x4ef6", "\xe6\x96\x87\xe4\xbb\xb6"},
        {L"\xd83d\xdce6", "\xf0\x9f\x93\xa6"}, // an emoji, one surrogate pair
        {L"\xff32", "\xef\xbc\xb2"},           // a fullwidth R stays one
        // Surrogates without their partner, which Windows names may hold, and a pair reversed.
        {L"a\xd83d", "a\xed\xa0\xbd"},
        {L"\xdce6z", "\xed\xb3\xa6z"},
        {L"\xdce6\xd83d", "\xed\xb3\xa6\xed\xa0\xbd"},
        {L"", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.utf8);
        EXPECT_EQ(utf8_from_utf16(r.wide), r.utf8);
        std::wstring back;
        EXPECT_EQ(utf16_from_utf8(r.utf8, &back), 0u);
        EXPECT_TRUE(back == r.wide);
    }
}

TEST(names_windows, bytes_that_do_not_decode_are_counted_and_replaced) {
    struct row {
        std::string bytes;
        std::size_t undecoded;
        std::wstring wide;
    };
    const std::vector<row> rows = {
        {"a\xc3", 1, L"a\xfffd"},                            // cut short
        {"\xc0\xaf", 2, L"\xfffd\xfffd"},                    // a slash, too long
        {"\xe0\x80\xaf", 3, L"\xfffd\xfffd\xfffd"},          // the same in three bytes
        {"\xf4\x90\x80\x80", 4, std::wstring(4, L'\xfffd')}, // past U+10FFFF
        {"\xff"
         "b",
         1,
         L"\xfffd"
         L"b"},
        {"\x80"
         "c",
         1,
         L"\xfffd"
         L"c"},
    };
    for (const row &r : rows) {
        std::wstring wide;
        EXPECT_EQ(utf16_from_utf8(r.bytes, &wide), r.undecoded) << r.bytes;
        EXPECT_TRUE(wide == r.wide) << r.bytes;
    }
}

TEST(names_windows, complete_length_stops_before_a_character_cut_short) {
    const std::vector<std::pair<std::string, std::size_t>> rows = {
        {"", 0},
        {"abc", 3},
        {"ab\xc3", 2},
        {"ab\xc3\xa9", 4},
        {"\xe6\x96", 0},
        {"x\xe6\x96\x87", 4},
        {"x\xf0\x9f\x93", 1},
        {"x\xf0\x9f\x93\xa6", 5},
        // Bytes that will never decode are not held back.
        {"x\xff", 2},
        {"x\x80\x80\x80\x80", 5},
    };
    for (const auto &[bytes, length] : rows) {
        EXPECT_EQ(utf8_complete_length(bytes), length) << bytes;
    }
}

std::wstring full_path_of(const std::wstring &name) {
    wchar_t buffer[1024];
    DWORD length = GetFullPathNameW(name.c_str(), 1024, buffer, nullptr);
    return std::wstring(buffer, length);
}

TEST(names_windows, long_paths_take_their_backslash_question_form) {
    std::wstring path;
    // Short names go to the system as typed, whatever they are.
    for (const char *name : {"part1.bin", "sub/../x", "C:relative", "NUL", "\\\\?\\C:\\a"}) {
        ASSERT_EQ(windows_path(name, &path), 1) << name;
        std::wstring typed;
        utf16_from_utf8(name, &typed);
        EXPECT_TRUE(path == typed) << name;
    }
    // A long one from the current folder: made absolute, with backslashes, without "..".
    std::string folder(150, 'f');
    std::string name = folder + "/sub/../" + std::string(150, 'n') + ".bin";
    ASSERT_EQ(windows_path(name.c_str(), &path), 1);
    std::wstring expected = full_path_of(std::wstring(folder.begin(), folder.end()) + L"\\" +
                                         std::wstring(150, L'n') + L".bin");
    EXPECT_TRUE(path == L"\\\\?\\" + expected);
    EXPECT_EQ(path.find(L'/'), std::wstring::npos);
    EXPECT_EQ(path.find(L".."), std::wstring::npos);
    // A long one on another machine.
    std::string share = "\\\\server\\share\\" + std::string(250, 's') + "\\x";
    ASSERT_EQ(windows_path(share.c_str(), &path), 1);
    EXPECT_TRUE(path == L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L's') + L"\\x");
    // A name that does not decode names no file.
    EXPECT_EQ(windows_path("bad\xff", &path), 0);
}

TEST(names_windows, masks_match_whole_names_in_any_case) {
    struct row {
        const char *mask;
        const char *name;
        int matches;
    };
    const std::vector<row> rows = {
        {"*.bin", "x.bin", 1},
        {"*.bin", "x.binary", 0},
        {"*.bin", "x.bin.bak", 0},
        {"*.bin", "a.b.bin", 1},
        {"P*.BIN", "part.bin", 1},
        {"part?.bin", "part1.bin", 1},
        {"part?.bin", "part.bin", 0},
        {"part?.bin", "part10.bin", 0},
        {"p?.dat", "p\xf0\x9f\x93\xa6.dat", 1}, // an emoji is one character
        {"p??.dat", "p\xf0\x9f\x93\xa6.dat", 0},
        {"\xd0\xa4\xd0\x90\xd0\x99\xd0\x9b.*", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", 1},
        {"caf\xc3\x89*", "caf\xc3\xa9.txt", 1},
        {"a*b*c", "aXbYc", 1},
        {"a*b*c", "aXbYcZ", 0},
        {"a*b*c", "abbbcbc", 1},
        {"*", "anything", 1},
        {"**x", "x", 1},
        {"*.*", "README", 1}, // *.* names every file, as on every Windows shell
        // A mask that ends in a dot names the files without an extension, as in cmd.
        {"*.", "README", 1},
        {"*.", "x.bin", 0},
        {"*.", "a.txt.", 0},
        {"READ*.", "README", 1},
        {"READ*.", "README.md", 0},
        {"?", "", 0},
        {"exact", "EXACT", 1},
        {"exact", "exactly", 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(name_matches(r.mask, r.name), r.matches) << r.mask << " " << r.name;
    }
}

} // namespace
