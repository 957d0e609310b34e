#include "base/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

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
        // No conversion here more than doubles the input; a longer output grows the buffer.
        out.assign(size * 2 + 16, '\0');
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

// The 24 characters whose GB18030 form changed after the 2005 edition. The system's converter
// follows the newer table, which leaves these private-use code points without a form (they
// became "?") and refuses the four-byte forms the 2005 edition gave the standard characters.
// They are converted as the 2005 edition does, which is also how GBK text from Windows reads
// the two-byte forms: the private-use code point has the two-byte form, the standard character
// its four-byte form. The others take the converter's table.
struct Gb2005Form {
    char16_t private_use;
    unsigned char two[2];
    char32_t standard;
    unsigned char four[4];
};
constexpr Gb2005Form kGb2005[] = {
    {0xE78D, {0xA6, 0xD9}, 0xFE10, {0x84, 0x31, 0x82, 0x36}},
    {0xE78E, {0xA6, 0xDA}, 0xFE11, {0x84, 0x31, 0x82, 0x37}},
    {0xE78F, {0xA6, 0xDB}, 0xFE12, {0x84, 0x31, 0x82, 0x38}},
    {0xE790, {0xA6, 0xDC}, 0xFE13, {0x84, 0x31, 0x82, 0x39}},
    {0xE791, {0xA6, 0xDD}, 0xFE14, {0x84, 0x31, 0x83, 0x30}},
    {0xE792, {0xA6, 0xDE}, 0xFE15, {0x84, 0x31, 0x83, 0x31}},
    {0xE793, {0xA6, 0xDF}, 0xFE16, {0x84, 0x31, 0x83, 0x32}},
    {0xE794, {0xA6, 0xEC}, 0xFE17, {0x84, 0x31, 0x83, 0x33}},
    {0xE795, {0xA6, 0xED}, 0xFE18, {0x84, 0x31, 0x83, 0x34}},
    {0xE796, {0xA6, 0xF3}, 0xFE19, {0x84, 0x31, 0x83, 0x35}},
    {0xE81E, {0xFE, 0x59}, 0x9FB4, {0x82, 0x35, 0x90, 0x37}},
    {0xE826, {0xFE, 0x61}, 0x9FB5, {0x82, 0x35, 0x90, 0x38}},
    {0xE82B, {0xFE, 0x66}, 0x9FB6, {0x82, 0x35, 0x90, 0x39}},
    {0xE82C, {0xFE, 0x67}, 0x9FB7, {0x82, 0x35, 0x91, 0x30}},
    {0xE832, {0xFE, 0x6D}, 0x9FB8, {0x82, 0x35, 0x91, 0x31}},
    {0xE843, {0xFE, 0x7E}, 0x9FB9, {0x82, 0x35, 0x91, 0x32}},
    {0xE854, {0xFE, 0x90}, 0x9FBA, {0x82, 0x35, 0x91, 0x33}},
    {0xE864, {0xFE, 0xA0}, 0x9FBB, {0x82, 0x35, 0x91, 0x34}},
    {0xE816, {0xFE, 0x51}, 0x20087, {0x95, 0x32, 0x90, 0x31}},
    {0xE817, {0xFE, 0x52}, 0x20089, {0x95, 0x32, 0x90, 0x33}},
    {0xE818, {0xFE, 0x53}, 0x200CC, {0x95, 0x32, 0x97, 0x30}},
    {0xE831, {0xFE, 0x6C}, 0x215D7, {0x95, 0x36, 0xB9, 0x37}},
    {0xE83B, {0xFE, 0x76}, 0x2298F, {0x96, 0x30, 0xBA, 0x35}},
    {0xE855, {0xFE, 0x91}, 0x241FE, {0x96, 0x35, 0xB6, 0x30}},
};

