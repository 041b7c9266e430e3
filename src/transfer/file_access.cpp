#include "transfer/file_access.hpp"

#include <cstdlib>

file_access files = system_file_access();

std::FILE *open_stream(const char *name, const char *mode) {
    return std::fopen(name, mode);
}

int close_stream(std::FILE *stream) {
    return std::fclose(stream);
}

int remove_file(const char *name) {
    return std::remove(name);
}

void *allocate_memory(std::size_t size) {
    return std::malloc(size);
}
