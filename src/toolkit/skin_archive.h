// Entries of the skin archive, a ZIP file read with libzip. No Qt here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/codepage.h"

namespace verdane {

// The largest layout document the toolkit reads: 4 MiB.
inline constexpr size_t kMaxLayoutSize = 4 * 1024 * 1024;
// The largest image the toolkit reads.
inline constexpr size_t kMaxImageSize = 32 * 1024 * 1024;

enum class ArchiveStatus { kOk, kNoArchive, kNoEntry, kTooLarge, kReadError };

// Opens the archive at archive_path, finds the entry at its root whose stored name equals name
// byte for byte apart from ASCII letter case, and reads it whole into *data; the archive is
// closed again before returning. Names are compared as stored (the local code page for Chinese
// names); an entry larger than max_size bytes is not read. *data is left empty on failure.
ArchiveStatus ReadArchiveEntry(const std::string& archive_path, const ByteString& name,
                               size_t max_size, ByteString* data);

// One file to put into an archive. The name is stored as its bytes are; utf8_name marks it as
// UTF-8 in the archive (otherwise it carries no encoding mark, as the local code page needs).
struct ArchiveEntry {
    ByteString name;
    ByteString data;
    bool utf8_name = false;
};

// Writes a new archive at path (replacing a file there) holding entries, compressed. False
// when it cannot be written.
bool WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries);

// True when a and b are equal apart from the case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace verdane
