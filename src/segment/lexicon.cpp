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

constexpr char kMagic[8] = {'V', 'D', 'L', 'E', 'X', '0', '0', '1'};

struct Header {
    char magic[8];
    uint64_t nodes;
    uint64_t words;
    double unknown_cost;
};

template <typename T>
void Append(std::string& out, const std::vector<T>& v) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <typename T>
void Take(std::string_view& in, std::vector<T>& v, size_t n) {
    v.resize(n);
    std::memcpy(v.data(), in.data(), n * sizeof(T));
    in.remove_prefix(n * sizeof(T));
}

}  // namespace

Lexicon Lexicon::FromCounts(const std::vector<std::pair<ByteString, uint64_t>>& counts) {
    // A trie of maps first, then laid out breadth-first.
    struct Building {
        std::map<uint32_t, uint32_t> children;
        uint64_t count = 0;
    };
    std::vector<Building> nodes(1);
    uint64_t total = 0;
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
            }
            node = found->second;
        }
        nodes[node].count += count;
        total += count;
    }

    Lexicon lexicon;
    const size_t n = nodes.size();
    lexicon.code_.assign(n, 0);
    lexicon.first_.assign(n, 0);
    lexicon.count_.assign(n, 0);
    lexicon.cost_.assign(n, -1.0f);
    const double log_total = total > 0 ? std::log(static_cast<double>(total)) : 0.0;
    lexicon.unknown_cost_ = log_total;
    // Breadth-first: new index of each building node in the order of a queue.
    std::vector<uint32_t> order{0};
    order.reserve(n);
    uint32_t next = 1;
    for (size_t k = 0; k < order.size(); ++k) {
        const Building& b = nodes[order[k]];
        lexicon.first_[k] = next;
        lexicon.count_[k] = static_cast<uint32_t>(b.children.size());
        if (b.count > 0) {
            lexicon.cost_[k] =
                static_cast<float>(log_total - std::log(static_cast<double>(b.count)));
            ++lexicon.words_;
        }
        for (const auto& [code, child] : b.children) {
            lexicon.code_[next++] = code;
            order.push_back(child);
        }
    }
    lexicon.BuildLookups();
    return lexicon;
}

void Lexicon::BuildLookups() {
    const size_t n = code_.size();
    const auto step_to = [&](uint32_t child) {
        return Step{count_[child] > 0 ? child : kEnd, cost_[child]};
    };
    root_.assign(0x10000, Step{kNone, -1.0f});
    size_t edges = 0;
    for (uint32_t parent = 0; parent < n; ++parent)
        for (uint32_t c = first_[parent]; c < first_[parent] + count_[parent]; ++c)
            if (parent != 0 || code_[c] > 0xFFFF) ++edges;
    int bits = 4;
    while ((size_t{1} << bits) < 2 * edges) ++bits;
    edges_.assign(size_t{1} << bits, Edge{kNoKey, Step{kNone, -1.0f}});
    edge_mask_ = (uint64_t{1} << bits) - 1;
    edge_shift_ = 64 - bits;
    for (uint32_t parent = 0; parent < n; ++parent) {
        for (uint32_t c = first_[parent]; c < first_[parent] + count_[parent]; ++c) {
            if (parent == 0 && code_[c] <= 0xFFFF) {
                root_[code_[c]] = step_to(c);
                continue;
            }
            const uint64_t key = EdgeKey(parent, code_[c]);
            uint64_t slot = EdgeHash(key) >> edge_shift_;
            while (edges_[slot].key != kNoKey) slot = (slot + 1) & edge_mask_;
            edges_[slot] = Edge{key, step_to(c)};
        }
    }
}

std::string Lexicon::Serialize() const {
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.nodes = code_.size();
    header.words = words_;
    header.unknown_cost = unknown_cost_;
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    Append(out, code_);
    Append(out, first_);
    Append(out, count_);
    Append(out, cost_);
    return out;
}

bool Lexicon::Deserialize(std::string_view in, Lexicon& out) {
    Header header;
    if (in.size() < sizeof header) return false;
    std::memcpy(&header, in.data(), sizeof header);
    in.remove_prefix(sizeof header);
    constexpr size_t kPerNode = 3 * sizeof(uint32_t) + sizeof(float);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.nodes == 0 ||
        header.nodes >= kEnd || in.size() != header.nodes * kPerNode ||
        !std::isfinite(header.unknown_cost) || header.unknown_cost < 0)
        return false;
    Lexicon lexicon;
    const size_t n = header.nodes;
    Take(in, lexicon.code_, n);
    Take(in, lexicon.first_, n);
    Take(in, lexicon.count_, n);
    Take(in, lexicon.cost_, n);
    lexicon.unknown_cost_ = header.unknown_cost;
    lexicon.words_ = header.words;
    if (!lexicon.Check()) return false;
    lexicon.BuildLookups();
    out = std::move(lexicon);
    return true;
}

bool Lexicon::Check() const {
    const size_t n = code_.size();
    size_t words = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint64_t first = first_[k], count = count_[k];
        // Children lie after their parent and inside the arrays, in increasing code order, so
        // every walk moves forward and stays in bounds.
        if (count > 0 && (first <= k || first + count > n)) return false;
        for (uint64_t c = first + 1; c < first + count; ++c)
            if (code_[c - 1] >= code_[c]) return false;
        if (std::isnan(cost_[k]) || std::isinf(cost_[k])) return false;
        if (cost_[k] >= 0) ++words;
    }
    return code_[0] == 0 && cost_[0] < 0 && words == words_;
}

bool Lexicon::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = Serialize();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

bool Lexicon::Load(const std::string& path, Lexicon& out, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes;
    if (in) {
        const std::streamoff size = in.tellg();
        bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!in) {
        if (error) *error = "无法读取分词词典文件 " + path;
        return false;
    }
    if (!Deserialize(bytes, out)) {
        if (error) *error = "分词词典文件已损坏：" + path;
        return false;
    }
    return true;
}

}  // namespace verdane
