// A test whose dictionary is the small fixture dictionary, in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include "store/synonym_dictionary.h"
#include "support/test_support.h"

namespace verdane::testing {

class SmallDictionaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeSmallDictionary(db_);
        SynonymDictionary::SetDictionaryFile(db_);
    }
    void TearDown() override { SynonymDictionary::SetDictionaryFile(""); }

    TempDir dir_;
    const std::string db_ = dir_.File("dzall.db");
};

}  // namespace verdane::testing
