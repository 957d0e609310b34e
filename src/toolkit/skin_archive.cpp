/*
 * Reads and writes the skin's ZIP archive through libzip. ReadArchiveEntry opens the archive for
 * each lookup and scans the entries in order for the first name that matches apart from ASCII
 * case. It checks the entry's size before reading and fills the output only after a full read.
 * WriteArchive builds a new archive from in-memory buffers, which libzip reads only when the
 * archive is closed.
 */
#include "toolkit/skin_archive.h"

#include <zip.h>

#include <memory>

namespace verdane {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only A-Z are folded. Bytes above 127, such as code-page bytes of a name, must match exactly.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    for (const ArchiveEntry& e : entries) {
        // The last argument 0 tells libzip not to free the buffer, so e.data must outlive
        // zip_close.
        zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        const zip_flags_t flags =
            ZIP_FL_OVERWRITE | (e.utf8_name ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
        if (!source || zip_file_add(archive, e.name.c_str(), source, flags) < 0) {
            // A source that was never added must be freed here. zip_discard then drops the partly
            // built archive without writing it.
            if (source) zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // The buffers must live until here: zip_close reads them.
    return zip_close(archive) == 0;
}

ArchiveStatus ReadArchiveEntry(const std::string& archive_path, const ByteString& name,
                               size_t max_size, ByteString* data) {
    data->clear();
    int error = 0;
    // zip_discard closes the read-only archive on every return path.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(archive_path.c_str(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) return ArchiveStatus::kNoArchive;

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The stored bytes of the name, not a conversion of them.
        const char* stored = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (!stored || !EqualsIgnoringAsciiCase(stored, name)) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return ArchiveStatus::kReadError;
        // The size is checked before allocating, so an oversized entry is never read into memory.
        if (st.size > max_size) return ArchiveStatus::kTooLarge;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive.get(), i, 0), &zip_fclose);
        if (!file) return ArchiveStatus::kReadError;
        ByteString bytes(static_cast<size_t>(st.size), '\0');
        // An empty entry reads nothing. A short read counts as a read error, and *data stays
        // cleared.
        zip_int64_t got = bytes.empty() ? 0 : zip_fread(file.get(), bytes.data(), bytes.size());
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return ArchiveStatus::kReadError;
        *data = std::move(bytes);
        return ArchiveStatus::kOk;
    }
    return ArchiveStatus::kNoEntry;
}

}  // namespace verdane
