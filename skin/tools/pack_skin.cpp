// Packs the skin: pack_skin OUT.zip FILE... stores each file at the archive's root under its
// own file name, with names in the local code page as the program looks them up.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "toolkit/skin_archive.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s out.zip file...\n", argv[0]);
        return 2;
    }
    std::vector<verdane::ArchiveEntry> entries;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::ostringstream data;
        data << in.rdbuf();
        // File names here are UTF-8; the archive keeps the local code page.
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        entries.push_back({verdane::Utf8ToLocal(name), data.str(), false});
    }
    if (!verdane::WriteArchive(argv[1], entries)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
