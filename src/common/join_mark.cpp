#include "common/join_mark.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each number after a blank, in decimal.
char *put_number(char *at, const char *end, long long value) {
    int n = std::snprintf(at, static_cast<std::size_t>(end - at), " %lld", value);
    return n > 0 && n < end - at ? at + n : at;
}

// Reads " <number>" at *at; false when there is none.
bool take_signed(const char **at, const char *end, std::int64_t *value) {
    const char *p = *at;
    if (p == end || *p != ' ') {
        return false;
    }
    ++p;
    bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    const char *first = p;
    std::uint64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9' && p - first < 20; ++p) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    *at = p;
    *value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return p != first;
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
    const char *end = text + join_mark_room;
    char *at = std::copy(word, word + std::strlen(word), text);
    at = put_number(at, end, mark.whole);
    if (mark.form == join_form::removed) {
        at = put_number(at, end, static_cast<long long>(mark.last.number));
        at = put_number(at, end, mark.last.size);
        at = put_number(at, end, mark.last.modified);
        at = put_number(at, end, mark.last.changed);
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
    removed.last.kind = file_kind::regular;
    std::int64_t number = 0;
    if (take_signed(&at, end, &removed.whole) && take_signed(&at, end, &number) &&
        take_signed(&at, end, &removed.last.size) &&
        take_signed(&at, end, &removed.last.modified) &&
        take_signed(&at, end, &removed.last.changed)) {
        removed.last.number = static_cast<std::uint64_t>(number);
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
