// The program's own settings that belong with the dictionary (the rewrite choices a writer
// makes once): a table of its own in the dictionary file, shezhi (jian unique, zhi), created
// when the first setting is stored. A file without it has every setting at its default.
#pragma once

#include <string>

#include "store/store_error.h"

namespace verdane {

// The names of the settings.
inline constexpr char kKeepWordsSetting[] = "keep_words";

class SettingStore {
  public:
    explicit SettingStore(std::string dictionary_file) : file_(std::move(dictionary_file)) {}

    // The value stored under key into *value (untouched when none); false when the file cannot
    // be read.
    bool Get(const char* key, std::string* value);
    // Stores value under key, replacing an earlier one.
    bool Set(const char* key, const std::string& value);

    // A yes/no setting: "1" is yes; anything else, or none, is no.
    bool GetFlag(const char* key, bool* on);
    bool SetFlag(const char* key, bool on) { return Set(key, on ? "1" : "0"); }

    const StoreError& error() const { return error_; }

  private:
    std::string file_;
    StoreError error_;
};

}  // namespace verdane
