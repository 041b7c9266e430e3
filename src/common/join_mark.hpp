#pragma once

#include "common/file_facts.hpp"

#include <cstddef>
#include <cstdint>

// The mark of a join under way under -d, kept with the destination until a run on it completes.
// It tells a later run how far the join in the destination is whole: what lies past that length
// is a torn copy of a source that still exists, which a run with -k cuts off before it appends.
// Once a source has been removed it also says that the destination holds the only copy of bytes,
// and a run without -k is then refused.
enum class join_form : std::int16_t {
    none,
    begun,   // a -d run began its join here and has removed no source of it yet
    removed, // sources were removed whose bytes are only here
};

struct join_mark {
    join_form form = join_form::none;
    // The destination's length up to which the join is whole: its length when the join began,
    // then after the last source whose removal began. -1 when the mark does not say (a mark of an
    // earlier version).
    std::int64_t whole = -1;
    // removed: the source whose removal began last, as its copy ended. Should the removal not have
    // happened (the process killed before it, the power cut after it), that file is still there,
    // unchanged, and its bytes are in already.
    file_facts last{};
};

// The mark as a short line of text, as it is stored: at most join_mark_room bytes.
constexpr std::size_t join_mark_room = 128;
std::size_t join_mark_text(const join_mark &mark, char *text);
// The mark a stored text holds; a text of no known form is a mark of removed sources that does
// not say how far the join is whole.
join_mark join_mark_from_text(const char *text, std::size_t length);

// 1 when the file is the one whose removal began last, unchanged since: the same file, size and
// times. A file of no identity never is.
std::int16_t is_last_removed(const join_mark &mark, const file_facts &file);
