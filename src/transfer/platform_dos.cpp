// File access on MS-DOS: its operations over the DOS calls of the raw table (raw_calls_dos.hpp)
// and the streams of the runtime in src/dos/. DOS has no file numbers and no links:
// a file is known by its canonical name (INT 21h/60h), which every spelling of a path to it
// shares ("out", ".\OUT", "SUB\..\OUT", "C:OUT", a SUBST drive's). Another drive letter for the
// same folder (a second mount, two network drives to one share) has a canonical name of its own:
// a file there is the destination when its folder is the destination's and its name the same.
// One program runs at a time: there are no other writers to lock out, and no in-kernel copy; the
// stream copy does all the work.
#include "transfer/platform_dos.hpp"

#include "transfer/file_access.hpp"
#include "transfer/raw_calls_dos.hpp"

#include "dos/dos_call.hpp"
#include "dos/heap.hpp"
#include "dos/stdio.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A file's identity: its drive and a 64-bit hash of its canonical name, which is all that
// file_facts can hold. Equal names give equal hashes, so the destination named again is always
// found; two different names that hash alike would refuse a source that is not the destination,
// which loses nothing.
struct identity {
    std::uint64_t volume; // 0: not known
    std::uint64_t number;
};

// The identity of each handle opened here, and the name it was opened by; DOS gives a process
// 20 handles.
constexpr std::uint16_t handle_count = 20;
identity opened[handle_count];
const char *opened_name[handle_count];

std::uint64_t name_hash(const char *text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ULL;
    }
    return hash;
}

identity identity_of(const char *name) {
    char canonical[128];
    if (raw.dos_canonical_name(name, canonical) == 0) {
        return {};
    }
    return {static_cast<unsigned char>(canonical[0]), name_hash(canonical)};
}

std::uint16_t handle_of(std::FILE *stream) {
    return static_cast<std::uint16_t>(fileno(stream));
}

void remember(std::FILE *stream, const char *name, const identity &known) {
    std::uint16_t handle = handle_of(stream);
    if (handle < handle_count) {
        opened[handle] = known;
        opened_name[handle] = name;
    }
}

std::uint16_t device_info(std::uint16_t handle) {
    std::uint16_t info = 0;
    return raw.dos_device_info(handle, &info) != 0 ? info : 0;
}

bool is_device(std::uint16_t handle) {
    return (device_info(handle) & dos_info_device) != 0;
}

void set_errno() {
    errno = dos_errno();
}

// The size of the file, the handle's position kept.
bool size_of(std::uint16_t handle, std::uint32_t *size) {
    std::uint32_t here = 0;
    std::uint32_t ignored = 0;
    return raw.dos_seek(handle, 0, 1, &here) != 0 && raw.dos_seek(handle, 0, 2, size) != 0 &&
           raw.dos_seek(handle, static_cast<std::int32_t>(here), 0, &ignored) != 0;
}

// A write of no bytes cuts the file off where the handle stands: at its start. Some file systems
// (DOSBox's FAT images) ignore it, so the size is read back; a file still not empty is made anew
// under its name and put on the same handle. Its old handle is closed first, so that DOS never
// writes that file's folder entry back over the new one's. Answers whether the file is now empty.
bool cut_to_nothing(std::uint16_t handle) {
    std::uint32_t size = 0;
    std::uint16_t done = 0;
    if (raw.dos_seek(handle, 0, 0, &size) == 0 || raw.dos_write(handle, "", 0, &done) == 0 ||
        !size_of(handle, &size)) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    std::uint16_t fresh = 0;
    const char *name = handle < handle_count ? opened_name[handle] : nullptr;
    if (name == nullptr || raw.dos_close(handle) == 0 || raw.dos_delete(name) == 0 ||
        raw.dos_create_new(name, &fresh) == 0) {
        return false;
    }
    if (fresh != handle) {
        bool moved = raw.dos_force_duplicate(fresh, handle) != 0;
        raw.dos_close(fresh);
        if (!moved) {
            return false;
        }
    }
    return size_of(handle, &size) && size == 0;
}

