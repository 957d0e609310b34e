// Profile (INI) files, read and written by the rules the updater relies on:
//
// - a missing file, section or key gives the caller's default; a key with an empty value gives
//   the empty text;
// - section and key names match without regard to ASCII letter case, and the first matching
//   key of the first matching section counts;
// - spaces and tabs around a value are dropped, and a value wholly enclosed in a pair of
//   double or single quotes loses them;
// - a value is read into a buffer of `size` bytes including the terminating zero, so a longer
//   value is cut to size - 1 bytes;
// - writing a key creates the file, the section and the key as needed and replaces only that
//   key's value; every other line stays as it was.
//
// Texts are byte strings in the local code page; nothing is converted.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/codepage.h"

namespace verdane {

// The value of key in section of a profile file's content, by the rules above.
ByteString ProfileGetString(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view fallback, size_t size);

// True when the content's section holds key (whatever its value, empty included).
bool ProfileHasKey(std::string_view content, std::string_view section, std::string_view key);

// The content with key of section set to value, by the rules above. Lines end as the content's
// first line ends ("\r\n" when it has no line end yet).
ByteString ProfileSetString(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value);

// The names of the content's sections, in file order (a name that repeats is listed again).
std::vector<ByteString> ProfileSectionNames(std::string_view content);

// True when two section or key names match by the rules above.
bool ProfileNamesEqual(std::string_view a, std::string_view b);

// How many sections of the content are called section.
size_t ProfileSectionCount(std::string_view content, std::string_view section);

// The names of every section (file order, repeats included) that holds a line of key; "" stands
// for lines before the first section, which no lookup ever reads.
std::vector<ByteString> ProfileSectionsWithKey(std::string_view content, std::string_view key);

// The whole file at path, refusing files larger than max_size. With no_follow a link at the
// last component is not followed (the read fails). False when the file cannot be read.
bool ReadProfileFile(const std::string& path, ByteString& content, bool no_follow = false,
                     size_t max_size = 1 << 20);

// ProfileGetString on the file at path; a file that cannot be read counts as empty.
ByteString GetPrivateProfileString(std::string_view section, std::string_view key,
                                   std::string_view fallback, size_t size, const std::string& path);

// ProfileSetString on the file at path, which is replaced as a whole (a new file written beside
// it, then renamed over it, keeping its permission bits). False when the file cannot be
// written; the old file then stays as it was.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

}  // namespace verdane
