#include "front/progress.hpp"

#include <cstdio>
#include <unistd.h>

std::int16_t stdout_is_terminal() {
    return isatty(fileno(stdout)) != 0 ? 1 : 0;
}
