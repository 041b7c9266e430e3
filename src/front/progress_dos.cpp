// DOS has no live indicator: the program has no clock worth the name and no floating point to
// work out a percentage with. "in progress..." stands alone until "Complete!" follows it.
#include "front/progress.hpp"

void progress_start(const char *) {}

void progress_update(std::int64_t, std::int64_t) {}

void progress_end() {}

void progress_line_pending() {}

void progress_line_done() {}
