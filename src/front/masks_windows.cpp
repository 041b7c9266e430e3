// The Windows matcher for wildcard masks. cmd.exe hands masks over as typed; the C runtime could
// expand them, but through the ANSI code page, in the folder's order and folders included. The
// folder is listed with the wide Find calls and every name is matched here against its long name
// alone: the system's own matching also tries a file's short name (X~1.BIN for x.binary), so that
// *.bin would name x.binary too.
#include "front/masks_windows.hpp"

#include "common/names_windows.hpp"
#include "front/masks.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The units of the character at: two for a surrogate pair, else one.
std::size_t character_units(std::wstring_view text, std::size_t at) {
    bool pair = at + 1 < text.size() && text[at] >= 0xd800 && text[at] <= 0xdbff &&
                text[at + 1] >= 0xdc00 && text[at + 1] <= 0xdfff;
    return pair ? 2 : 1;
}

// Equal without regard to case, as names compare on Windows.
bool same_character(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The mask's own matching, character by character.
bool plain_matches(std::wstring_view pattern, std::wstring_view name) {
    if (pattern == L"*.*") {
        return true;
    }
    constexpr std::size_t none = std::wstring_view::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    // After the last *: where the pattern goes on, and where in the name the * stops for now.
    std::size_t after_star = none;
    std::size_t star_end = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            after_star = ++p;
            star_end = n;
            continue;
        }
        std::size_t name_units = character_units(name, n);
        if (p < pattern.size()) {
            std::size_t pattern_units = character_units(pattern, p);
            if (pattern[p] == L'?' ||
                same_character(pattern.substr(p, pattern_units), name.substr(n, name_units))) {
                p += pattern_units;
                n += name_units;
                continue;
            }
        }
        if (after_star == none) {
            return false;
        }
        // The * takes one more character, and the rest of the pattern is tried after it.
        star_end += character_units(name, star_end);
        n = star_end;
        p = after_star;
    }
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

// A mask is read as Windows reads a name: blanks and dots at its end are left out, so that
// *.bin. and "*.bin " name the .bin files. A mask that ends in *. keeps its meaning in cmd: the
// files without an extension (*. names README and not x.bin; READ*. names README).
bool wide_matches(std::wstring_view pattern, std::wstring_view name) {
    while (!pattern.empty() && pattern.back() == L' ') {
        pattern.remove_suffix(1);
    }
    if (pattern.size() > 1 && pattern.ends_with(L"*.")) {
        return name.find(L'.') == std::wstring_view::npos &&
               plain_matches(pattern.substr(0, pattern.size() - 1), name);
    }
    while (!pattern.empty() && (pattern.back() == L'.' || pattern.back() == L' ')) {
        pattern.remove_suffix(1);
    }
    return plain_matches(pattern, name);
}

// What one mask found: the argument that held it, and the files it listed, each by the text of
// the argument it becomes (the mask's folder part and the name) with the full \\?\ form of the
// file.
struct mask_findings {
    const char *mask;
    std::map<std::string, std::wstring> files;
};

std::vector<mask_findings> findings;

} // namespace

// Explorer's order: runs of digits by their value, every letter without regard to case, in the
// user's language (so ГЛАВА2 after глава1, ÉTÉ2 after été1). Names that it holds equal (in case
// only, or in leading zeros) are then ordered by their bytes, so that the order is total.
int windows_name_order(std::string_view a, std::string_view b) {
    std::wstring x;
    std::wstring y;
    utf16_from_utf8(a, &x);
    utf16_from_utf8(b, &y);
    int order = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE | SORT_DIGITSASNUMBERS,
                                x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), nullptr, nullptr, 0);
    if (order == CSTR_LESS_THAN) {
        return -1;
    }
    if (order == CSTR_GREATER_THAN) {
        return 1;
    }
    // 0 when the system cannot compare them: the order of the other systems then.
    return order == CSTR_EQUAL ? a.compare(b) : natural_compare(a, b);
}

std::int16_t name_matches(const char *pattern, const char *name) {
    std::wstring wide_pattern;
    std::wstring wide_name;
    bool decoded =
        utf16_from_utf8(pattern, &wide_pattern) == 0 && utf16_from_utf8(name, &wide_name) == 0;
    return decoded && wide_matches(wide_pattern, wide_name) ? 1 : 0;
}

// Plain files only: folders, and hidden and system files (desktop.ini, Thumbs.db), stay out.
// Each file found is kept with its full \\?\ form, by which it is then opened, checked and
// removed (keep_found_names): the name alone could lead elsewhere (nul.txt to the null device,
// "a.txt." to a.txt). The argument a name becomes is its folder part as typed and the name as
// listed, or .\ and the name for a name that reads as a switch (front/masks.cpp).
std::int16_t windows_mask_matches(const char *mask, std::string *names) {
    std::string folder(mask_folder(mask));
    std::wstring pattern;
    std::wstring every_name;
    std::wstring folder_form;
    if (utf16_from_utf8(mask + folder.size(), &pattern) != 0 ||
        windows_path((folder + "*").c_str(), &every_name) == 0 ||
        found_folder_form(folder, &folder_form) == 0) {
        return 0;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(every_name.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // A folder that does not exist holds no file.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
    }
    constexpr DWORD left_out =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    mask_findings found_here{mask, {}};
    do {
        if ((found.dwFileAttributes & left_out) == 0 && wide_matches(pattern, found.cFileName)) {
            std::string name = utf8_from_utf16(found.cFileName);
            found_here.files[folder + name] = folder_form + found.cFileName;
            *names += name;
            *names += '\0';
        }
    } while (FindNextFileW(search, &found) != 0);
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        return 0;
    }
    findings.push_back(std::move(found_here));
    return 1;
}

// expand_masks keeps every typed argument in its place and puts, in place of a mask that listed
// files, one argument for each of them; a mask that listed none, or could not be listed, stays
// as typed.
void keep_found_names(int typed_count, char *const *typed, char *const *expanded) {
    int at = 0;
    for (int i = 0; i < typed_count; ++i) {
        auto mask = std::find_if(findings.begin(), findings.end(),
                                 [&](const mask_findings &f) { return f.mask == typed[i]; });
        if (mask == findings.end() || mask->files.empty()) {
            ++at;
            continue;
        }
        for (std::size_t n = 0; n < mask->files.size(); ++n, ++at) {
            std::string_view argument = expanded[at];
            auto file = mask->files.find(
                std::string(argument.starts_with(".\\") ? argument.substr(2) : argument));
            if (file != mask->files.end()) {
                remember_found_name(expanded[at], file->second);
            }
        }
    }
    findings.clear();
}