// The bytes of two files of this size are the same, or cannot be read to tell: each handle's
// position is kept.
bool same_bytes(std::uint16_t a, std::uint16_t b, std::uint32_t size) {
    std::uint32_t at_a = 0;
    std::uint32_t at_b = 0;
    std::uint32_t ignored = 0;
    if (raw.dos_seek(a, 0, 1, &at_a) == 0 || raw.dos_seek(b, 0, 1, &at_b) == 0) {
        return true;
    }
    bool same = raw.dos_seek(a, 0, 0, &ignored) != 0 && raw.dos_seek(b, 0, 0, &ignored) != 0;
    char x[256];
    char y[256];
    for (std::uint32_t left = size; same && left > 0;) {
        auto n = static_cast<std::uint16_t>(left < sizeof x ? left : sizeof x);
        std::uint16_t got_a = 0;
        std::uint16_t got_b = 0;
        if (raw.dos_read(a, x, n, &got_a) == 0 || raw.dos_read(b, y, n, &got_b) == 0) {
            break;
        }
        same = got_a == n && got_b == n && std::memcmp(x, y, n) == 0;
        left -= n;
    }
    raw.dos_seek(a, static_cast<std::int32_t>(at_a), 0, &ignored);
    raw.dos_seek(b, static_cast<std::int32_t>(at_b), 0, &ignored);
    return same;
}

// Makes what was written through the handle visible through any other: DOS writes it out on a
// commit; DOSBox, whose commit does nothing, on a move of the file pointer.
bool written_out(std::uint16_t handle) {
    std::uint32_t size = 0;
    return raw.dos_commit(handle) != 0 && size_of(handle, &size);
}

// The destination, as the file operations made it known: its stream (null until it is open) and
// what it is.
std::FILE *dest_stream = nullptr;
file_facts dest_facts{};

// The identity of a file about to be opened. One on another drive than the destination's may be
// compared with it, and a handle tells the size and the stamp the file had when it was opened:
// what was written to the destination is written out first.
identity before_opening(const char *name) {
    identity known = identity_of(name);
    if (known.volume != dest_facts.volume && dest_stream != nullptr) {
        written_out(handle_of(dest_stream));
    }
    return known;
}

// Two empty files: a byte written to the destination shows in the other's size only when they
// are one file. The byte is taken back at once.
bool grows_with_destination(std::uint16_t dest, std::uint16_t other) {
    std::uint16_t done = 0;
    std::uint32_t size = 0;
    bool grew = raw.dos_write(dest, "?", 1, &done) != 0 && done == 1 && written_out(dest) &&
                size_of(other, &size) && size != 0;
    return !cut_to_nothing(dest) || grew;
}

// The destination's handle, and the name it was opened by (null when not known).
std::uint16_t destination_handle(const char **name) {
    std::uint16_t dest = handle_of(dest_stream);
    *name = dest < handle_count ? opened_name[dest] : nullptr;
    return dest;
}

// 1 when the file open on handle, of this size and stamp, looks like the destination: its size,
// its stamp and its bytes are the destination's, so that a copy made with its stamp kept looks
// so too. The destination is committed first, and then read through a handle of its own: one
// that opened before the last writes may give the size and the stamp of then.
bool is_destination(std::uint16_t handle, std::uint32_t size, std::uint32_t stamp) {
    const char *dest_name = nullptr;
    std::uint16_t dest = destination_handle(&dest_name);
    std::uint16_t reader = 0;
    if (dest == handle || dest_name == nullptr || !written_out(dest) ||
        raw.dos_open(dest_name, dos_read_only, &reader) == 0) {
        return false;
    }
    std::uint32_t dest_size = 0;
    std::uint32_t dest_stamp = 0;
    // Standard output, when empty, is often a file the shell has just made, whose stamp DOSBox
    // does not tell through its handle: only a write tells.
    bool same = size_of(reader, &dest_size) && raw.dos_file_stamp(reader, &dest_stamp) != 0 &&
                dest_size == size &&
                (size == 0 && handle == 1
                     ? grows_with_destination(dest, handle)
                     : dest_stamp == stamp && (size == 0 || same_bytes(reader, handle, size)));
    raw.dos_close(reader);
    return same;
}

// The position of the last backslash of a canonical name, where its entry's name starts after.
char *last_backslash(char *canonical) {
    char *last = canonical;
    for (char *p = canonical; *p != '\0'; ++p) {
        last = *p == '\\' ? p : last;
    }
    return last;
}

