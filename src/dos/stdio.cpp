// The C streams on DOS handles. Files are always binary: what is written is what lands on the
// disk. Standard output and error are text: each "\n" goes out as CR LF, the DOS line end, on
// the console and in redirected output alike.
#include "dos/stdio.hpp"

#include "dos/dos_call.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

stdio_calls stdio_system = {dos_read, dos_write};

namespace {

enum : std::uint16_t {
    is_open = 0x01,
    can_read = 0x02,
    can_write = 0x04,
    appends = 0x08, // every write goes to the file's end
    is_text = 0x10, // "\n" goes out as CR LF
    at_end = 0x20,
    failed = 0x40,
};

struct stream {
    std::uint16_t handle;
    std::uint16_t flags;
    char *buffer; // null: every write goes straight to DOS
    std::uint16_t capacity;
    std::uint16_t used;
};

// Standard input, output and error, then the files that fopen opens; DOS itself gives a
// process 20 handles, 5 of them taken by the standard devices.
constexpr int stream_count = 8;
stream streams[stream_count];

// Large enough for the longest line the tool prints.
char stdout_buffer[512];

// The largest count that one DOS read or write is asked for (its count is 16-bit).
constexpr std::size_t largest_call = 0x8000;

stream *of(std::FILE *file) {
    return reinterpret_cast<stream *>(file);
}

std::FILE *as_file(stream *s) {
    return reinterpret_cast<std::FILE *>(s);
}

// The stream flags of a mode; 0 for a mode that does not exist here. Only the binary modes do:
// there is no text translation for files.
std::uint16_t mode_flags(const char *mode) {
    if (std::strcmp(mode, "rb") == 0) {
        return is_open | can_read;
    }
    if (std::strcmp(mode, "wb") == 0) {
        return is_open | can_write;
    }
    if (std::strcmp(mode, "ab") == 0) {
        return is_open | can_write | appends;
    }
    return 0;
}

// Hands n bytes to DOS. A write that takes fewer bytes than asked (a full disk) or fails marks
// the stream failed.
bool write_through(stream &s, const char *data, std::size_t n) {
    while (n > 0) {
        auto count = static_cast<std::uint16_t>(n < largest_call ? n : largest_call);
        std::uint32_t position = 0;
        std::uint16_t done = 0;
        if (((s.flags & appends) != 0 && dos_seek(s.handle, 0, 2, &position) == 0) ||
            stdio_system.write(s.handle, data, count, &done) == 0) {
            s.flags |= failed;
            errno = dos_errno();
            return false;
        }
        if (done != count) {
            s.flags |= failed;
            errno = ENOSPC;
            return false;
        }
        data += count;
        n -= count;
    }
    return true;
}

bool flush_buffer(stream &s) {
    if (s.buffer == nullptr || s.used == 0) {
        return true;
    }
    std::uint16_t n = s.used;
    s.used = 0;
    return write_through(s, s.buffer, n);
}

bool put_bytes(stream &s, const char *data, std::size_t n) {
    if (s.buffer == nullptr) {
        return write_through(s, data, n);
    }
    if (s.used + n > s.capacity) {
        if (!flush_buffer(s)) {
            return false;
        }
        if (n > s.capacity) {
            return write_through(s, data, n);
        }
    }
    std::memcpy(s.buffer + s.used, data, n);
    s.used = static_cast<std::uint16_t>(s.used + n);
    return true;
}

bool write_bytes(stream &s, const char *data, std::size_t n) {
    if ((s.flags & can_write) == 0) {
        s.flags |= failed;
        errno = EBADF;
        return false;
    }
    if ((s.flags & is_text) == 0) {
        return put_bytes(s, data, n);
    }
    for (;;) {
        const void *line_end = std::memchr(data, '\n', n);
        if (line_end == nullptr) {
            return put_bytes(s, data, n);
        }
        auto length = static_cast<std::size_t>(static_cast<const char *>(line_end) - data);
        if (!put_bytes(s, data, length) || !put_bytes(s, "\r\n", 2)) {
            return false;
        }
        data += length + 1;
        n -= length + 1;
    }
}

// Where formatted output goes: a stream, or a character array of a given size.
struct sink {
    stream *s;
    char *text;
    std::size_t room;
    std::size_t length; // characters produced, written or not
};

void emit(sink &out, const char *data, std::size_t n) {
    if (out.s != nullptr) {
        write_bytes(*out.s, data, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if (out.length + i + 1 < out.room) {
                out.text[out.length + i] = data[i];
            }
        }
    }
    out.length += n;
}

void emit_repeated(sink &out, char c, int count) {
    for (int i = 0; i < count; ++i) {
        emit(out, &c, 1);
    }
}

// One field: the text padded to width, on the left unless left_align.
void emit_field(sink &out, const char *text, std::size_t n, int width, bool left_align, char pad) {
    int fill = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
    if (!left_align) {
        emit_repeated(out, pad, fill);
    }
    emit(out, text, n);
    if (left_align) {
        emit_repeated(out, ' ', fill);
    }
}

// %d, %i, %u, %x, %X, %o, %c, %s, %p and %%, with the flags '-' and '0', a width, a precision
// for %s, and the lengths h, hh, l, ll, z, j and t.
void format(sink &out, const char *f, std::va_list args) {
    while (*f != '\0') {
        const char *run = f;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        emit(out, run, static_cast<std::size_t>(f - run));
        if (*f == '\0') {
            break;
        }
        ++f;
        bool left_align = false;
        char pad = ' ';
        for (;; ++f) {
            if (*f == '-') {
                left_align = true;
            } else if (*f == '0') {
                pad = '0';
            } else if (*f != '+' && *f != ' ' && *f != '#') {
                break;
            }
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(args, int);
            ++f;
        }
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + (*f++ - '0');
        }
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(args, int);
                ++f;
            }
            while (*f >= '0' && *f <= '9') {
                precision = precision * 10 + (*f++ - '0');
            }
        }
        int longs = 0;
        while (*f == 'l' || *f == 'h' || *f == 'z' || *f == 'j' || *f == 't') {
            longs += *f == 'l' || *f == 'j' ? 1 : 0;
            ++f;
        }
        char conversion = *f;
        if (conversion == '\0') {
            break;
        }
        ++f;
        char digits[24];
        char *end = digits + sizeof digits;
        char *p = end;
        if (conversion == 's') {
            const char *text = va_arg(args, const char *);
            if (text == nullptr) {
                text = "(null)";
            }
            std::size_t n = std::strlen(text);
            if (precision >= 0 && static_cast<std::size_t>(precision) < n) {
                n = static_cast<std::size_t>(precision);
            }
            emit_field(out, text, n, width, left_align, ' ');
            continue;
        }
        if (conversion == 'c') {
            char c = static_cast<char>(va_arg(args, int));
            emit_field(out, &c, 1, width, left_align, ' ');
            continue;
        }
        if (conversion == '%') {
            emit(out, "%", 1);
            continue;
        }
        unsigned long long value = 0;
        bool negative = false;
        if (conversion == 'd' || conversion == 'i') {
            long long v = longs >= 2   ? va_arg(args, long long)
                          : longs == 1 ? va_arg(args, long)
                                       : va_arg(args, int);
            negative = v < 0;
            value = negative ? 0ULL - static_cast<unsigned long long>(v)
                             : static_cast<unsigned long long>(v);
        } else if (conversion == 'p') {
            value = reinterpret_cast<std::uintptr_t>(va_arg(args, void *));
            conversion = 'x';
        } else {
            value = longs >= 2   ? va_arg(args, unsigned long long)
                    : longs == 1 ? va_arg(args, unsigned long)
                                 : va_arg(args, unsigned);
        }
        unsigned base = conversion == 'x' || conversion == 'X' ? 16 : conversion == 'o' ? 8 : 10;
        const char *symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            *--p = symbols[value % base];
            value /= base;
        } while (value != 0);
        if (negative && pad == '0' && !left_align) {
            emit(out, "-", 1);
            width = width > 0 ? width - 1 : 0;
        } else if (negative) {
            *--p = '-';
        }
        emit_field(out, p, static_cast<std::size_t>(end - p), width, left_align,
                   left_align ? ' ' : pad);
    }
}

