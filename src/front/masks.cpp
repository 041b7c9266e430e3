#include "front/masks.hpp"

#include "common/arguments.hpp"
#include "front/run.hpp"
#include "transfer/file_access.hpp"

#include <algorithm>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The digits of a run without its leading zeros.
std::string_view value_digits(std::string_view run) {
    std::size_t zeros = 0;
    while (zeros + 1 < run.size() && run[zeros] == '0') {
        ++zeros;
    }
    return run.substr(zeros);
}

std::size_t digit_run(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return end - at;
}

// A name in the system's own \\?\ or \\.\ form is taken as it stands: the ? there is part of the
// form, and no shell expands such a name.
bool has_wildcard(const char *argument) {
    std::string_view text = argument;
    if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\")) {
        return false;
    }
    for (const char *p = argument; *p != '\0'; ++p) {
        if (*p == '*' || *p == '?') {
            return true;
        }
    }
    return false;
}

// The expanded arguments, each followed by a NUL byte, and the vector that points into them, for
// the rest of the process. One block of text rather than a string each: on DOS every name shares
// 64 KiB with the program and the copy buffer.
std::string expanded;
std::vector<char *> expanded_vector;

} // namespace

int natural_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t a_length = digit_run(a, i);
            std::size_t b_length = digit_run(b, j);
            std::string_view x = value_digits(a.substr(i, a_length));
            std::string_view y = value_digits(b.substr(j, b_length));
            if (x.size() != y.size()) {
                return x.size() < y.size() ? -1 : 1;
            }
            int order = x.compare(y);
            if (order != 0) {
                return order;
            }
            i += a_length;
            j += b_length;
            continue;
        }
        char x = lower(a[i]);
        char y = lower(b[j]);
        if (x != y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    return a.compare(b);
}

std::string_view mask_folder(const char *mask) {
    std::string_view text = mask;
    std::size_t end = text.find_last_of("\\:/");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

namespace {

// Appends the names one mask lists, with its folder part, in the given order; answers 0 when it
// names nothing, or when the system cannot list it.
std::int16_t append_matches(const char *mask, mask_matcher matcher, name_order order) {
    std::string names;
    if (matcher(mask, &names) == 0 || names.empty()) {
        return 0;
    }
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        starts.push_back(at);
    }
    std::sort(starts.begin(), starts.end(), [&names, order](std::size_t x, std::size_t y) {
        return order(names.c_str() + x, names.c_str() + y) < 0;
    });
    std::string_view folder = mask_folder(mask);
    std::int16_t named = 0;
    for (std::size_t at : starts) {
        const char *name = names.c_str() + at;
        // The file that keeps a join's mark is hidden where the drive keeps that attribute; by
        // its name it is passed by where the drive does not (a folder of the host under DOSBox).
        if (files.is_mark_file(name) != 0) {
            continue;
        }
        named = 1;
        // A file named like a switch stays a file: the switches are found by their text.
        if (folder.empty() && (is_switch(name, 'K') != 0 || is_switch(name, 'D') != 0)) {
            expanded += ".\\";
        }
        expanded += folder;
        expanded += name;
        expanded += '\0';
    }
    return named;
}

} // namespace

void expand_masks(int *count, char ***vector, mask_matcher matcher, name_order order) {
    int keep = 0;
    int remove = 0;
    find_switches(*count, *vector, &keep, &remove);
    // The destination is never taken from a mask: it is emptied, and a mask could name any file.
    int destination = next_file_argument(0, *count, keep, remove);
    bool any = false;
    for (int i = 1; i < *count; ++i) {
        any = any || (i != destination && has_wildcard((*vector)[i]));
    }
    if (!any) {
        return;
    }
    expanded.clear();
    for (int i = 0; i < *count; ++i) {
        const char *argument = (*vector)[i];
        if (i == 0 || i == destination || !has_wildcard(argument) ||
            append_matches(argument, matcher, order) == 0) {
            expanded += argument;
            expanded += '\0';
        }
    }
    // The text is whole before the vector points into it.
    expanded_vector.clear();
    for (std::size_t at = 0; at < expanded.size(); at = expanded.find('\0', at) + 1) {
        expanded_vector.push_back(expanded.data() + at);
    }
    expanded_vector.push_back(nullptr);
    *count = static_cast<int>(expanded_vector.size() - 1);
    *vector = expanded_vector.data();
}
