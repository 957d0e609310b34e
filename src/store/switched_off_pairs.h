// Pairs the user switched off: a head word and replacement that no rewrite uses any more,
// whether the dictionary shipped the pair or the user added it. They live in the dictionary
// file in a table of their own, tingyong (benci, jinyici; unique together), created when the
// first pair is switched off; jinyici itself is never changed, and the rest of the program and
// older versions ignore the table.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "store/store_error.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// Every operation opens the file (SynonymDictionary::DictionaryFile()) on a connection of its
// own, runs in one transaction and closes it. On failure error() tells why.
class SwitchedOffPairStore {
  public:
    explicit SwitchedOffPairStore(std::string dictionary_file) : file_(std::move(dictionary_file)) {}

    // The switched-off pairs in the order they were switched off; none when the table is absent.
    bool List(WordPairs& pairs);
    // Switches pair off (creating the table if needed); *changed (if given) tells whether it was
    // on before. Words that may not be stored (IsStorableWord) are refused as a failure with no
    // effect.
    bool SwitchOff(const WordPair& pair, bool* changed = nullptr);
    // Switches pair on again; *changed tells whether it was off.
    bool SwitchOn(const WordPair& pair, bool* changed = nullptr);

    const StoreError& error() const { return error_; }

  private:
    std::string file_;
    StoreError error_;
};

// The switched-off pairs as the file holds them (UTF-8), to leave out of a load of pairs.
class SwitchedOffSet {
  public:
    // Reads the set from the dictionary file; false (error set) when the file cannot be read.
    bool Read(const std::string& dictionary_file, StoreError* error);
    bool empty() const { return keys_.empty(); }
    bool Contains(std::string_view head, std::string_view replacement) const;

  private:
    std::unordered_set<std::string> keys_;  // head, a zero byte, replacement
};

}  // namespace verdane