// The character of kGb2005 whose local form starts at text[pos] with length len, if any.
const Gb2005Form* Gb2005FromLocal(std::string_view text, size_t pos, size_t len) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + pos);
    if (len == 2 && (b[0] == 0xA6 || b[0] == 0xFE)) {
        for (const Gb2005Form& f : kGb2005)
            if (b[0] == f.two[0] && b[1] == f.two[1]) return &f;
    } else if (len == 4 && (b[0] == 0x82 || b[0] == 0x84 || b[0] == 0x95 || b[0] == 0x96)) {
        for (const Gb2005Form& f : kGb2005)
            if (std::memcmp(b, f.four, 4) == 0) return &f;
    }
    return nullptr;
}

// The character of kGb2005 at wide[pos] (one unit, or a surrogate pair) with its form, if any.
const unsigned char* Gb2005ToLocal(std::u16string_view wide, size_t pos, size_t* units,
                                   size_t* form_size) {
    const char16_t u = wide[pos];
    const bool candidate = (u >= 0x9FB4 && u <= 0x9FBB) || (u >= 0xE78D && u <= 0xE864) ||
                           (u >= 0xFE10 && u <= 0xFE19) || (u >= 0xD840 && u <= 0xD850);
    if (!candidate) return nullptr;
    char32_t c = u;
    *units = 1;
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (pos + 1 >= wide.size() || wide[pos + 1] < 0xDC00 || wide[pos + 1] > 0xDFFF)
            return nullptr;
        c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (wide[pos + 1] - 0xDC00);
        *units = 2;
    }
    for (const Gb2005Form& f : kGb2005) {
        if (c == f.private_use) {
            *form_size = 2;
            return f.two;
        }
        if (c == f.standard) {
            *form_size = 4;
            return f.four;
        }
    }
    return nullptr;
}

