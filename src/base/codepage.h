// Text conversions between the local code page and UTF-8, by way of UTF-16.
//
// Every text of the program is a byte string in the local code page (GB18030, which keeps the
// bytes of every GBK character). The conversions read their input only up to its first zero
// byte (or zero unit), never fail loudly: malformed input and characters the target cannot
// hold are replaced, and only a failure of the converter itself gives an empty result.
// They keep no state that a caller can see and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/large_memory.h"

namespace verdane {

// An owned, growable string of 8-bit units; lengths and positions are in bytes.
using ByteString = std::string;
// An owned string of UTF-16 code units, the intermediate form of the conversions.
using WideString = std::u16string;

WideString LocalToWide(const ByteString& local);
WideString Utf8ToWide(const ByteString& utf8);
ByteString WideToLocal(const WideString& wide);
ByteString WideToUtf8(const WideString& wide);
// These two take one- and two-byte characters (and characters of the Basic Multilingual Plane)
// from tables that each character enters once per process, converted alone by way of UTF-16;
// a text with anything else (a zero byte, a malformed or four-byte character) is converted
// whole by way of UTF-16. The result is the same either way.
ByteString LocalToUtf8(const ByteString& local);
ByteString Utf8ToLocal(const ByteString& utf8);

// Appends Utf8ToLocal(utf8) to out, with no allocation beyond out's own growth. For the many
// short values of a dictionary load.
void AppendUtf8AsLocal(std::string_view utf8, ByteString& out);
void AppendUtf8AsLocal(std::string_view utf8, LargeVector<char>& out);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
// On failure *bad_offset (if given) receives the offset of the first byte that is not.
bool IsValidUtf8(std::string_view text, size_t* bad_offset = nullptr);

// Length in bytes (1, 2 or 4) of the character that starts at text[pos] when text is read as
// GB18030 from its first byte. A byte that starts no well-formed character (0x80, 0xFF, a lead
// byte without a fitting follower or at the end) is a character of its own, of length 1, and
// *well_formed (if given) is set to false. pos must be inside text.
size_t LocalCharLength(std::string_view text, size_t pos, bool* well_formed = nullptr);

// The same for the character at s, left bytes (at least one) from the end of the text; 0 when no
// well-formed character starts there (a character of length 1 then). Inline for the loops that
// classify every byte of a text.
inline size_t LocalCharLengthOrZero(const unsigned char* s, size_t left) {
    const auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    const unsigned char b0 = s[0];
    if (b0 < 0x80) return 1;
    if (!lead(b0) || left < 2) return 0;
    const unsigned char b1 = s[1];
    if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) return 2;
    if (digit(b1) && left >= 4 && lead(s[2]) && digit(s[3])) return 4;
    return 0;
}

// True when text is a well-formed sequence of GB18030 characters.
bool IsValidLocal(std::string_view text, size_t* bad_offset = nullptr);

}  // namespace verdane
