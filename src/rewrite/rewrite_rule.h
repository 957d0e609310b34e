// The rewrite rule, which every engine follows and none restates: which pairs take part, how a
// replacement is protected, which occurrences of a head word may be replaced, and how the
// markers leave the text at the end. An engine finds occurrences its own way; what it does with
// them is decided here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/codepage.h"

namespace verdane {

// The protection marker written into every replacement, after its first two bytes.
inline constexpr char kProtectionMarker[] = "@@";
inline constexpr size_t kMarkerLength = sizeof(kProtectionMarker) - 1;
// Its byte: both of its bytes are the same, which marker removal relies on.
inline constexpr char kMarkerByte = kProtectionMarker[0];
static_assert(kMarkerLength == 2 && kProtectionMarker[1] == kMarkerByte);

// Whether a pair takes part in a rewrite. A pair whose replacement is shorter than two bytes is
// skipped (an empty replacement never deletes text), and so is one with an empty head word
// (which would match everywhere).
inline bool TakesPart(std::string_view head, std::string_view replacement) {
    return !head.empty() && replacement.size() >= 2;
}

// Where in the working text an occurrence of a head word may begin and end: at character
// starts (always), or, when words are kept whole, only where a word starts. Each byte of the
// working text carries its flag: a byte of the source as the source reads (its characters, or
// its words as the segmenter cut it), an inserted byte as its replacement reads. Kept whole, a
// replacement is one word: its first byte starts a word, its other bytes (and its marker) do
// not. So a head word never begins or ends inside a source word or a replacement; where a
// replacement meets the source, the source's flag behind it (a word start, since the head word
// it took the place of ended there) decides.
enum class Bounds { kCharacters, kWords };

// A replacement as a pair inserts it: its first two bytes, the marker, the rest; per byte
// whether an occurrence may begin there (Bounds): read from the replacement alone, each marker
// byte a character of its own; or, kept whole, its first byte alone.
struct ProtectedReplacement {
    ByteString bytes;
    std::vector<uint8_t> starts;  // 1 or 0 per byte

    // Makes the protected form of replacement, which takes part (at least two bytes).
    void Make(std::string_view replacement, Bounds bounds = Bounds::kCharacters);
};

// What the rule asks of an occurrence of a head word in the working text. An engine fills in
// each fact for the occurrence it found; MayReplace decides. A new condition on occurrences is
// one more fact here and one more term in MayReplace.
struct Occurrence {
    bool begins_at_character = false;  // its first byte's flag is set (Bounds)
    bool ends_at_character = false;    // the byte behind it has its flag set, or the text ends
    bool covers_locked = false;        // one of its bytes lies in a protected word of the source
};

// Whether a pair replaces the occurrence: it covers whole characters and no protected byte.
// Byte-level matching could otherwise begin inside a double-byte character and corrupt two
// characters at once.
inline bool MayReplace(const Occurrence& occurrence) {
    return occurrence.begins_at_character && occurrence.ends_at_character &&
           !occurrence.covers_locked;
}

// The end of every rewrite: removes the markers from text from left to right, each pair of
// marker bytes that the removal has not used yet (so "@@@" keeps its last "@"), and when origin
// is given drops the same entries from it. In place: no second copy of the text.
void RemoveMarkers(ByteString& text, std::vector<uint32_t>* origin = nullptr);

}  // namespace verdane
