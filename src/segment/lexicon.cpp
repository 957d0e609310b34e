#include "segment/lexicon.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

namespace verdane {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the lexicon file is read as it lies in memory, little-endian");

constexpr char kMagic[8] = {'V', 'D', 'L', 'E', 'X', '0', '0', '2'};

// A slot as it lies in the file: base, check, cost.
constexpr uint64_t kSlotBytes = 12;

struct Header {
    char magic[8];
    uint64_t slots;
    uint64_t chars;
    uint64_t words;
    double unknown_cost;
};

// The free slots of a double array being filled, from the lowest up: Next(p) is the first free
// slot at p or after it (every slot past the ones in use is free).
class FreeSlots {
  public:
    size_t Next(size_t p) {
        Grow(p);
        size_t q = p;
        while (next_[q] != q) {
            next_[q] = next_[next_[q]];
            q = next_[q];
            Grow(q);
        }
        return q;
    }
    bool IsFree(size_t p) {
        Grow(p);
        return next_[p] == p;
    }
    void Take(size_t p) {
        Grow(p + 1);
        next_[p] = p + 1;
    }

  private:
    void Grow(size_t p) {
        while (next_.size() <= p) next_.push_back(next_.size());
    }
    std::vector<size_t> next_;
};

template <typename T>
void Append(std::string& out, const std::vector<T>& v) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <typename T>
void Take(std::string_view& in, std::vector<T>& v, size_t n) {
    v.resize(n);
    if (n > 0) std::memcpy(v.data(), in.data(), n * sizeof(T));
    in.remove_prefix(n * sizeof(T));
}

}  // namespace

