#include "dos/dos_call.hpp"

#include <cerrno>

std::uint16_t dos_error = 0;

int dos_errno() {
    switch (dos_error) {
    case dos_file_not_found:
    case dos_path_not_found:
        return ENOENT;
    case dos_access_denied:
        return EACCES;
    case dos_too_many_open:
        return EMFILE;
    case dos_file_exists:
        return EEXIST;
    default:
        return EIO;
    }
}

namespace {

// The registers of one INT 21h call, in and out.
struct registers {
    std::uint16_t ax, bx, cx, dx, si, di;
};

// Issues INT 21h; answers 1 when the carry flag comes back clear. On failure AX holds the DOS
// error code, which goes to dos_error.
std::int16_t int21(registers &r) {
    std::uint8_t carry = 0;
    asm volatile("int $0x21\n\tsetc %[carry]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di), [carry] "=qm"(carry)
                 :
                 : "memory", "cc");
    if (carry != 0) {
        dos_error = r.ax;
        return 0;
    }
    return 1;
}

// Offsets in the segment: every address here is below 64 KiB.
std::uint16_t offset_of(const void *p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

registers call(std::uint16_t ax) {
    registers r{};
    r.ax = ax;
    return r;
}

// The calls that take a name in DX and answer a handle in AX: create, create new, open.
std::int16_t name_to_handle(std::uint16_t ax, const char *name, std::uint16_t *handle) {
    registers r = call(ax);
    r.dx = offset_of(name);
    if (int21(r) == 0) {
        return 0;
    }
    *handle = r.ax;
    return 1;
}

// The calls that move count bytes between a handle and a buffer: read and write.
std::int16_t transfer(std::uint16_t ax, std::uint16_t handle, const void *buffer,
                      std::uint16_t count, std::uint16_t *done) {
    registers r = call(ax);
    r.bx = handle;
    r.cx = count;
    r.dx = offset_of(buffer);
    if (int21(r) == 0) {
        return 0;
    }
    *done = r.ax;
    return 1;
}

} // namespace

std::int16_t dos_create(const char *name, std::uint16_t *handle) {
    return name_to_handle(0x3c00, name, handle);
}

std::int16_t dos_create_new(const char *name, std::uint16_t *handle) {
    return name_to_handle(0x5b00, name, handle);
}

std::int16_t dos_open(const char *name, std::uint8_t access, std::uint16_t *handle) {
    return name_to_handle(static_cast<std::uint16_t>(0x3d00 | access), name, handle);
}

std::int16_t dos_close(std::uint16_t handle) {
    registers r = call(0x3e00);
    r.bx = handle;
    return int21(r);
}

std::int16_t dos_read(std::uint16_t handle, void *buffer, std::uint16_t count,
                      std::uint16_t *done) {
    return transfer(0x3f00, handle, buffer, count, done);
}

std::int16_t dos_write(std::uint16_t handle, const void *buffer, std::uint16_t count,
                       std::uint16_t *done) {
    return transfer(0x4000, handle, buffer, count, done);
}

std::int16_t dos_delete(const char *name) {
    registers r = call(0x4100);
    r.dx = offset_of(name);
    return int21(r);
}

std::int16_t dos_set_attributes(const char *name, std::uint16_t attributes) {
    registers r = call(0x4301);
    r.cx = attributes;
    r.dx = offset_of(name);
    return int21(r);
}

std::int16_t dos_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t whence,
                      std::uint32_t *position) {
    registers r = call(static_cast<std::uint16_t>(0x4200 | whence));
    r.bx = handle;
    auto bits = static_cast<std::uint32_t>(offset);
    r.cx = static_cast<std::uint16_t>(bits >> 16);
    r.dx = static_cast<std::uint16_t>(bits);
    if (int21(r) == 0) {
        return 0;
    }
    *position = (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
    return 1;
}

std::int16_t dos_device_info(std::uint16_t handle, std::uint16_t *info) {
    registers r = call(0x4400);
    r.bx = handle;
    if (int21(r) == 0) {
        return 0;
    }
    *info = r.dx;
    return 1;
}

std::int16_t dos_force_duplicate(std::uint16_t handle, std::uint16_t onto) {
    registers r = call(0x4600);
    r.bx = handle;
    r.cx = onto;
    return int21(r);
}

std::int16_t dos_file_stamp(std::uint16_t handle, std::uint32_t *stamp) {
    registers r = call(0x5700);
    r.bx = handle;
    if (int21(r) == 0) {
        return 0;
    }
    *stamp = (static_cast<std::uint32_t>(r.dx) << 16) | r.cx;
    return 1;
}

std::int16_t dos_canonical_name(const char *name, char *canonical) {
    registers r = call(0x6000);
    r.si = offset_of(name);
    r.di = offset_of(canonical);
    return int21(r);
}

std::int16_t dos_commit(std::uint16_t handle) {
    registers r = call(0x6800);
    r.bx = handle;
    return int21(r);
}

void dos_disk_reset() {
    registers r = call(0x0d00);
    int21(r);
}

std::int16_t dos_create_unique(char *path, std::uint16_t *handle) {
    registers r = call(0x5a00);
    r.dx = offset_of(path);
    if (int21(r) == 0) {
        return 0;
    }
    *handle = r.ax;
    return 1;
}

namespace {

void set_transfer_area(dos_find_data *data) {
    registers r = call(0x1a00);
    r.dx = offset_of(data);
    int21(r);
}

} // namespace

std::int16_t dos_find_first(const char *mask, std::uint16_t attributes, dos_find_data *data) {
    set_transfer_area(data);
    registers r = call(0x4e00);
    r.cx = attributes;
    r.dx = offset_of(mask);
    return int21(r);
}

std::int16_t dos_find_next(dos_find_data *data) {
    set_transfer_area(data);
    registers r = call(0x4f00);
    return int21(r);
}

void dos_exit(std::uint8_t status) {
    registers r = call(static_cast<std::uint16_t>(0x4c00 | status));
    int21(r);
    __builtin_unreachable();
}

// errno for the standard calls of this runtime: one process, one thread.
namespace {
int error_number = 0;
}

extern "C" int *__errno_location() noexcept {
    return &error_number;
}
