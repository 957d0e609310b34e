// update-publish: prepares a release folder for the updater.
//
//   update-publish keygen SECRET-KEY-FILE
//       makes a key pair, writes the secret key to SECRET-KEY-FILE (readable by its owner only)
//       and prints the line to put into app.ini's section: pubkey=<public key>
//   update-publish sign [--days N] RELEASE-FOLDER [SECRET-KEY-FILE]
//       for every file listed in RELEASE-FOLDER/update.ini (FILEn of every version section,
//       taken as a path below RELEASE-FOLDER) writes its size and SHA-256 beside it (sizen,
//       sha256n); with a secret key it then records until when the listing may be used
//       (EXPIRES of section "update", N days from now, 7 by default, at most 90) and signs
//       update.ini into update.ini.sig. Installations refuse a signed listing past that time, so a
//       server that stops publishing, or replays an old listing, is noticed.
//
// RELEASE-FOLDER is served as it is by any static HTTP server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "updater/profile.h"
#include "updater/signature.h"
#include "updater/update_config.h"

namespace verdane {
namespace {

int Usage() {
    std::cerr << "usage: update-publish keygen SECRET-KEY-FILE\n"
                 "       update-publish sign [--days N] RELEASE-FOLDER [SECRET-KEY-FILE]\n"
                 "       (N: days the signed listing is valid, 1 to 90, 7 by default)\n";
    return 2;
}

bool WriteNewFile(const std::string& path, const ByteString& bytes, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

int KeyGen(const std::string& secret_file) {
    ByteString pubkey, secret;
    if (!MakeKeyPair(pubkey, secret)) {
        std::cerr << "update-publish: cannot make a key pair\n";
        return 1;
    }
    if (!WriteNewFile(secret_file, secret + "\n", 0600)) {
        std::perror(("update-publish: " + secret_file).c_str());
        return 1;
    }
    std::cout << "pubkey=" << pubkey << "\n";
    return 0;
}

// Size and SHA-256 of a file; false when it cannot be read.
bool Measure(const std::string& path, ByteString& size, ByteString& sha256) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Sha256 digest;
    char buf[65536];
    long long total = 0;
    while (in) {
        in.read(buf, sizeof buf);
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        digest.Update(buf, static_cast<size_t>(n));
        total += n;
    }
    if (in.bad()) return false;
    size = std::to_string(total);
    sha256 = digest.HexDigest();
    return true;
}

int Sign(const std::string& folder, const std::string& secret_file, long days) {
    const std::string ini = folder + "/update.ini";
    ByteString content;
    if (!ReadProfileFile(ini, content)) {
        std::cerr << "update-publish: cannot read " << ini << "\n";
        return 1;
    }
    for (const ByteString& section : ProfileSectionNames(content)) {
        if (section == "update") continue;
        for (int n = 1;; ++n) {
            const std::string num = std::to_string(n);
            ByteString file = ProfileGetString(content, section, "FILE" + num, "", 260);
            if (file.empty()) break;
            if (file.find("..") != ByteString::npos) {
                std::cerr << "update-publish: refusing " << file << "\n";
                return 1;
            }
            const size_t start = file.find_first_not_of('/');
            ByteString size, sha256;
            if (start == ByteString::npos ||
                !Measure(folder + "/" + file.substr(start), size, sha256)) {
                std::cerr << "update-publish: cannot read " << folder << "/" << file << "\n";
                return 1;
            }
            content = ProfileSetString(content, section, "size" + num, size);
            content = ProfileSetString(content, section, "sha256" + num, sha256);
            std::cout << "[" << section << "] FILE" << num << " " << file << " " << size << " "
                      << sha256 << "\n";
        }
    }
    if (!secret_file.empty()) {
        const ByteString expires = FormatExpiry(static_cast<int64_t>(time(nullptr)) + days * 86400);
        content = ProfileSetString(content, "update", kExpiresKey, expires);
        std::cout << "expires " << expires << "\n";
    }
    std::ofstream out(ini, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        std::cerr << "update-publish: cannot write " << ini << "\n";
        return 1;
    }
    if (secret_file.empty()) return 0;
    ByteString secret;
    if (!ReadProfileFile(secret_file, secret)) {
        std::cerr << "update-publish: cannot read " << secret_file << "\n";
        return 1;
    }
    ByteString signature = SignMessage(content, secret);
    if (signature.empty()) {
        std::cerr << "update-publish: " << secret_file << " holds no secret key\n";
        return 1;
    }
    std::ofstream sig(ini + ".sig", std::ios::binary | std::ios::trunc);
    sig << signature << "\n";
    sig.close();
    if (!sig) {
        std::cerr << "update-publish: cannot write " << ini << ".sig\n";
        return 1;
    }
    std::cout << "signed " << ini << "\n";
    return 0;
}

}  // namespace
}  // namespace verdane

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") return verdane::KeyGen(args[1]);
    // A short life bounds how long a replayed listing is taken: publishers sign again weekly.
    long days = 7;
    if (args.size() >= 3 && args[0] == "sign" && args[1] == "--days") {
        char* end = nullptr;
        days = std::strtol(args[2].c_str(), &end, 10);
        if (args[2].empty() || *end != '\0' || days < 1 || days > 90) return verdane::Usage();
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "sign")
        return verdane::Sign(args[1], args.size() == 3 ? args[2] : std::string(), days);
    return verdane::Usage();
}