int finish(sink &out) {
    if (out.s != nullptr && (out.s->flags & failed) != 0) {
        return -1;
    }
    return static_cast<int>(out.length);
}

} // namespace

extern "C" {

std::FILE *stdin = as_file(&streams[0]);
std::FILE *stdout = as_file(&streams[1]);
std::FILE *stderr = as_file(&streams[2]);

std::FILE *fopen(const char *name, const char *mode) {
    std::uint16_t flags = mode_flags(mode);
    std::uint16_t handle = 0;
    if (flags == 0) {
        errno = EINVAL;
        return nullptr;
    }
    bool opened = false;
    if ((flags & can_read) != 0) {
        opened = dos_open(name, dos_read_only, &handle) != 0;
    } else if ((flags & appends) != 0) {
        // Created when it does not exist; any other refusal (a read-only file) stands.
        opened = dos_open(name, dos_write_only, &handle) != 0 ||
                 (dos_error == dos_file_not_found && dos_create(name, &handle) != 0);
    } else {
        opened = dos_create(name, &handle) != 0;
    }
    if (!opened) {
        errno = dos_errno();
        return nullptr;
    }
    std::FILE *file = fdopen(handle, mode);
    if (file == nullptr) {
        dos_close(handle);
    }
    return file;
}

// A stream on a handle opened by other means: nothing is created or emptied here.
std::FILE *fdopen(int handle, const char *mode) noexcept {
    std::uint16_t flags = mode_flags(mode);
    if (flags == 0) {
        errno = EINVAL;
        return nullptr;
    }
    for (int i = 3; i < stream_count; ++i) {
        if ((streams[i].flags & is_open) == 0) {
            streams[i] = stream{static_cast<std::uint16_t>(handle), flags, nullptr, 0, 0};
            return as_file(&streams[i]);
        }
    }
    errno = EMFILE;
    return nullptr;
}

int fclose(std::FILE *file) {
    stream &s = *of(file);
    bool ok = flush_buffer(s) && (s.flags & failed) == 0;
    if (dos_close(s.handle) == 0) {
        errno = dos_errno();
        ok = false;
    }
    s = stream{};
    return ok ? 0 : EOF;
}

std::size_t fread(void *to, std::size_t size, std::size_t count, std::FILE *file) {
    stream &s = *of(file);
    if ((s.flags & can_read) == 0) {
        s.flags |= failed;
        errno = EBADF;
        return 0;
    }
    // Once at its end a stream answers nothing more: no file here grows while it is read.
    std::size_t wanted = (s.flags & at_end) != 0 ? 0 : size * count;
    std::size_t got = 0;
    auto *p = static_cast<char *>(to);
    // A device (the console) may answer fewer bytes than asked without being at its end; only a
    // read of none is the end.
    while (got < wanted) {
        std::size_t left = wanted - got;
        auto ask = static_cast<std::uint16_t>(left < largest_call ? left : largest_call);
        std::uint16_t done = 0;
        if (stdio_system.read(s.handle, p + got, ask, &done) == 0) {
            s.flags |= failed;
            errno = dos_errno();
            break;
        }
        if (done == 0) {
            s.flags |= at_end;
            break;
        }
        got += done;
    }
    return size == 0 ? 0 : got / size;
}

std::size_t fwrite(const void *from, std::size_t size, std::size_t count, std::FILE *file) {
    if (size == 0 || count == 0) {
        return 0;
    }
    return write_bytes(*of(file), static_cast<const char *>(from), size * count) ? count : 0;
}

int fflush(std::FILE *file) {
    if (file == nullptr) {
        int answer = 0;
        for (stream &s : streams) {
            if ((s.flags & is_open) != 0 && !flush_buffer(s)) {
                answer = EOF;
            }
        }
        return answer;
    }
    return flush_buffer(*of(file)) ? 0 : EOF;
}

int feof(std::FILE *file) noexcept {
    return (of(file)->flags & at_end) != 0 ? 1 : 0;
}

int ferror(std::FILE *file) noexcept {
    return (of(file)->flags & failed) != 0 ? 1 : 0;
}

int fileno(std::FILE *file) noexcept {
    return of(file)->handle;
}

// Only the buffering mode counts: unbuffered, or the stream's own buffer.
int setvbuf(std::FILE *file, char *, int mode, std::size_t) noexcept {
    stream &s = *of(file);
    if (mode == _IONBF) {
        if (!flush_buffer(s)) {
            return EOF;
        }
        s.buffer = nullptr;
        s.capacity = 0;
    }
    return 0;
}

int remove(const char *name) noexcept {
    if (dos_delete(name) == 0) {
        errno = dos_errno();
        return -1;
    }
    return 0;
}

int vfprintf(std::FILE *file, const char *f, std::va_list args) {
    sink out{of(file), nullptr, 0, 0};
    format(out, f, args);
    return finish(out);
}

int fprintf(std::FILE *file, const char *f, ...) {
    std::va_list args;
    va_start(args, f);
    int n = vfprintf(file, f, args);
    va_end(args);
    return n;
}

int printf(const char *f, ...) {
    std::va_list args;
    va_start(args, f);
    int n = vfprintf(stdout, f, args);
    va_end(args);
    return n;
}

int vsnprintf(char *text, std::size_t room, const char *f, std::va_list args) noexcept {
    sink out{nullptr, text, room, 0};
    format(out, f, args);
    if (room > 0) {
        text[out.length < room ? out.length : room - 1] = '\0';
    }
    return static_cast<int>(out.length);
}

int snprintf(char *text, std::size_t room, const char *f, ...) noexcept {
    std::va_list args;
    va_start(args, f);
    int n = vsnprintf(text, room, f, args);
    va_end(args);
    return n;
}

int fputs(const char *text, std::FILE *file) {
    return write_bytes(*of(file), text, std::strlen(text)) ? 0 : EOF;
}

int puts(const char *text) {
    return fputs(text, stdout) == 0 && fputs("\n", stdout) == 0 ? 0 : EOF;
}

} // extern "C"

void stdio_start() {
    streams[0] = stream{0, is_open | can_read | is_text, nullptr, 0, 0};
    streams[1] = stream{1, is_open | can_write | is_text, stdout_buffer, sizeof stdout_buffer, 0};
    streams[2] = stream{2, is_open | can_write | is_text, nullptr, 0, 0};
    std::uint16_t info = 0;
    if (dos_device_info(1, &info) != 0 && (info & dos_info_device) != 0) {
        streams[1].buffer = nullptr;
        streams[1].capacity = 0;
    }
}

void stdio_discard(std::FILE *file) {
    of(file)->used = 0;
}

void stdio_mark_end(std::FILE *file) {
    of(file)->flags |= at_end;
}

void stdio_finish() {
    flush_buffer(streams[1]);
    flush_buffer(streams[2]);
    for (int i = 3; i < stream_count; ++i) {
        if ((streams[i].flags & is_open) != 0) {
            std::fclose(as_file(&streams[i]));
        }
    }
}
