#include "front/progress.hpp"

#include "front/terminal.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto update_every = std::chrono::milliseconds(250);

// The longest indicator: " 1024.0 KiB" (a value just under 1024 rounded up), or " 100%".
constexpr int widest = 11;

// The indicator of the copy under way, all of it: progress_start sets it afresh for each copy.
struct indicator_state {
    clock_type::time_point started;
    clock_type::time_point last_shown;
    std::string line_text; // the text before the indicator
    int fit = -1;          // whether the indicator fits after the line: -1 not yet looked at
    std::size_t width = 0; // characters of the indicator now on the screen
};

indicator_state indicator;

// Whether the indicator fits after the line. It must not reach the last column: a character there
// leaves the cursor waiting to wrap, and terminals differ in where a backspace then goes. A line
// that fills its last row exactly leaves the same doubt.
bool fits_after_line() {
    int used = text_columns(indicator.line_text.c_str());
    if (used < 0) {
        return false;
    }
    int columns = terminal_columns();
    int column = used % columns;
    if (used > 0 && column == 0) {
        return false;
    }
    return column + widest < columns;
}

// " 42%" of a known size, else the bytes copied in the largest binary unit that keeps the number
// under 1024.
std::string indicator_text(std::int64_t copied, std::int64_t size) {
    char text[32];
    if (size > 0) {
        // A source that grows while it is copied stops at 100.
        double percent = static_cast<double>(copied) * 100.0 / static_cast<double>(size);
        std::snprintf(text, sizeof text, " %3d%%",
                      percent >= 100.0 ? 100 : static_cast<int>(percent));
    } else if (copied < 1024) {
        std::snprintf(text, sizeof text, " %d B", static_cast<int>(copied));
    } else {
        static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        double value = static_cast<double>(copied) / 1024.0;
        std::size_t unit = 0;
        while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
            value /= 1024.0;
            ++unit;
        }
        std::snprintf(text, sizeof text, " %.1f %s", value, units[unit]);
    }
    return text;
}

} // namespace

void progress_start(const char *line) {
    auto now = clock_type::now();
    // Whether it fits is measured only when the indicator is first due, so that short copies
    // cost nothing.
    indicator = indicator_state{now, now, line, -1, 0};
}

void progress_update(std::int64_t copied, std::int64_t size) {
    auto now = clock_type::now();
    if (indicator.fit == 0 || now - indicator.started < quiet_start ||
        now - indicator.last_shown < update_every) {
        return;
    }
    if (indicator.fit < 0) {
        indicator.fit = fits_after_line() ? 1 : 0;
        if (indicator.fit == 0) {
            return;
        }
    }
    indicator.last_shown = now;
    std::string text = indicator_text(copied, size);
    if (text.size() > static_cast<std::size_t>(widest)) {
        return;
    }
    // A shorter text is padded so that nothing of the longer one before it stays; the whole
    // step goes out in one call, so that the terminal never shows half of it.
    if (text.size() < indicator.width) {
        text.append(indicator.width - text.size(), ' ');
    }
    std::string step(indicator.width, '\b');
    step += text;
    std::printf("%s", step.c_str());
    indicator.width = text.size();
}

void progress_end() {
    if (indicator.width == 0) {
        return;
    }
    std::string erase(indicator.width, '\b');
    erase.append(indicator.width, ' ');
    erase.append(indicator.width, '\b');
    std::printf("%s", erase.c_str());
    indicator.width = 0;
}
