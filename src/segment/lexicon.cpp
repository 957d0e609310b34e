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
    info_.resize(code_.size());
    for (size_t n = 0; n < code_.size(); ++n) info_[n] = Info{first_[n], count_[n], cost_[n]};
    // The arrays live on side by side in info_ alone.
    std::vector<uint32_t>().swap(first_);
    std::vector<uint32_t>().swap(count_);
    std::vector<float>().swap(cost_);
    root_two_byte_.assign(0x10000, kNone);
    edges_.clear();
    edge_mask_ = 0;
    if (code_.empty()) return;
    for (uint32_t k = 0; k < info_[0].count; ++k) {
        const uint32_t code = code_[info_[0].first + k];
        if (code >= 0x100 && code <= 0xFFFF) root_two_byte_[code] = info_[0].first + k;
    }
    size_t many = 0;
    for (size_t n = 1; n < code_.size(); ++n)
        if (info_[n].count > kFewChildren) many += info_[n].count;
    size_t slots = 16;
    while (slots < 2 * many) slots *= 2;
    edges_.assign(slots, Edge{0, kNone});
    edge_mask_ = slots - 1;
    for (uint32_t n = 1; n < code_.size(); ++n) {
        if (info_[n].count <= kFewChildren) continue;
        for (uint32_t c = info_[n].first; c < info_[n].first + info_[n].count; ++c) {
            const uint64_t key = EdgeKey(n, code_[c]);
            uint64_t slot = EdgeHash(key) & edge_mask_;
            while (edges_[slot].key != 0) slot = (slot + 1) & edge_mask_;
            edges_[slot] = Edge{key, c};
        }
    }
}

Lexicon::Node Lexicon::SearchChildren(const Info& info, uint32_t code) const {
    const uint32_t* begin = code_.data() + info.first;
    const uint32_t* end = begin + info.count;
    if (info.count <= kFewChildren) {
        for (const uint32_t* p = begin; p != end; ++p)
            if (*p == code) return static_cast<Node>(p - code_.data());
        return kNone;
    }
    const uint32_t* p = std::lower_bound(begin, end, code);
    return p != end && *p == code ? static_cast<Node>(p - code_.data()) : kNone;
}

std::string Lexicon::Serialize() const {
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.nodes = code_.size();
    header.words = words_;
    header.unknown_cost = unknown_cost_;
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    Append(out, code_);
    std::vector<uint32_t> first, count;
    std::vector<float> cost;
    for (const Info& info : info_) {
        first.push_back(info.first);
        count.push_back(info.count);
        cost.push_back(info.cost);
    }
    Append(out, first);
    Append(out, count);
    Append(out, cost);
    return out;
}

bool Lexicon::Deserialize(std::string_view in, Lexicon& out) {
    Header header;
    if (in.size() < sizeof header) return false;
    std::memcpy(&header, in.data(), sizeof header);
    in.remove_prefix(sizeof header);
    constexpr size_t kPerNode = 3 * sizeof(uint32_t) + sizeof(float);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.nodes == 0 ||
        header.nodes > UINT32_MAX || in.size() != header.nodes * kPerNode ||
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
