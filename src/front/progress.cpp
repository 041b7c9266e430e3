#include "front/progress.hpp"

#include "common/report.hpp"
#include "common/run_state.hpp"
#include "front/terminal.hpp"
#include "transfer/file_access.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto quiet_start = std::chrono::seconds(1);
// At most four updates a second.
constexpr auto update_every = std::chrono::milliseconds(250);

// The widest of the short indicators: " 1024.0 KiB" (a value just under 1024 rounded up), or
// " 100%". A short one is shown alone where the whole indicator does not fit.
constexpr int widest_short = 11;

// The sources of the run, looked at once when its first copy starts: their number and, when
// every one is a regular file, their sizes.
struct run_sizes {
    char **args = nullptr; // the run they belong to
    int arg_count = 0;
    int count = 0;                    // sources in the run
    std::int64_t total = -1;          // the sum of their sizes; -1 when one is not a regular file
    std::vector<std::int64_t> before; // the sizes of those before each, while all are known
};

// The indicator of the copy under way, all of it: progress_start sets it afresh for each copy.
struct indicator_state {
    clock_type::time_point started;
    clock_type::time_point last_shown;
    std::string line_text; // the text before the indicator
    int fit = -1;          // whether the short indicator fits after the line: -1 not yet looked at
    int room = 0;          // the columns it may take
    std::size_t width = 0; // characters of the indicator now on the screen
    int place = 0;         // the source's place among the run's sources, from 1
    std::int64_t before = -1; // the sizes of the sources before it, when all are known
};

indicator_state indicator;
run_sizes sizes;

// Where nothing is kept for a signal: the step alone.
void print_step(const char *step, const char *) {
    if (step[0] != '\0') {
        say("%s", step);
    }
}

// The columns left after the line, short of the last one: a character there leaves the cursor
// waiting to wrap, and terminals differ in where a backspace then goes. A line that fills its
// last row exactly leaves the same doubt. 0 when nothing fits.
int room_after_line() {
    int used = text_columns(indicator.line_text.c_str());
    if (used < 0) {
        return 0;
    }
    int columns = terminal_columns();
    int column = used % columns;
    if (used > 0 && column == 0) {
        return 0;
    }
    return columns - column - 1;
}

// Up to 32 characters of one figure or part of the indicator: fixed buffers, without the
// std::string sums on which g++ 12 warns wrongly at -O3.
struct part_text {
    char text[32];
};

// value in the largest binary unit that keeps the number under 1024, with one decimal ("768.0
// KiB"), after a space; whole bytes under 1024.
part_text in_units(const char *before, double value, const char *after) {
    part_text part{};
    if (value < 1024.0) {
        std::snprintf(part.text, sizeof part.text, "%s%d B%s", before, static_cast<int>(value),
                      after);
        return part;
    }
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    value /= 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(part.text, sizeof part.text, "%s%.1f %s%s", before, value, units[unit], after);
    return part;
}

