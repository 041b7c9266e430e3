#include "transfer/file_access.hpp"

#include <cerrno>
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

void *allocate_memory(std::size_t *size) {
    return std::malloc(*size);
}

int no_folder_to_open(const char *) {
    return 0;
}

int no_folder_to_sync(int) {
    return 0;
}

int nothing_to_let_go(int) {
    return 0;
}

int no_claim(std::FILE *) {
    errno = ENOSYS;
    return -1;
}

int nothing_to_release(std::FILE *) {
    return 0;
}

std::int64_t no_kernel_copy(std::FILE *, std::FILE *, std::size_t) {
    errno = ENOSYS;
    return -1;
}

int no_read_ahead(ahead_read *, int) {
    errno = ENOSYS;
    return -1;
}

std::int64_t no_gathered_write(std::FILE *, const byte_run *, int) {
    errno = ENOSYS;
    return -1;
}

int no_holes(std::FILE *, std::int64_t *, std::int64_t *) {
    errno = ENOSYS;
    return -1;
}

int no_extension(std::FILE *, std::int64_t) {
    errno = ENOSYS;
    return -1;
}

int no_mark_kept(std::FILE *, char *, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

int cannot_mark(std::FILE *, const char *, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

int no_mark_to_remove(std::FILE *) {
    return 0;
}

int cannot_cut(std::FILE *, std::int64_t) {
    errno = ENOSYS;
    return -1;
}

int no_entry_compared(const char *, const char *) {
    return 0;
}

int no_mark_file(const char *, std::string *, std::string *) {
    errno = ENOTSUP;
    return -1;
}

int nothing_to_hide(const char *) {
    return 0;
}

int not_a_mark_file(const char *) {
    return 0;
}

int no_report_to_drop() {
    errno = ENOSYS;
    return -1;
}

std::chrono::steady_clock::time_point no_clock() {
    return {};
}

std::int64_t read_stream(std::FILE *stream, char *buffer, std::size_t size) {
    std::size_t n = std::fread(buffer, 1, size, stream);
    return n == 0 && std::ferror(stream) != 0 ? -1 : static_cast<std::int64_t>(n);
}

std::FILE *nothing_to_adopt(int) {
    errno = ENOSYS;
    return nullptr;
}

int cannot_watch(std::FILE *) {
    errno = ENOSYS;
    return -1;
}

int no_watch_broken(int) {
    return 1;
}

int one_core() {
    return 1;
}

int no_threads(void (*)(int), int) {
    errno = ENOSYS;
    return -1;
}

int nothing_to_note(std::FILE *, const file_facts *) {
    return 0;
}

int nothing_to_end() {
    return 0;
}
