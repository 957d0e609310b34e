#include "base/codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace verdane {
namespace {

constexpr const char* kLocalCharset = "GB18030";
constexpr const char* kWideCharset =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One iconv descriptor, opened on first use in a thread and reused for every later call there.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts size bytes at in. A sequence the converter rejects (malformed, or not
    // representable) is replaced by replacement and skipped by in_unit bytes, so the
    // conversion always goes on to the end of the input.
    bool Run(const char* in, size_t size, size_t in_unit, std::string_view replacement,
             std::string& out) {
        if (!ok()) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
        out.assign(size * 4 + 16, '\0');
        size_t used = 0;
        char* src = const_cast<char*>(in);
        size_t left = size;
        for (;;) {
            char* dst = out.data() + used;
            size_t room = out.size() - used;
            size_t rc = left == 0 ? iconv(cd_, nullptr, nullptr, &dst, &room)
                                  : iconv(cd_, &src, &left, &dst, &room);
            used = out.size() - room;
            if (rc != static_cast<size_t>(-1)) {
                if (left == 0) break;
                continue;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ: a rejected sequence; EINVAL: an incomplete one at the end.
            if (used + replacement.size() > out.size()) out.resize(out.size() * 2);
            std::memcpy(out.data() + used, replacement.data(), replacement.size());
            used += replacement.size();
            size_t skip = errno == EINVAL ? left : std::min(in_unit, left);
            src += skip;
            left -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            if (left == 0) break;
        }
        out.resize(used);
        return true;
    }

  private:
    iconv_t cd_;
};

size_t WideLength(const WideString& wide) {
    size_t n = 0;
    while (n < wide.size() && wide[n] != 0) ++n;
    return n;
}

std::string_view UpToZero(const ByteString& bytes) {
    return std::string_view(bytes.data(), std::strlen(bytes.c_str()));
}

// The replacement character U+FFFD in the native UTF-16 byte order.
const std::string_view kWideReplacement = [] {
    static const char16_t unit = 0xFFFD;
    return std::string_view(reinterpret_cast<const char*>(&unit), sizeof unit);
}();

WideString ToWide(Converter& conv, const ByteString& bytes) {
    std::string_view in = UpToZero(bytes);
    std::string out;
    if (!conv.Run(in.data(), in.size(), 1, kWideReplacement, out)) return {};
    WideString wide(out.size() / 2, u'\0');
    std::memcpy(wide.data(), out.data(), wide.size() * 2);
    return wide;
}

ByteString FromWide(Converter& conv, const WideString& wide, std::string_view replacement) {
    std::string out;
    if (!conv.Run(reinterpret_cast<const char*>(wide.data()), WideLength(wide) * 2, 2, replacement,
                  out)) {
        return {};
    }
    return out;
}

}  // namespace

WideString LocalToWide(const ByteString& local) {
    thread_local Converter conv(kWideCharset, kLocalCharset);
    return ToWide(conv, local);
}

WideString Utf8ToWide(const ByteString& utf8) {
    thread_local Converter conv(kWideCharset, "UTF-8");
    return ToWide(conv, utf8);
}

ByteString WideToLocal(const WideString& wide) {
    thread_local Converter conv(kLocalCharset, kWideCharset);
    return FromWide(conv, wide, "?");
}

ByteString WideToUtf8(const WideString& wide) {
    thread_local Converter conv("UTF-8", kWideCharset);
    return FromWide(conv, wide, "\xEF\xBF\xBD");
}

ByteString LocalToUtf8(const ByteString& local) {
    WideString wide = LocalToWide(local);
    return wide.empty() ? ByteString() : WideToUtf8(wide);
}

ByteString Utf8ToLocal(const ByteString& utf8) {
    WideString wide = Utf8ToWide(utf8);
    return wide.empty() ? ByteString() : WideToLocal(wide);
}

namespace {

// The local bytes of each character of the Basic Multilingual Plane, filled as characters are
// met: the byte count in the low byte, up to four bytes above it; 0 while not yet known. Any
// thread may fill an entry; all fill in the same value.
std::array<std::atomic<uint64_t>, 0x10000> g_local_of;

uint64_t LocalOf(char32_t cp, const char* utf8, size_t size) {
    uint64_t entry = g_local_of[cp].load(std::memory_order_relaxed);
    if (entry != 0) return entry;
    const ByteString local = Utf8ToLocal(ByteString(utf8, size));
    if (local.empty() || local.size() > 4) return 0;  // not kept: converted every time
    entry = local.size();
    for (size_t i = 0; i < local.size(); ++i)
        entry |= uint64_t{static_cast<uint8_t>(local[i])} << (8 * (i + 1));
    g_local_of[cp].store(entry, std::memory_order_relaxed);
    return entry;
}

}  // namespace

void AppendUtf8AsLocal(std::string_view utf8, ByteString& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    const size_t mark = out.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c != 0 && c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = 0;
        if ((c & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
            len = cp >= 0x80 ? 2 : 0;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
                   (s[i + 2] & 0xC0) == 0x80) {
            cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            len = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
        }
        const uint64_t entry = len != 0 ? LocalOf(cp, utf8.data() + i, len) : 0;
        if (entry == 0) {  // zero byte, malformed, beyond the plane: the general conversion
            out.resize(mark);
            out += Utf8ToLocal(ByteString(utf8));
            return;
        }
        for (size_t k = 0; k < (entry & 0xFF); ++k)
            out.push_back(static_cast<char>(entry >> (8 * (k + 1))));
        i += len;
    }
}

bool IsValidUtf8(std::string_view text, size_t* bad_offset) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t len;
        char32_t min;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            break;
        }
        if (i + len > n) break;
        size_t k = 1;
        for (; k < len && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) break;
        i += len;
    }
    if (i < n && bad_offset) *bad_offset = i;
    return i >= n;
}

size_t LocalCharLength(std::string_view text, size_t pos, bool* well_formed) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    const size_t left = text.size() - pos;
    const unsigned char b0 = at(pos);
    size_t len = 0;
    if (b0 < 0x80) {
        len = 1;
    } else if (lead(b0) && left >= 2) {
        const unsigned char b1 = at(pos + 1);
        if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) {
            len = 2;
        } else if (digit(b1) && left >= 4 && lead(at(pos + 2)) && digit(at(pos + 3))) {
            len = 4;
        }
    }
    if (well_formed) *well_formed = len != 0;
    return len == 0 ? 1 : len;
}

bool IsValidLocal(std::string_view text, size_t* bad_offset) {
    for (size_t i = 0; i < text.size();) {
        bool ok = false;
        size_t len = LocalCharLength(text, i, &ok);
        if (!ok) {
            if (bad_offset) *bad_offset = i;
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace verdane