// Whether the named file, on another drive letter than the destination, is the destination: 1
// when its entry has the destination's name in the destination's folder, reached through another
// letter; 0 when it is another file; -1 when this cannot be told. The folder is told by a file
// made in the destination's folder and looked for through the other, then removed: two different
// folders cannot both show it, and one folder holds one file of a name. The destination itself is
// never touched.
int is_destination_entry(const char *name) {
    const char *dest_name = nullptr;
    destination_handle(&dest_name);
    char here[128 + 13];
    char there[128 + 13];
    if (dest_name == nullptr || raw.dos_canonical_name(name, here) == 0 ||
        raw.dos_canonical_name(dest_name, there) == 0) {
        return -1;
    }
    char *entry_here = last_backslash(here) + 1;
    char *entry_there = last_backslash(there) + 1;
    if (std::strcmp(entry_here, entry_there) != 0) {
        return 0;
    }
    // A folder whose entries are all taken (the root of a full floppy) takes no file.
    *entry_there = '\0';
    std::uint16_t made = 0;
    if (raw.dos_create_unique(there, &made) == 0) {
        return -1;
    }
    raw.dos_close(made);
    std::memcpy(entry_here, entry_there, std::strlen(entry_there) + 1);
    std::uint16_t seen = 0;
    int answer = raw.dos_open(here, dos_read_only, &seen) != 0 ? 1
                 : dos_error == dos_file_not_found             ? 0
                                                               : -1;
    if (answer > 0) {
        raw.dos_close(seen);
    }
    raw.dos_delete(there);
    return answer;
}

// A printer (PRN, LPT1, LPT2 ...; in any folder, with any extension) takes bytes and gives none.
bool names_printer(const char *name) {
    const char *part = name;
    for (const char *p = name; *p != '\0'; ++p) {
        part = *p == '\\' || *p == '/' || *p == ':' ? p + 1 : part;
    }
    auto letter = [part](int i) { return part[i] & ~0x20; };
    int length = letter(0) == 'P' && letter(1) == 'R' && letter(2) == 'N' ? 3
                 : letter(0) == 'L' && letter(1) == 'P' && letter(2) == 'T' && part[3] >= '1' &&
                         part[3] <= '9'
                     ? 4
                     : 0;
    return length != 0 && (part[length] == '\0' || part[length] == '.');
}

// A character device is read as COPY /B reads it, by what its device information says: NUL and
// the printers give nothing (some systems read them as endless zero bytes); the console gives
// what is typed, up to a Ctrl-Z, as does any device read in text mode. A clock gives its time for
// ever, and a device read raw has no byte that ends it: refused before anything is read.
bool has_wildcard(const char *name) {
    return std::strchr(name, '*') != nullptr || std::strchr(name, '?') != nullptr;
}

// No DOS name holds * or ?: such a name is a mask that named no file, and stays so. Some drives
// (DOSBox's FAT images) would open the first file it matches, hidden ones among them.
bool is_mask(const char *name) {
    if (!has_wildcard(name)) {
        return false;
    }
    errno = ENOENT;
    return true;
}

std::FILE *open_file(const char *name, const char *mode) {
    if (is_mask(name)) {
        return nullptr;
    }
    identity known = before_opening(name);
    std::FILE *stream = open_stream(name, mode);
    if (stream == nullptr) {
        return nullptr;
    }
    remember(stream, name, known);
    std::uint16_t info = device_info(handle_of(stream));
    if ((info & dos_info_device) == 0) {
        return stream;
    }
    if ((info & dos_info_nul) != 0 || names_printer(name)) {
        stdio_mark_end(stream);
    } else if ((info & dos_info_clock) != 0 ||
               (info & (dos_info_binary | dos_info_console_in)) == dos_info_binary) {
        std::fclose(stream);
        errno = EINVAL;
        return nullptr;
    }
    return stream;
}

