#include "fault_streams.hpp"

#include <algorithm>
#include <filesystem>
#include <io.h>
#include <map>
#include <process.h>

// Windows's C runtime gives a stream no calls of one's own: no stream fails on plan here.
std::FILE *fault_stream(fault_plan *, const char *) {
    errno = ENOSYS;
    return nullptr;
}

namespace {

// The file in memory behind each open stream, which writes through a file of its own that the
// system deletes once it is closed ("D").
std::map<std::FILE *, std::shared_ptr<memory_file>> backed;

std::string read_all(std::FILE *stream) {
    std::string bytes;
    char buffer[4096];
    std::rewind(stream);
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        bytes.append(buffer, n);
    }
    return bytes;
}

} // namespace

std::FILE *memory_stream(const std::shared_ptr<memory_file> &file, const char *mode) {
    static unsigned made = 0;
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("quenderlin-memory-" + std::to_string(_getpid()) + "-" + std::to_string(++made));
    std::FILE *stream = _wfopen(path.c_str(), L"w+bD");
    if (stream == nullptr) {
        return nullptr;
    }
    std::fwrite(file->bytes.data(), 1, file->bytes.size(), stream);
    std::fseek(stream, 0, mode[0] == 'a' ? SEEK_END : SEEK_SET);
    backed[stream] = file;
    return stream;
}

void settle_memory_stream(std::FILE *stream) {
    std::fflush(stream);
    long at = std::ftell(stream);
    std::string bytes = read_all(stream);
    std::fseek(stream, at, SEEK_SET);
    memory_file &file = *backed.at(stream);
    if (bytes != file.bytes) {
        file.bytes = bytes;
        ++file.modified;
    }
}

void cut_memory_stream(std::FILE *stream, std::size_t length) {
    settle_memory_stream(stream);
    memory_file &file = *backed.at(stream);
    length = std::min(file.bytes.size(), length);
    long at = std::ftell(stream);
    _chsize(_fileno(stream), static_cast<long>(length));
    std::fseek(stream, std::min(at, static_cast<long>(length)), SEEK_SET);
    file.bytes.resize(length);
    ++file.modified;
}

int close_memory_stream(std::FILE *stream) {
    settle_memory_stream(stream);
    backed.erase(stream);
    return std::fclose(stream);
}