// Whole percent of part in whole; a source that grows while it is copied stops at 100.
int percent_of(std::int64_t part, std::int64_t whole) {
    double percent = static_cast<double>(part) * 100.0 / static_cast<double>(whole);
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

// " 42%" of a known size, else the bytes copied.
part_text short_text(std::int64_t copied, std::int64_t size) {
    if (size > 0) {
        part_text part{};
        std::snprintf(part.text, sizeof part.text, " %3d%%", percent_of(copied, size));
        return part;
    }
    return in_units(" ", static_cast<double>(copied), "");
}

// The parts of the indicator after the short text, in the order shown.
enum part_index { rate_part, left_part, place_part, all_part, part_count };

// The short text, then the rate since the copy started and, for a known size, the time left at
// that rate; for a run of more than one source the source's place ("3/12") and, when every size
// is known, the run's own percentage. Where it all does not fit in room, parts are left out, the
// run's percentage first, then the rate, the place and the time left.
std::string whole_text(std::int64_t copied, std::int64_t size, double seconds, std::size_t room) {
    part_text parts[part_count] = {};
    double rate = seconds > 0.0 ? static_cast<double>(copied) / seconds : 0.0;
    parts[rate_part] = in_units("  ", rate, "/s");
    if (size > 0 && rate > 0.0) {
        double left = copied >= size ? 0.0 : static_cast<double>(size - copied) / rate;
        // Beyond 99 hours the figure says nothing more.
        auto whole = static_cast<long long>(left < 359999.0 ? left + 0.5 : 359999.0);
        if (whole >= 3600) {
            std::snprintf(parts[left_part].text, sizeof parts[left_part].text,
                          "  %lld:%02lld:%02lld left", whole / 3600, whole / 60 % 60, whole % 60);
        } else {
            std::snprintf(parts[left_part].text, sizeof parts[left_part].text, "  %lld:%02lld left",
                          whole / 60, whole % 60);
        }
    }
    if (sizes.count > 1) {
        std::snprintf(parts[place_part].text, sizeof parts[place_part].text, "  %d/%d",
                      indicator.place, sizes.count);
        if (sizes.total > 0 && indicator.before >= 0) {
            std::int64_t done = indicator.before + (size > 0 && copied > size ? size : copied);
            std::snprintf(parts[all_part].text, sizeof parts[all_part].text, ", %d%% of all",
                          percent_of(done, sizes.total));
        }
    }
    static const part_index left_out_first[] = {all_part, rate_part, place_part, left_part};
    part_text first = short_text(copied, size);
    for (part_index dropped : left_out_first) {
        std::string text = first.text;
        for (const part_text &shown : parts) {
            text += shown.text;
        }
        if (text.size() <= room) {
            return text;
        }
        parts[dropped].text[0] = '\0';
    }
    return first.text;
}

// The sources of a run are every file name after the destination. Their sizes are looked at when
// the run's first copy starts, before any is removed, and only for the live indicator.
void look_at_run() {
    if (sizes.args == state.args && sizes.arg_count == state.arg_count && indicator.place > 1) {
        return;
    }
    sizes = run_sizes{state.args, state.arg_count, 0, 0, {}};
    for (int p = next_source(next_source(0)); p < state.arg_count; p = next_source(p)) {
        ++sizes.count;
        file_facts facts{};
        if (sizes.total >= 0 && files.name_facts(state.args[p], &facts) == 0 &&
            facts.kind == file_kind::regular) {
            sizes.before.push_back(sizes.total);
            sizes.total += facts.size;
        } else {
            sizes.total = -1;
        }
    }
}

// The place of the source at position state.arg_index among the run's sources, from 1: counted on
// from the last copy's when the driver has moved forward in the same run, so that a run of many
// sources costs no more than one walk over them.
void find_place() {
    static char **last_args = nullptr;
    static int last_switches[3] = {};
    static int last_index = 0;
    static int last_place = 0;
    int switches[3] = {state.arg_count, state.keep_switch_pos, state.delete_switch_pos};
    int p = next_source(next_source(0));
    int place = 0;
    if (last_args == state.args && std::memcmp(last_switches, switches, sizeof switches) == 0 &&
        last_index >= p && last_index <= state.arg_index) {
        p = last_index;
        place = last_place - 1;
    }
    for (; p <= state.arg_index && p < state.arg_count; p = next_source(p)) {
        ++place;
    }
    last_args = state.args;
    std::memcpy(last_switches, switches, sizeof switches);
    last_index = state.arg_index;
    last_place = place;
    indicator.place = place;
}

} // namespace

progress_writer progress_write = print_step;

void progress_start(const char *line) {
    auto now = clock_type::now();
    // Whether it fits is measured only when the indicator is first due, so that short copies
    // cost nothing.
    indicator = indicator_state{now, now, line, -1, 0, 0, 0, -1};
    if (state.progress == progress_update && state.args != nullptr) {
        find_place();
        look_at_run();
        if (sizes.total >= 0 && indicator.place >= 1 &&
            static_cast<std::size_t>(indicator.place) <= sizes.before.size()) {
            indicator.before = sizes.before[static_cast<std::size_t>(indicator.place - 1)];
        }
    }
    // Should a signal end the process during the copy, its line is ended.
    progress_write("", "\n");
}

void progress_update(std::int64_t copied, std::int64_t size) {
    auto now = clock_type::now();
    if (indicator.fit == 0 || now - indicator.started < quiet_start ||
        now - indicator.last_shown < update_every) {
        return;
    }
    if (indicator.fit < 0) {
        indicator.room = room_after_line();
        indicator.fit = indicator.room >= widest_short ? 1 : 0;
        if (indicator.fit == 0) {
            return;
        }
    }
    indicator.last_shown = now;
    double seconds = std::chrono::duration<double>(now - indicator.started).count();
    std::string text = whole_text(copied, size, seconds, static_cast<std::size_t>(indicator.room));
    // A shorter text is padded so that nothing of the longer one before it stays, where there is
    // room; the whole step goes out in one call, so that the terminal never shows half of it.
    if (text.size() < indicator.width) {
        text.append(indicator.width - text.size(), ' ');
    }
    std::string step(indicator.width, '\b');
    step += text;
    indicator.width = text.size();
    std::string on_signal(indicator.width, '\b');
    on_signal.append(indicator.width, ' ');
    on_signal.append(indicator.width, '\b');
    on_signal += '\n';
    progress_write(step.c_str(), on_signal.c_str());
}

void progress_end() {
    std::string erase(indicator.width, '\b');
    erase.append(indicator.width, ' ');
    erase.append(indicator.width, '\b');
    indicator.width = 0;
    progress_write(erase.c_str(), "");
}

void progress_line_pending() {
    progress_write("", "\n");
}

void progress_line_done() {
    progress_write("", "");
}