void AppendCodePoint(WideString& wide, char32_t c) {
    if (c < 0x10000) {
        wide += static_cast<char16_t>(c);
    } else {
        wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

}  // namespace

WideString LocalToWide(const ByteString& local) {
    thread_local Converter conv(kWideCharset, kLocalCharset);
    const std::string_view text = UpToZero(local);
    WideString wide;
    size_t run = 0;  // start of the text not yet converted
    for (size_t i = 0; i < text.size();) {
        bool ok = false;
        const size_t len = LocalCharLength(text, i, &ok);
        const Gb2005Form* f = ok ? Gb2005FromLocal(text, i, len) : nullptr;
        if (f) {
            if (i > run) wide += ToWide(conv, ByteString(text.substr(run, i - run)));
            AppendCodePoint(wide, len == 2 ? f->private_use : f->standard);
            run = i + len;
        }
        i += len;
    }
    if (run == 0 && wide.empty()) return ToWide(conv, local);
    if (run < text.size()) wide += ToWide(conv, ByteString(text.substr(run)));
    return wide;
}

WideString Utf8ToWide(const ByteString& utf8) {
    thread_local Converter conv(kWideCharset, "UTF-8");
    return ToWide(conv, utf8);
}

ByteString WideToLocal(const WideString& wide) {
    thread_local Converter conv(kLocalCharset, kWideCharset);
    const std::u16string_view text(wide.data(), WideLength(wide));
    ByteString local;
    size_t run = 0;  // start of the text not yet converted
    bool special = false;
    for (size_t i = 0; i < text.size();) {
        size_t units = 1, form_size = 0;
        if (const unsigned char* form = Gb2005ToLocal(text, i, &units, &form_size)) {
            if (i > run) local += FromWide(conv, WideString(text.substr(run, i - run)), "?");
            local.append(reinterpret_cast<const char*>(form), form_size);
            run = i + units;
            special = true;
        }
        i += units;
    }
    if (!special) return FromWide(conv, wide, "?");
    if (run < text.size()) local += FromWide(conv, WideString(text.substr(run)), "?");
    return local;
}

ByteString WideToUtf8(const WideString& wide) {
    thread_local Converter conv("UTF-8", kWideCharset);
    return FromWide(conv, wide, "\xEF\xBF\xBD");
}

namespace {

// Long texts are converted piece by piece, so that no more than a piece is ever held in its
// intermediate form: the memory a conversion needs stays near its input and its output.
constexpr size_t kPiece = size_t{1} << 20;

// The end of the piece of UTF-8 text that begins at start: the first place at least kPiece
// bytes on that follows a well-formed sequence, where the converter has nothing pending.
size_t Utf8PieceEnd(std::string_view text, size_t start) {
    for (size_t p = start + kPiece; p < text.size(); ++p) {
        if ((static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) continue;
        size_t lead = p - 1;
        while (lead > start && p - lead < 4 &&
               (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        if (IsValidUtf8(text.substr(lead, p - lead))) return p;
    }
    return text.size();
}

// The same for local text: the first end of a well-formed character at least kPiece bytes on.
size_t LocalPieceEnd(std::string_view text, size_t start) {
    for (size_t i = start; i < text.size();) {
        bool ok = false;
        i += LocalCharLength(text, i, &ok);
        if (ok && i - start >= kPiece) return i;
    }
    return text.size();
}

template <typename PieceEnd, typename ToWideFn, typename FromWideFn>
ByteString ConvertByWide(const ByteString& in, size_t reserve, PieceEnd piece_end, ToWideFn to_wide,
                         FromWideFn from_wide) {
    const std::string_view text = UpToZero(in);
    if (text.size() <= kPiece) {
        WideString wide = to_wide(in);
        return wide.empty() ? ByteString() : from_wide(wide);
    }
    ByteString out;
    out.reserve(reserve);
    for (size_t start = 0; start < text.size();) {
        const size_t end = piece_end(text, start);
        const WideString wide = to_wide(ByteString(text.substr(start, end - start)));
        if (!wide.empty()) out += from_wide(wide);
        start = end;
    }
    return out;
}


// Writes four bytes of a table entry (the bytes above its count byte, the first one lowest) to
// w, in one store where the machine's byte order allows; the caller's room holds all four.
inline void PutEntryBytes(uint64_t entry, char* w) {
    if constexpr (std::endian::native == std::endian::little) {
        const auto bytes = static_cast<uint32_t>(entry >> 8);
        std::memcpy(w, &bytes, sizeof bytes);
    } else {
        for (size_t k = 0; k < 4; ++k) w[k] = static_cast<char>(entry >> (8 * (k + 1)));
    }
}

// The general conversions, by way of UTF-16.
ByteString LocalToUtf8ByWide(const ByteString& local) {
    // A two-byte character becomes three bytes in UTF-8.
    return ConvertByWide(local, local.size() / 2 * 3 + 16, LocalPieceEnd, LocalToWide, WideToUtf8);
}

ByteString Utf8ToLocalByWide(const ByteString& utf8) {
    return ConvertByWide(utf8, utf8.size() + 16, Utf8PieceEnd, Utf8ToWide, WideToLocal);
}

// The UTF-8 bytes of each two-byte local character, filled as characters are met: the byte
// count in the low byte, up to three bytes above it; 0 while not yet known. Indexed by
// (lead - 0x81) * 256 + trail. Any thread may fill an entry; all fill in the same value.
std::array<std::atomic<uint32_t>, 126 * 256> g_utf8_of;

uint32_t Utf8Of(unsigned char lead, unsigned char trail) {
    std::atomic<uint32_t>& slot = g_utf8_of[(lead - 0x81u) * 256u + trail];
    uint32_t entry = slot.load(std::memory_order_relaxed);
    if (entry != 0) return entry;
    const ByteString utf8 =
        LocalToUtf8ByWide(ByteString{static_cast<char>(lead), static_cast<char>(trail)});
    if (utf8.empty() || utf8.size() > 3) return 0;  // not kept: converted every time
    entry = static_cast<uint32_t>(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
        entry |= uint32_t{static_cast<uint8_t>(utf8[i])} << (8 * (i + 1));
    slot.store(entry, std::memory_order_relaxed);
    return entry;
}

}  // namespace

ByteString LocalToUtf8(const ByteString& local) {
    // Text of one- and two-byte characters from the table; anything else (a zero byte, a
    // four-byte or malformed character) by the general conversion.
    const auto* s = reinterpret_cast<const unsigned char*>(local.data());
    const size_t n = local.size();
    // Block by block through a small buffer, into room reserved for the longest result: the
    // pages of room a shorter result leaves untouched take no memory.
    ByteString out;
    out.reserve(n / 2 * 3 + n % 2);
    constexpr size_t kBlock = 8192;
    char buffer[kBlock / 2 * 3 + 8];  // a block's characters, the last one reaching past it
    for (size_t i = 0; i < n;) {
        const size_t block_end = std::min(n, i + kBlock);
        char* w = buffer;
        while (i < block_end) {
            const unsigned char c = s[i];
            if (c != 0 && c < 0x80) {
                *w++ = static_cast<char>(c);
                ++i;
                continue;
            }
            const size_t length = LocalCharLengthOrZero(s + i, n - i);
            const uint32_t entry = length == 2 ? Utf8Of(c, s[i + 1]) : 0;
            if (entry == 0) return LocalToUtf8ByWide(local);
            PutEntryBytes(entry, w);  // the fourth byte within the buffer's spare room
            w += entry & 0xFF;
            i += 2;
        }
        out.append(buffer, static_cast<size_t>(w - buffer));
    }
    return out;
}

ByteString Utf8ToLocal(const ByteString& utf8) {
    ByteString out;
    AppendUtf8AsLocal(utf8, out);
    return out;
}

namespace {

// The local bytes of each character of the Basic Multilingual Plane, filled as characters are
// met: the byte count in the low byte, up to four bytes above it; 0 while not yet known. Any
// thread may fill an entry; all fill in the same value.
std::array<std::atomic<uint64_t>, 0x10000> g_local_of;

// The entry of cp, from the table once known; filled from the general conversion of its UTF-8
// form (size bytes at utf8) the first time. 0 when it has no local form of at most four bytes.
[[gnu::noinline]] uint64_t LearnLocalOf(char32_t cp, const char* utf8, size_t size) {
    const ByteString local = Utf8ToLocalByWide(ByteString(utf8, size));
    if (local.empty() || local.size() > 4) return 0;  // not kept: converted every time
    uint64_t entry = local.size();
    for (size_t i = 0; i < local.size(); ++i)
        entry |= uint64_t{static_cast<uint8_t>(local[i])} << (8 * (i + 1));
    g_local_of[cp].store(entry, std::memory_order_relaxed);
    return entry;
}

inline uint64_t LocalOf(char32_t cp, const char* utf8, size_t size) {
    const uint64_t entry = g_local_of[cp].load(std::memory_order_relaxed);
    return entry != 0 ? entry : LearnLocalOf(cp, utf8, size);
}

// Writes the local form of utf8 (n bytes) to w, which has room for 2 * n bytes (a character of
// one UTF-8 byte gives one byte, one of two or three at most four), from the table; false, with
// *written undefined, when a character needs the general conversion (a zero byte, malformed
// text, a character beyond the plane).
bool Utf8ToLocalByTable(const char* utf8, size_t n, char* w, size_t* written) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    char* const begin = w;
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c - 1 < 0x7F) {  // ASCII other than the zero byte
            *w++ = static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp;
        size_t len;
        if ((c & 0xF0) == 0xE0 && n - i >= 3) {  // most of Chinese text
            // The payload bits of the continuation bytes, each above 0x3F when it is none.
            const unsigned c1 = s[i + 1] ^ 0x80u, c2 = s[i + 2] ^ 0x80u;
            if ((c1 | c2) > 0x3F) return false;
            cp = (c & 0x0F) << 12 | c1 << 6 | c2;
            if (cp < 0x800 || cp - 0xD800 < 0x800) return false;  // overlong, a surrogate
            len = 3;
        } else if ((c & 0xE0) == 0xC0 && n - i >= 2) {
            const unsigned c1 = s[i + 1] ^ 0x80u;
            if (c1 > 0x3F) return false;
            cp = (c & 0x1F) << 6 | c1;
            if (cp < 0x80) return false;
            len = 2;
        } else {
            return false;
        }
        const uint64_t entry = LocalOf(cp, utf8 + i, len);
        if (entry == 0) return false;
        PutEntryBytes(entry, w);  // within the room, since the character took at least two
        w += entry & 0xFF;
        i += len;
    }
    *written = static_cast<size_t>(w - begin);
    return true;
}

template <class Bytes>
void AppendUtf8AsLocalTo(std::string_view utf8, Bytes& out) {
    const size_t n = utf8.size();
    size_t written = 0;
    // A short value (a dictionary's word) is converted on the stack, so that out takes exactly
    // its bytes; a long text in place.
    constexpr size_t kShort = 256;
    if (n <= kShort) {
        char buffer[2 * kShort];
        if (Utf8ToLocalByTable(utf8.data(), n, buffer, &written)) {
            out.insert(out.end(), buffer, buffer + written);
        } else {
            const ByteString local = Utf8ToLocalByWide(ByteString(utf8));
            out.insert(out.end(), local.begin(), local.end());
        }
        return;
    }
    // A long text block by block through a buffer, each block ending on a character's first
    // byte, into room reserved for as many bytes as the text has: the result is mostly shorter
    // (three bytes of a Chinese character become two), and room it leaves untouched takes no
    // memory.
    const size_t mark = out.size();
    if constexpr (std::is_same_v<Bytes, ByteString>) out.reserve(mark + n);
    constexpr size_t kBlock = 16384;
    // Room for a block's result, not cleared: each block is written before it is read.
    const std::unique_ptr<char[]> buffer(new char[2 * std::min(n, kBlock) + 8]);
    for (size_t i = 0; i < n;) {
        size_t end = std::min(n, i + kBlock);
        while (end < n && end > i + 1 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80) --end;
        if (!Utf8ToLocalByTable(utf8.data() + i, end - i, buffer.get(), &written)) {
            out.resize(mark);
            const ByteString local = Utf8ToLocalByWide(ByteString(utf8));
            out.insert(out.end(), local.begin(), local.end());
            return;
        }
        out.insert(out.end(), buffer.get(), buffer.get() + written);
        i = end;
    }
    // A text converted on its own gives back the room it did not take; a table of words keeps
    // its room for the next ones.
    if constexpr (std::is_same_v<Bytes, ByteString>) {
        if (out.capacity() > out.size() + out.size() / 2) out.shrink_to_fit();
    }
}

}  // namespace

void AppendUtf8AsLocal(std::string_view utf8, ByteString& out) { AppendUtf8AsLocalTo(utf8, out); }

void AppendUtf8AsLocal(std::string_view utf8, LargeVector<char>& out) {
    AppendUtf8AsLocalTo(utf8, out);
}

bool IsValidUtf8(std::string_view text, size_t* bad_offset) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const auto continues = [s](size_t at) { return (s[at] & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        if (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // Three bytes: not below U+0800, no surrogate.
            if (n - i < 3 || !continues(i + 1) || !continues(i + 2)) break;
            if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0)) break;
            i += 3;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (n - i < 2 || !continues(i + 1)) break;
            i += 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Four bytes: from U+10000 to U+10FFFF.
            if (n - i < 4 || !continues(i + 1) || !continues(i + 2) || !continues(i + 3)) break;
            if ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90)) break;
            i += 4;
        } else {
            break;
        }
    }
    if (i < n && bad_offset) *bad_offset = i;
    return i >= n;
}

size_t LocalCharLength(std::string_view text, size_t pos, bool* well_formed) {
    const size_t len = LocalCharLengthOrZero(
        reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos);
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
