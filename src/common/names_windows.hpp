#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Names on Windows: the tool holds every name as UTF-8 and the system takes UTF-16. A name goes
// through no code page on its way, so no character is ever swapped for a look-alike.

// The UTF-8 form of UTF-16 text. A surrogate without its partner, which a Windows name may hold,
// is written as the three bytes of its own value, so that every name comes back whole.
std::string utf8_from_utf16(std::wstring_view text);

// The UTF-16 form of UTF-8 text (and of the lone surrogates above); a byte that does not decode
// becomes U+FFFD. Answers how many such bytes there were.
std::size_t utf16_from_utf8(std::string_view text, std::wstring *wide);

// The length of the longest start of bytes that does not end inside a character: the rest waits
// for the bytes that complete it.
std::size_t utf8_complete_length(std::string_view bytes);

// Remembers that the argument at this address is a file that a mask found, and path the full
// \\?\ form of that file. The system takes such a form as it stands: a device name (nul.txt,
// aux.bin), a trailing dot or a trailing space then names the file that was listed, where the
// name itself would name a device or another file. Only that argument: the same text typed on
// the line, or held anywhere else (the destination's name), is taken as typed.
void remember_found_name(const char *argument, std::wstring path);

// The \\?\ form of a mask's folder part, in full and ending in a backslash, for the names found
// in it; answers 0 when the system cannot make one.
std::int16_t found_folder_form(std::string_view folder, std::wstring *form);

// The name as the system's wide calls take it: an argument remembered above in its \\?\ form,
// and so is a path of MAX_PATH characters or more, in full, which every wide call takes so at any
// length. Answers 0 when the name does not decode: such a name could only reach another file.
std::int16_t windows_path(const char *name, std::wstring *path);
