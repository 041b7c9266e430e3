// Names on Windows: UTF-8 and UTF-16 both ways, the \\?\ form of long paths, and the matching of
// masks against long names. Built into the tests on Windows only.
#include "common/names_windows.hpp"
#include "front/masks.hpp"
#include "front/masks_windows.hpp"

#include <algorithm>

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
        // A mask that ends in *. names the files without an extension, as in cmd.
        {"*.", "README", 1},
        {"*.", "x.bin", 0},
        {"*.", "a.txt.", 0},
        {"READ*.", "README", 1},
        {"READ*.", "README.md", 0},
        {"*. ", "README", 1},
        {"*. ", "x.bin", 0},
        // Other dots and blanks at a mask's end are left out, as Windows leaves them out of names.
        {"*.bin.", "x.bin", 1},
        {"*.bin.", "x.binary", 0},
        {"*.bin.", "README", 0},
        {"*.bin ", "x.bin", 1},
        {"*.bin. .", "x.bin", 1},
        {"p?rt.bin..", "part.bin", 1},
        {"*.*.", "README", 1},
        {"?", "", 0},
        {"exact", "EXACT", 1},
        {"exact", "exactly", 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(name_matches(r.mask, r.name), r.matches) << r.mask << " " << r.name;
    }
}

TEST(names_windows, found_names_go_to_the_system_in_their_question_form) {
    std::wstring folder;
    ASSERT_EQ(found_folder_form("", &folder), 1);
    EXPECT_TRUE(folder == L"\\\\?\\" + full_path_of(L".") + L"\\");
    std::wstring sub;
    ASSERT_EQ(found_folder_form("sub/", &sub), 1);
    EXPECT_TRUE(sub == L"\\\\?\\" + full_path_of(L"sub") + L"\\");
    std::wstring share;
    ASSERT_EQ(found_folder_form("\\\\server\\share\\", &share), 1);
    EXPECT_TRUE(share == L"\\\\?\\UNC\\server\\share\\");

    // An argument remembered as found reaches its file; the same text held by another argument,
    // as typed, goes as typed, and so does any other name.
    std::string found_nul = "sub/nul.txt";
    std::string found_dot = "sub/a.txt.";
    std::string typed_nul = found_nul;
    remember_found_name(found_nul.c_str(), sub + L"nul.txt");
    remember_found_name(found_dot.c_str(), sub + L"a.txt.");
    std::wstring path;
    ASSERT_EQ(windows_path(found_nul.c_str(), &path), 1);
    EXPECT_TRUE(path == sub + L"nul.txt");
    ASSERT_EQ(windows_path(found_dot.c_str(), &path), 1);
    EXPECT_TRUE(path == sub + L"a.txt.");
    ASSERT_EQ(windows_path(typed_nul.c_str(), &path), 1);
    EXPECT_TRUE(path == L"sub/nul.txt");
    ASSERT_EQ(windows_path("nul.txt", &path), 1);
    EXPECT_TRUE(path == L"nul.txt");
}

TEST(names_windows, order_is_explorers) {
    // Each first name comes before its second, in both directions of the comparison.
    struct row {
        std::string first;
        std::string second;
    };
    const std::vector<row> rows = {
        {"part2.bin", "part10.bin"},
        {"PART2.bin", "part10.bin"},
        {"part9.bin", "part011.bin"},
        {"a.bin", "B.bin"},
        {"b.bin", "été1.txt"}, // accented letters among their kin: b, é, f
        {"été1.txt", "f.txt"},
        {"été1.txt", "ÉTÉ2.txt"},
        {"глава1.bin", "ГЛАВА2.bin"},
        {"ГЛАВА2.bin", "глава10.bin"},
        // Equal but for case: by their bytes, so that the order is total.
        {"PART.BIN", "part.bin"},
    };
    for (const row &r : rows) {
        EXPECT_LT(windows_name_order(r.first, r.second), 0) << r.first << " " << r.second;
        EXPECT_GT(windows_name_order(r.second, r.first), 0) << r.first << " " << r.second;
    }
    EXPECT_EQ(windows_name_order("part.bin", "part.bin"), 0);
}

// A stand-in for the folder listing: every mask lists these names, and the masks it was asked
// for are kept.
std::vector<std::string> masks_asked;
std::int16_t listing_of_three(const char *mask, std::string *names) {
    masks_asked.push_back(mask);
    for (const char *name : {"Part.bin", "part.bin", "PART.BIN"}) {
        *names += name;
        *names += '\0';
    }
    return 1;
}

TEST(names_windows, typed_question_and_dot_forms_are_never_masks) {
    std::vector<std::string> typed = {"quenderlin", "out.bin", "\\\\?\\C:\\w\\Part.bin",
                                      "\\\\.\\C:\\w\\P?rt.bin", "p*.bin"};
    std::vector<char *> vector;
    for (std::string &argument : typed) {
        vector.push_back(argument.data());
    }
    vector.push_back(nullptr);
    int count = static_cast<int>(typed.size());
    char **values = vector.data();
    masks_asked.clear();
    expand_masks(&count, &values, listing_of_three, windows_name_order);
    EXPECT_EQ(masks_asked, std::vector<std::string>{"p*.bin"});
    std::vector<std::string> got(values, values + count);
    EXPECT_EQ(got, (std::vector<std::string>{"quenderlin", "out.bin", typed[2], typed[3],
                                             "PART.BIN", "Part.bin", "part.bin"}));
}

} // namespace
