#include "front/progress.hpp"

#include <cstdio>
#include <io.h>

std::int16_t stdout_is_terminal() {
    return _isatty(_fileno(stdout)) != 0 ? 1 : 0;
}
