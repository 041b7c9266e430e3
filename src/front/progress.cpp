#include "front/progress.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto update_every = std::chrono::milliseconds(250);

clock_type::time_point started;
clock_type::time_point last_shown;
std::size_t shown_width = 0;

// Moves the cursor back over the indicator: a backspace works on every terminal, and the
// indicator is short enough to stay on the line it starts on.
void back_over(std::size_t width) {
    std::printf("%s", std::string(width, '\b').c_str());
}

} // namespace

void progress_start() {
    started = clock_type::now();
    last_shown = started;
    shown_width = 0;
}

void progress_update(std::int64_t copied, std::int64_t size) {
    auto now = clock_type::now();
    if (now - started < quiet_start || now - last_shown < update_every) {
        return;
    }
    last_shown = now;
    char text[48];
    if (size > 0) {
        // A source that grows while it is copied stops at 100.
        std::int64_t percent = copied >= size ? 100 : copied * 100 / size;
        std::snprintf(text, sizeof text, " %3d%%", static_cast<int>(percent));
    } else {
        std::snprintf(text, sizeof text, " %.1f MiB", static_cast<double>(copied) / (1 << 20));
    }
    std::string shown = text;
    if (shown.size() < shown_width) {
        shown.append(shown_width - shown.size(), ' ');
    }
    back_over(shown_width);
    std::printf("%s", shown.c_str());
    shown_width = shown.size();
}

void progress_end() {
    if (shown_width == 0) {
        return;
    }
    back_over(shown_width);
    std::printf("%s", std::string(shown_width, ' ').c_str());
    back_over(shown_width);
    shown_width = 0;
}
