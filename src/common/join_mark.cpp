#include "common/join_mark.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Numbers are written in decimal by hand: the text is the same on every system, whatever its C
// library makes of 64-bit formats.
char *put_number(char *at, std::uint64_t value, bool negative) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    *at++ = ' ';
    if (negative) {
        *at++ = '-';
    }
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

char *put_signed(char *at, std::int64_t value) {
    bool negative = value < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return put_number(at, magnitude, negative);
}

// Reads " <number>" at *at; false when there is none.
bool take_number(const char **at, const char *end, std::uint64_t *value, bool *negative) {
    const char *p = *at;
    if (p == end || *p != ' ') {
        return false;
    }
    ++p;
    *negative = p != end && *p == '-';
    if (*negative) {
        ++p;
    }
    const char *first = p;
    *value = 0;
    for (; p != end && *p >= '0' && *p <= '9' && p - first < 20; ++p) {
        *value = *value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    *at = p;
    return p != first;
}

bool take_signed(const char **at, const char *end, std::int64_t *value) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!take_number(at, end, &magnitude, &negative)) {
        return false;
    }
    *value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

constexpr const char begun_word[] = "join begun";
constexpr const char removed_word[] = "join removed";

bool starts_with(const char *text, std::size_t length, const char *word, std::size_t *after) {
    std::size_t n = std::strlen(word);
    *after = n;
    return length >= n && std::memcmp(text, word, n) == 0;
}

} // namespace

std::size_t join_mark_text(const join_mark &mark, char *text) {
    const char *word = mark.form == join_form::begun ? begun_word : removed_word;
    char *at = std::copy(word, word + std::strlen(word), text);
    at = put_signed(at, mark.whole);
    if (mark.form == join_form::removed) {
        at = put_number(at, mark.last.number, false);
        at = put_signed(at, mark.last.size);
        at = put_signed(at, mark.last.modified);
        at = put_signed(at, mark.last.changed);
    }
    return static_cast<std::size_t>(at - text);
}

join_mark join_mark_from_text(const char *text, std::size_t length) {
    join_mark mark;
    mark.form = join_form::removed;
    const char *end = text + length;
    std::size_t after = 0;
    if (starts_with(text, length, begun_word, &after)) {
        const char *at = text + after;
        join_mark begun;
        begun.form = join_form::begun;
        return take_signed(&at, end, &begun.whole) ? begun : mark;
    }
    if (!starts_with(text, length, removed_word, &after)) {
        return mark;
    }
    const char *at = text + after;
    join_mark removed;
    removed.form = join_form::removed;
    bool negative = false;
    removed.last.kind = file_kind::regular;
    if (take_signed(&at, end, &removed.whole) &&
        take_number(&at, end, &removed.last.number, &negative) && !negative &&
        take_signed(&at, end, &removed.last.size) &&
        take_signed(&at, end, &removed.last.modified) &&
        take_signed(&at, end, &removed.last.changed)) {
        return removed;
    }
    return mark;
}

// The volume is left out: a device's number can change when the machine starts again, which is
// just when a removal that did not reach storage shows.
std::int16_t is_last_removed(const join_mark &mark, const file_facts &file) {
    const file_facts &last = mark.last;
    return mark.form == join_form::removed && last.number != 0 && file.number == last.number &&
                   file.kind == file_kind::regular && file.size == last.size &&
                   file.modified == last.modified && file.changed == last.changed
               ? 1
               : 0;
}