Lexicon Lexicon::FromCounts(const std::vector<std::pair<ByteString, uint64_t>>& counts) {
    // A trie of maps first, then laid out in the double array.
    struct Building {
        std::map<uint32_t, uint32_t> children;
        uint64_t count = 0;
    };
    std::vector<Building> nodes(1);
    uint64_t total = 0;
    std::map<uint32_t, uint64_t> uses;  // of each character: the trie edges that have it
    for (const auto& [word, count] : counts) {
        if (word.empty() || count == 0 || !IsValidLocal(word)) continue;
        uint32_t node = 0;
        for (size_t at = 0; at < word.size();) {
            const size_t length = LocalCharLength(word, at);
            const uint32_t code =
                CharCode(reinterpret_cast<const unsigned char*>(word.data()) + at, length);
            at += length;
            auto found = nodes[node].children.find(code);
            if (found == nodes[node].children.end()) {
                found = nodes[node].children.emplace(code, static_cast<uint32_t>(nodes.size())).first;
                nodes.emplace_back();
                ++uses[code];
            }
            node = found->second;
        }
        nodes[node].count += count;
        total += count;
    }

    Lexicon lexicon;
    const double log_total = total > 0 ? std::log(static_cast<double>(total)) : 0.0;
    lexicon.unknown_cost_ = log_total;
    // Numbers from the character with the most edges: the children a node has most often lie
    // closest to its base.
    std::vector<std::pair<uint64_t, uint32_t>> by_uses;
    for (const auto& [code, n] : uses) by_uses.emplace_back(n, code);
    std::stable_sort(by_uses.begin(), by_uses.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::map<uint32_t, uint32_t> number;
    for (const auto& [n, code] : by_uses) {
        lexicon.chars_.push_back(code);
        number[code] = static_cast<uint32_t>(lexicon.chars_.size());
    }

    // Breadth-first, each node's children at the lowest base where all their slots are free.
    std::vector<Slot> slots(1, Slot{kNoBase, kFree, -1.0f});
    FreeSlots free;
    free.Take(0);
    std::vector<std::pair<uint32_t, uint32_t>> queue{{0, 0}};  // building node, slot
    std::vector<uint32_t> numbers;
    for (size_t k = 0; k < queue.size(); ++k) {
        const auto [b, slot] = queue[k];
        const Building& building = nodes[b];
        if (building.count > 0) {
            slots[slot].cost =
                static_cast<float>(log_total - std::log(static_cast<double>(building.count)));
            ++lexicon.words_;
        }
        if (building.children.empty()) continue;
        numbers.clear();
        for (const auto& [code, child] : building.children) numbers.push_back(number[code]);
        std::sort(numbers.begin(), numbers.end());
        size_t base = 0;
        for (size_t p = free.Next(numbers[0]);; p = free.Next(p + 1)) {
            base = p - numbers[0];
            bool fits = true;
            for (size_t i = 1; i < numbers.size() && fits; ++i) fits = free.IsFree(base + numbers[i]);
            if (fits) break;
        }
        slots[slot].base = static_cast<uint32_t>(base);
        if (slots.size() <= base + numbers.back())
            slots.resize(base + numbers.back() + 1, Slot{kNoBase, kFree, -1.0f});
        for (const auto& [code, child] : building.children) {
            const uint32_t at = static_cast<uint32_t>(base + number[code]);
            free.Take(at);
            slots[at].check = slot;
            queue.emplace_back(child, at);
        }
    }
    // The root looks at base + number for any character, and so may every node with children.
    if (slots[0].base == kNoBase) slots[0].base = 0;
    size_t last = 0;
    for (const Slot& slot : slots)
        if (slot.base != kNoBase) last = std::max<size_t>(last, slot.base + lexicon.chars_.size());
    slots.resize(std::max(slots.size(), last + 1), Slot{kNoBase, kFree, -1.0f});
    lexicon.slots_.assign(slots.begin(), slots.end());
    lexicon.BuildLookups();
    return lexicon;
}

void Lexicon::BuildLookups() {
    char_number_.assign(0x10000, 0);
    far_chars_.clear();
    for (uint32_t k = 0; k < chars_.size(); ++k) {
        if (chars_[k] <= 0xFFFF)
            char_number_[chars_[k]] = k + 1;
        else
            far_chars_.emplace_back(chars_[k], k + 1);
    }
    std::sort(far_chars_.begin(), far_chars_.end());
}

uint32_t Lexicon::FarCharNumber(uint32_t code) const {
    const auto found = std::lower_bound(far_chars_.begin(), far_chars_.end(),
                                        std::pair<uint32_t, uint32_t>{code, 0});
    return found != far_chars_.end() && found->first == code ? found->second : 0;
}

std::string Lexicon::Serialize() const {
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.slots = slots_.size();
    header.chars = chars_.size();
    header.words = words_;
    header.unknown_cost = unknown_cost_;
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    Append(out, chars_);
    out.append(reinterpret_cast<const char*>(slots_.data()), slots_.size() * sizeof(Slot));
    return out;
}

namespace {

// The header of a file of total bytes, if it is one of ours and fits them.
bool HeaderFits(const Header& header, uint64_t total) {
    return std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 && header.slots > 0 &&
           header.slots < Lexicon::kEnd && header.chars < Lexicon::kEnd &&
           total == sizeof header + header.chars * sizeof(uint32_t) + header.slots * kSlotBytes &&
           std::isfinite(header.unknown_cost) && header.unknown_cost >= 0;
}

}  // namespace

bool Lexicon::Adopt(double unknown_cost, uint64_t words, Lexicon& out) {
    static_assert(sizeof(Slot) == kSlotBytes);
    unknown_cost_ = unknown_cost;
    words_ = words;
    if (!Check()) return false;
    BuildLookups();
    out = std::move(*this);
    return true;
}

bool Lexicon::Deserialize(std::string_view in, Lexicon& out) {
    Header header;
    if (in.size() < sizeof header) return false;
    std::memcpy(&header, in.data(), sizeof header);
    if (!HeaderFits(header, in.size())) return false;
    in.remove_prefix(sizeof header);
    Lexicon lexicon;
    Take(in, lexicon.chars_, header.chars);
    lexicon.slots_.resize(header.slots);
    std::memcpy(lexicon.slots_.data(), in.data(), header.slots * sizeof(Slot));
    return lexicon.Adopt(header.unknown_cost, header.words, out);
}

bool Lexicon::Check() const {
    // Characters: distinct and each of one code page character's code (never 0).
    std::vector<uint32_t> codes = chars_;
    std::sort(codes.begin(), codes.end());
    if (std::adjacent_find(codes.begin(), codes.end()) != codes.end()) return false;
    if (!codes.empty() && codes.front() == 0) return false;
    // One pass in order over the slots, without a branch per slot (free and taken slots
    // alternate at random).
    const uint64_t n = slots_.size(), chars = chars_.size();
    size_t words = 0;
    bool bad = false;
    for (uint64_t k = 0; k < n; ++k) {
        const Slot& slot = slots_[k];
        const bool free = slot.check == kFree;
        const bool taken = !free;
        const bool has_base = slot.base != kNoBase;
        // Every base keeps base + number inside the slots, so that no walk leaves them.
        bad |= has_base & (slot.base + chars >= n);
        bad |= !std::isfinite(slot.cost);
        // A free slot is no word and has no children (the root aside); a taken one names a slot
        // as its parent, which a walk compares with the node it comes from.
        bad |= free & (k != 0) & (has_base | (slot.cost >= 0));
        bad |= taken & ((k == 0) | (slot.check >= n));
        words += taken & (slot.cost >= 0);
    }
    if (bad) return false;
    return slots_[0].check == kFree && slots_[0].base != kNoBase && slots_[0].cost < 0 &&
           words == words_;
}

bool Lexicon::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = Serialize();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

bool Lexicon::Load(const std::string& path, Lexicon& out, std::string* error) {
    // Straight into the arrays, without a copy of the whole file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Header header{};
    Lexicon lexicon;
    bool fits = false;
    if (in) {
        const std::streamoff size = in.tellg();
        in.seekg(0);
        if (size >= static_cast<std::streamoff>(sizeof header) &&
            in.read(reinterpret_cast<char*>(&header), sizeof header)) {
            fits = HeaderFits(header, static_cast<uint64_t>(size));
            if (fits) {
                lexicon.chars_.resize(header.chars);
                lexicon.slots_.resize(header.slots);
                in.read(reinterpret_cast<char*>(lexicon.chars_.data()),
                        static_cast<std::streamsize>(header.chars * sizeof(uint32_t)));
                in.read(reinterpret_cast<char*>(lexicon.slots_.data()),
                        static_cast<std::streamsize>(header.slots * sizeof(Slot)));
            }
        }
    }
    if (!in) {
        if (error) *error = "无法读取分词词典文件 " + path;
        return false;
    }
    if (!fits || !lexicon.Adopt(header.unknown_cost, header.words, out)) {
        if (error) *error = "分词词典文件已损坏：" + path;
        return false;
    }
    return true;
}

}  // namespace verdane
