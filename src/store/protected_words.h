// The protected words of a dictionary: words that no pair may touch when a rewrite finds them in
// the source. They live in the dictionary file in a table of their own, baohuci (one column
// ci, unique), created when the first word is added; the rest of the program and older
// versions ignore it. A dictionary without the table has no protected words.
#pragma once

#include <string>
#include <vector>

#include "base/codepage.h"
#include "store/store_error.h"

namespace verdane {

// Every operation opens the file (as the file system spells it; the caller takes it from
// SynonymDictionary::DictionaryFile()) on a connection of its own, as every dictionary
// connection is opened (never created, waiting for another program's lock), runs in one
// transaction and closes it again. On failure error() tells why (FailureCause words it).
class ProtectedWordStore {
  public:
    explicit ProtectedWordStore(std::string dictionary_file) : file_(std::move(dictionary_file)) {}

    // The words in the order they were added (emptied first); none when the table is absent.
    bool List(std::vector<ByteString>& words);

    // Adds the words that are not there yet, creating the table if needed; empty words and
    // words given twice are skipped. *added (if given) receives how many were new. All or
    // nothing: on failure (also when a word holds a line break: IsStorableWord) none is added.
    bool Add(const std::vector<ByteString>& words, size_t* added = nullptr);

    // Removes the words that are there; *removed (if given) receives how many were. All or
    // nothing.
    bool Remove(const std::vector<ByteString>& words, size_t* removed = nullptr);

    const StoreError& error() const { return error_; }

  private:
    std::string file_;
    StoreError error_;
};

}  // namespace verdane
