#pragma once

// The file names among the arguments: the destination, then each source in the order of joining.
// Entry 0, the program's name, and the recorded positions of the two switches name no file.

// The position of the first file name after position p; count when there is none. From 0 it is
// the destination's position.
inline int next_file_argument(int p, int count, int keep_pos, int delete_pos) {
    do {
        ++p;
    } while (p < count && (p == keep_pos || p == delete_pos));
    return p < count ? p : count;
}
