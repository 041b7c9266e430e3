#include "common/names_windows.hpp"

#include <map>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The bytes of the sequence that lead starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return 2;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return 4;
    }
    return 0;
}

// The value of the whole sequence at the start of text, or -1 when it does not decode: cut short,
// longer than its value needs, or past U+10FFFF.
long decode_one(std::string_view text, std::size_t length) {
    if (length == 0 || text.size() < length) {
        return -1;
    }
    auto lead = static_cast<unsigned char>(text[0]);
    if (length == 1) {
        return lead;
    }
    long value = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) {
            return -1;
        }
        value = (value << 6) | (byte & 0x3f);
    }
    static const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return value < smallest[length] || value > 0x10ffff ? -1 : value;
}

void append_utf8(std::string *text, char32_t value) {
    if (value < 0x80) {
        text->push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        text->push_back(static_cast<char>(0xc0 | (value >> 6)));
        text->push_back(static_cast<char>(0x80 | (value & 0x3f)));
    } else if (value < 0x10000) {
        text->push_back(static_cast<char>(0xe0 | (value >> 12)));
        text->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3f)));
        text->push_back(static_cast<char>(0x80 | (value & 0x3f)));
    } else {
        text->push_back(static_cast<char>(0xf0 | (value >> 18)));
        text->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3f)));
        text->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3f)));
        text->push_back(static_cast<char>(0x80 | (value & 0x3f)));
    }
}

bool starts_with(const std::wstring &text, const wchar_t *start) {
    return text.rfind(start, 0) == 0;
}

// The files masks found, by the arguments that hold their names, for the rest of the process.
std::map<const char *, std::wstring> found_names;

} // namespace

std::string utf8_from_utf16(std::wstring_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto unit = static_cast<char32_t>(text[i]);
        if (is_high_surrogate(unit) && i + 1 < text.size() &&
            is_low_surrogate(static_cast<char32_t>(text[i + 1]))) {
            auto low = static_cast<char32_t>(text[++i]);
            unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(&utf8, unit);
    }
    return utf8;
}

std::size_t utf16_from_utf8(std::string_view text, std::wstring *wide) {
    wide->clear();
    std::size_t undecoded = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
        long value = decode_one(text.substr(i), length);
        if (value < 0) {
            wide->push_back(L'\xfffd');
            ++undecoded;
            ++i;
            continue;
        }
        if (value >= 0x10000) {
            wide->push_back(static_cast<wchar_t>(0xd800 + ((value - 0x10000) >> 10)));
            wide->push_back(static_cast<wchar_t>(0xdc00 + ((value - 0x10000) & 0x3ff)));
        } else {
            wide->push_back(static_cast<wchar_t>(value));
        }
        i += length;
    }
    return undecoded;
}

std::size_t utf8_complete_length(std::string_view bytes) {
    // The last character starts at most three bytes before the end.
    std::size_t start = bytes.size();
    std::size_t behind = 0;
    while (start > 0 && behind < 3 &&
           is_continuation(static_cast<unsigned char>(bytes[start - 1]))) {
        --start;
        ++behind;
    }
    if (start == 0) {
        return bytes.size();
    }
    std::size_t lead = start - 1;
    std::size_t length = sequence_length(static_cast<unsigned char>(bytes[lead]));
    return length > bytes.size() - lead ? lead : bytes.size();
}

namespace {

// The \\?\ form of a full path (C:\x, \\server\share\x); empty for any other path.
std::wstring question_form(const std::wstring &full) {
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
        return full;
    }
    if (starts_with(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    if (full.size() > 2 && full[1] == L':' && full[2] == L'\\') {
        return L"\\\\?\\" + full;
    }
    return std::wstring();
}

// The full path of a name, as the system makes it from the current folder.
std::wstring full_path(const std::wstring &name) {
    DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::wstring();
    }
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::wstring();
    }
    full.resize(length);
    return full;
}

} // namespace

void remember_found_name(const char *argument, std::wstring path) {
    found_names[argument] = std::move(path);
}

std::int16_t found_folder_form(std::string_view folder, std::wstring *form) {
    std::wstring wide;
    if (utf16_from_utf8(folder, &wide) != 0) {
        return 0;
    }
    // The folder with a name in it, so that the system makes its full path: "C:" alone is the
    // current folder of drive C, and "sub\" ends in a separator.
    std::wstring full = full_path(wide + L"*");
    if (full.empty() || full.back() != L'*') {
        return 0;
    }
    full.pop_back();
    *form = question_form(full);
    return form->empty() ? 0 : 1;
}

// Windows refuses a path of MAX_PATH characters or more in most calls, unless the program is
// marked long-path aware (its manifest is) and the machine allows long paths, a registry setting
// that is off by default. The \\?\ form must be absolute, with backslashes and no "." or ".."
// parts, which GetFullPathNameW makes of it; the system takes it then as it is, at any length.
std::int16_t windows_path(const char *name, std::wstring *path) {
    auto found = found_names.find(name);
    if (found != found_names.end()) {
        *path = found->second;
        return 1;
    }
    if (utf16_from_utf8(name, path) != 0) {
        return 0;
    }
    if (starts_with(*path, L"\\\\?\\") || starts_with(*path, L"\\\\.\\")) {
        return 1;
    }
    DWORD needed = GetFullPathNameW(path->c_str(), 0, nullptr, nullptr);
    if (needed <= MAX_PATH) {
        // Short enough, or not a path at all: the system takes it as typed.
        return 1;
    }
    std::wstring long_form = question_form(full_path(*path));
    if (!long_form.empty()) {
        *path = long_form;
    }
    return 1;
}
