#include "front/masks.hpp"

#include "front/run.hpp"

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

bool has_wildcard(const char *argument) {
    for (const char *p = argument; *p != '\0'; ++p) {
        if (*p == '*' || *p == '?') {
            return true;
        }
    }
    return false;
}

// The expanded arguments and the vector that points at them, for the rest of the process.
std::vector<std::string> expanded;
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

namespace {

// The position of the destination: the first argument that is not a switch at its last place,
// as the driver will find it.
int destination_position(int count, char **vector) {
    int keep = 0;
    int remove = 0;
    for (int i = 1; i < count; ++i) {
        keep = is_switch(vector[i], 'K') != 0 ? i : keep;
        remove = is_switch(vector[i], 'D') != 0 ? i : remove;
    }
    for (int i = 1; i < count; ++i) {
        if (i != keep && i != remove) {
            return i;
        }
    }
    return count;
}

} // namespace

void expand_masks(int *count, char ***vector, mask_matcher matcher) {
    int destination = destination_position(*count, *vector);
    bool any = false;
    for (int i = 1; i < *count; ++i) {
        any = any || (i != destination && has_wildcard((*vector)[i]));
    }
    if (!any) {
        return;
    }
    // Every argument is kept as text first, so that the vector is built once all have moved in.
    expanded.clear();
    expanded_vector.clear();
    for (int i = 0; i < *count; ++i) {
        const char *argument = (*vector)[i];
        std::vector<std::string> names;
        // The destination is never taken from a mask: it is emptied, and a mask could name any
        // file.
        if (i > 0 && i != destination && has_wildcard(argument) && matcher(argument, &names) != 0 &&
            !names.empty()) {
            std::sort(names.begin(), names.end(), [](const std::string &x, const std::string &y) {
                return natural_compare(x, y) < 0;
            });
            for (std::string &name : names) {
                // A file named like a switch stays a file: the switches are found by their text.
                if (is_switch(name.c_str(), 'K') != 0 || is_switch(name.c_str(), 'D') != 0) {
                    name = ".\\" + name;
                }
                expanded.push_back(std::move(name));
            }
        } else {
            expanded.emplace_back(argument);
        }
    }
    for (std::string &argument : expanded) {
        expanded_vector.push_back(argument.data());
    }
    expanded_vector.push_back(nullptr);
    *count = static_cast<int>(expanded.size());
    *vector = expanded_vector.data();
}