std::FILE *open_kept(const char *name, std::int16_t append, std::int16_t create) {
    // A name with * or ? would make a file that DEL *.OUT takes for a mask.
    if (has_wildcard(name) || dos_name_fault(name) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::uint16_t handle = 0;
    // 5Bh creates a file only where none exists; 3Ch would empty one that does.
    bool done = create != 0 ? raw.dos_create_new(name, &handle) != 0
                            : raw.dos_open(name, dos_write_only, &handle) != 0;
    if (!done) {
        set_errno();
        return nullptr;
    }
    std::FILE *stream = fdopen(handle, append != 0 ? "ab" : "wb");
    if (stream == nullptr) {
        raw.dos_close(handle);
        return nullptr;
    }
    remember(stream, name, identity_of(name));
    return stream;
}

int empty(std::FILE *stream) {
    if (!cut_to_nothing(handle_of(stream))) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int lock(std::FILE *) {
    return 0;
}

// A file on the destination's own drive is the destination only under its canonical name; one
// on another drive letter is looked for in the destination's folder. Where that cannot be told,
// and for a file whose name is not known (standard output, inherited from the shell), it is
// compared with the destination: one like it is taken for it, and a named one is noted as taken
// by its likeness alone, for the refusal to say so.
int describe(const identity &known, const char *name, std::uint16_t handle, file_facts *facts) {
    *facts = file_facts{};
    std::uint32_t size = 0;
    std::uint32_t stamp = 0;
    if (!size_of(handle, &size) || raw.dos_file_stamp(handle, &stamp) == 0) {
        set_errno();
        return -1;
    }
    facts->kind = file_kind::regular;
    facts->size = size;
    facts->modified = stamp;
    facts->volume = known.volume;
    facts->number = known.number;
    if (known.volume == dest_facts.volume || dest_stream == nullptr ||
        dest_facts.kind != file_kind::regular || handle == handle_of(dest_stream)) {
        return 0;
    }
    int same = name != nullptr ? is_destination_entry(name) : -1;
    if (same < 0) {
        same = is_destination(handle, size, stamp) ? 1 : 0;
        facts->likeness = name != nullptr && same != 0;
    }
    if (same > 0) {
        facts->volume = dest_facts.volume;
        facts->number = dest_facts.number;
    }
    return 0;
}

// A device (the console, NUL) has no identity.
int facts(std::FILE *stream, file_facts *facts) {
    std::uint16_t handle = handle_of(stream);
    if (is_device(handle)) {
        *facts = file_facts{};
        facts->kind = file_kind::device;
        return 0;
    }
    bool known = handle < handle_count;
    return describe(known ? opened[handle] : identity{}, known ? opened_name[handle] : nullptr,
                    handle, facts);
}

// Opened for a look at its size; a name that leads to a device is a device.
int name_facts(const char *name, file_facts *facts) {
    if (is_mask(name)) {
        return -1;
    }
    identity known = before_opening(name);
    std::uint16_t handle = 0;
    if (raw.dos_open(name, dos_read_only, &handle) == 0) {
        set_errno();
        return -1;
    }
    int answer = 0;
    if (is_device(handle)) {
        *facts = file_facts{};
        facts->kind = file_kind::device;
    } else {
        answer = describe(known, name, handle, facts);
    }
    raw.dos_close(handle);
    return answer;
}

// The size of the named file as a handle opened now shows it: what has reached the disk, or the
// host behind it.
bool size_shown(const char *name, std::uint32_t *size) {
    std::uint16_t reader = 0;
    if (name == nullptr || raw.dos_open(name, dos_read_only, &reader) == 0) {
        return false;
    }
    bool told = size_of(reader, size);
    raw.dos_close(reader);
    return told;
}

// The handle's file closed, which every drive writes out, and opened again by its name onto the
// same handle, at the same place.
bool closed_and_opened(std::uint16_t handle, const char *name) {
    std::uint32_t here = 0;
    std::uint32_t ignored = 0;
    std::uint16_t fresh = 0;
    if (name == nullptr || raw.dos_seek(handle, 0, 1, &here) == 0 || raw.dos_close(handle) == 0 ||
        raw.dos_open(name, dos_write_only, &fresh) == 0) {
        return false;
    }
    bool moved = fresh == handle || raw.dos_force_duplicate(fresh, handle) != 0;
    if (fresh != handle) {
        raw.dos_close(fresh);
    }
    return moved && raw.dos_seek(handle, static_cast<std::int32_t>(here), 0, &ignored) != 0;
}

// Before a source goes, the destination's bytes and size must be where a stop of the machine
// leaves them. DOS writes the file's buffers and its folder entry on a commit (68h), a disk cache
// that holds writes back writes them on a disk reset (0Dh), and DOSBox hands what its host drives
// hold to the host at a move of the file pointer. A handle opened now must then show the size
// written; where it does not (a commit that did nothing), the file is closed and opened again. A
// device is not on storage: answered as fsync answers for such files on POSIX.
int sync(std::FILE *stream) {
    std::uint16_t handle = handle_of(stream);
    if (is_device(handle)) {
        errno = EINVAL;
        return -1;
    }
    const char *name = handle < handle_count ? opened_name[handle] : nullptr;
    std::uint32_t size = 0;
    std::uint32_t shown = 0;
    bool committed = raw.dos_commit(handle) != 0;
    if (!size_of(handle, &size)) {
        errno = EIO;
        return -1;
    }
    bool out = committed && size_shown(name, &shown) && shown == size;
    out = out || (closed_and_opened(handle, name) && size_shown(name, &shown) && shown == size);
    raw.dos_disk_reset();
    if (!out) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// The buffer reserved by reserve_copy_buffer, handed to every copy; a smaller one makes the copy
// go in chunks of its size.
void *copy_buffer;
std::int16_t copy_buffer_size;

void *allocate(std::size_t *size) {
    if (copy_buffer == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (*size > static_cast<std::size_t>(copy_buffer_size)) {
        *size = static_cast<std::size_t>(copy_buffer_size);
    }
    return copy_buffer;
}

int destination_is(std::FILE *stream, const file_facts *facts) {
    dest_stream = stream;
    dest_facts = facts != nullptr ? *facts : file_facts{};
    return 0;
}

// Standard output goes to NUL from now on (46h onto handle 1), and what waits in its buffer is
// forgotten.
int drop_report() {
    stdio_discard(stdout);
    std::uint16_t nul = 0;
    if (raw.dos_open("NUL", dos_write_only, &nul) == 0) {
        set_errno();
        return -1;
    }
    bool moved = raw.dos_force_duplicate(nul, 1) != 0;
    raw.dos_close(nul);
    if (!moved) {
        set_errno();
        return -1;
    }
    return 0;
}

} // namespace

// Room kept free beside the buffer for the run's own lines and names.
std::int16_t reserve_copy_buffer() {
    constexpr std::size_t room_for_lines = 2048;
    for (std::size_t size = 16384; size >= 128; size /= 2) {
        if (heap_largest_free() >= size + room_for_lines) {
            copy_buffer = heap_keep(size);
            copy_buffer_size = static_cast<std::int16_t>(size);
            return copy_buffer != nullptr ? 1 : 0;
        }
    }
    return 0;
}

std::int16_t dos_name_fault(const char *name) {
    unsigned base = 0;      // characters of the current part of the path before its dot
    unsigned extension = 0; // and after it, dots after the first among them
    bool dotted = false;
    std::int16_t fault = 0;
    auto ends_part = [](char c) { return c == '\0' || c == '\\' || c == '/' || c == ':'; };
    for (const char *p = name;; ++p) {
        char c = *p;
        if (ends_part(c)) {
            if (base > 8 || extension > 3) {
                fault = dos_name_shortened;
            }
            if (c == '\0') {
                return fault;
            }
            base = 0;
            extension = 0;
            dotted = false;
        } else if (!dotted) {
            dotted = c == '.';
            base += dotted ? 0 : 1;
        } else if (c == '.' && (base + extension != 0 || !ends_part(p[1]))) {
            // A second dot: only ".." (the folder above) holds one.
            return dos_name_refused;
        } else {
            ++extension;
        }
    }
}

namespace {

// The mark of a join is kept in a hidden file beside the destination: its name with the extension
// QJ~ (OUT.BIN keeps OUT.QJ~), holding the mark and the destination's canonical name, which tells
// it from the mark of OUT.TXT. DOS keeps no marks with the file itself.
constexpr char mark_extension[] = "QJ~";

// The part of a canonical name after its folder, and the dot of that part, or its end.
const char *last_part(const char *name) {
    const char *last = name;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') {
            last = p + 1;
        }
    }
    return last;
}

int mark_file_of(const char *dest, std::string *path, std::string *owner) {
    char canonical[128];
    if (raw.dos_canonical_name(dest, canonical) == 0) {
        set_errno();
        return -1;
    }
    *owner = canonical;
    const char *last = last_part(canonical);
    const char *dot = std::strchr(last, '.');
    std::size_t base = dot != nullptr ? static_cast<std::size_t>(dot - canonical) : owner->size();
    *path = owner->substr(0, base) + "." + mark_extension;
    return 0;
}

int is_mark_file(const char *name) {
    const char *dot = std::strchr(last_part(name), '.');
    if (dot == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < sizeof mark_extension; ++i) {
        char c = dot[1 + i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != mark_extension[i]) {
            return 0;
        }
    }
    return 1;
}

int hide(const char *name) {
    return raw.dos_set_attributes(name, dos_attr_hidden) != 0 ? 0 : -1;
}

} // namespace

// The commit of the file itself writes its folder entry.
file_access system_file_access() {
    return {
        .open = open_file,
        .open_kept = open_kept,
        .empty = empty,
        .lock = lock,
        .close = close_stream,
        .remove = remove_file,
        .allocate = allocate,
        .facts = facts,
        .name_facts = name_facts,
        .sync = sync,
        .mark_file_of = mark_file_of,
        .is_mark_file = is_mark_file,
        .hide = hide,
        .destination_is = destination_is,
        .drop_report = drop_report,
    };
}
