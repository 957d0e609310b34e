#include "base/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace verdane {
namespace {

// The places a test expects, written out as a list.
uint32_t Bits(std::initializer_list<int> places) {
    uint32_t mask = 0;
    for (const int p : places) mask |= uint32_t{1} << p;
    return mask;
}

// Both forms find every place of the two bytes: bytes with the high bit set (a GB18030
// character's) and zero bytes included, the 17th byte read as the second of the last place.
TEST(PortTest, PairPlacesFindEveryPlaceOfTheTwoBytes) {
    struct Case {
        const char* name;
        std::string text;  // at least 17 bytes
        char first, second;
        uint32_t expected;
    };
    const Case cases[] = {
        {"none", std::string(17, 'a'), 'a', 'b', 0},
        {"every place", std::string(17, 'a'), 'a', 'a', 0xFFFF},
        {"first and last place", "ab" + std::string(13, 'x') + "ab", 'a', 'b', Bits({0, 15})},
        {"17th byte only as second", std::string(16, 'x') + "a", 'x', 'a', Bits({15})},
        {"second byte before the first", "ba" + std::string(15, 'x'), 'a', 'b', 0},
        {"overlapping", "aaab" + std::string(13, 'x'), 'a', 'a', Bits({0, 1})},
        {"high bytes", std::string("\xb5\xc4\xb5\xc4\xc4\xb5") + std::string(11, 'x'), '\xb5',
         '\xc4', Bits({0, 2})},
        {"zero bytes", std::string(8, '\0') + std::string(9, 'z'), '\0', 'z', Bits({7})},
    };
    for (const Case& c : cases) {
        ASSERT_GE(c.text.size(), 17u) << c.name;
        EXPECT_EQ(port::PairPlaces16(c.text.data(), c.first, c.second), c.expected) << c.name;
        EXPECT_EQ(port::plain::PairPlaces16(c.text.data(), c.first, c.second), c.expected)
            << c.name;
    }
}

TEST(PortTest, PairPlacesAgreeWithThePlainFormOnRandomBytes) {
    std::mt19937 random(22);
    // Few distinct bytes, so that pairs occur often, at every alignment of a buffer.
    std::vector<char> bytes(4096);
    for (char& b : bytes) b = static_cast<char>(0x7e + random() % 4);
    for (size_t at = 0; at + 17 <= bytes.size(); ++at) {
        const char first = bytes[random() % bytes.size()], second = bytes[random() % bytes.size()];
        ASSERT_EQ(port::PairPlaces16(bytes.data() + at, first, second),
                  port::plain::PairPlaces16(bytes.data() + at, first, second))
            << at;
    }
}

// A hint changes nothing, whatever it points at.
TEST(PortTest, PrefetchIsOnlyAHint) {
    std::vector<uint64_t> values(1000, 7);
    for (size_t i = 0; i < values.size(); ++i) {
        port::PrefetchRead(values.data() + i);
        port::PrefetchWrite(values.data() + i);
    }
    port::PrefetchRead(nullptr);
    port::PrefetchWrite(nullptr);
    EXPECT_EQ(values, std::vector<uint64_t>(1000, 7));
}

}  // namespace
}  // namespace verdane
