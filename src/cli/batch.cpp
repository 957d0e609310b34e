#include "cli/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/messages.h"
#include "rewrite/change_report.h"
#include "rewrite/rewrite_engine.h"

namespace verdane {

ByteString Rewriter::Rewrite(const ByteString& source, RewriteDetails* details) const {
    if (!lexicon_) return index_.Rewrite(source, protect_, details);
    const WordBoundaries words = SegmentWords(*lexicon_, source);
    return index_.Rewrite(source, protect_, details, &words);
}

ByteString Rewriter::Rewrite(const ByteString& source, size_t* replacements) const {
    if (protect_.empty() && !lexicon_) return index_.Rewrite(source, replacements);
    RewriteDetails details;
    ByteString result = Rewrite(source, &details);
    if (replacements) *replacements = details.replacements;
    return result;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxThreads = 1024;

bool EndsWithTxt(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".txt";
}

// "1:02:03" or "2:03".
std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

// A folder that a worker reads from or writes into, kept open while its files come one after
// the other, so that each file is looked up from it rather than along the whole path.
class OpenFolder {
  public:
    // Makes path the open folder (if it is not already); false, with errno set, if it cannot be
    // opened.
    bool Open(const std::string& path) {
        if (fd_.valid() && path == path_) return true;
        path_.clear();
        fd_ = UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_.valid()) return false;
        path_ = path;
        return true;
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

  private:
    UniqueFd fd_;
    std::string path_;
};

// One folder run: the files found, the workers, the counters, the progress.
class FolderRun {
  public:
    FolderRun(const BatchSettings& settings, const Rewriter& rewriter, std::ostream& err)
        : settings_(settings), rewriter_(rewriter), err_(err) {}

    int Run();

  private:
    struct Found {
        std::string path;      // as the file system spells it
        std::string relative;  // below the input folder
    };

    void Collect(const std::string& folder, const std::string& relative);
    void Work();
    // in, out: the worker's folders of the last file read and written, where the next file
    // most likely is too.
    void RewriteOne(const Found& file, OpenFolder& in, OpenFolder& out);
    void Report(const std::string& message);  // a failure, UTF-8
    void ShowProgress(bool last);
    std::string Shown(const std::string& utf8) const {
        return verdane::Shown(utf8, settings_.messages_gb18030);
    }

    const BatchSettings& settings_;
    const Rewriter& rewriter_;
    std::ostream& err_;
    std::string input_, output_;

    std::vector<Found> files_;
    std::atomic<size_t> next_{0};  // the next file to take
    std::atomic<size_t> done_{0}, rewritten_{0}, skipped_{0}, failed_{0};
    std::atomic<uint64_t> bytes_in_{0}, bytes_out_{0}, changes_{0};
    size_t walk_failures_ = 0;

    std::mutex lock_;  // err_ and the progress line
    bool bar_shown_ = false;
    Clock::time_point start_ = Clock::now();
};

void FolderRun::Collect(const std::string& folder, const std::string& relative) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) {
        Report("无法读取文件夹 " + Quote(folder) + "：" + Cause(errno));
        ++walk_failures_;
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            if (errno) {
                Report("无法读取文件夹 " + Quote(folder) + "：" + Cause(errno));
                ++walk_failures_;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        // Links to folders are not followed (a link may lead back up the tree); links to files
        // are taken like files. The listing mostly tells an entry's type, so that a plain file
        // costs no look-up of its own.
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN || type == DT_DIR) {
            if (lstat(path.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK
                                                 : S_ISREG(st.st_mode) ? DT_REG
                                                                       : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            entries.emplace_back(name, true);
        } else if (EndsWithTxt(name) &&
                   (type == DT_REG ||
                    (type == DT_LNK && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)))) {
            entries.emplace_back(name, false);
        }
    }
    closedir(listing);
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, is_folder] : entries) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        if (is_folder) {
            Collect(folder + "/" + name, rel);
        } else {
            files_.push_back({folder + "/" + name, rel});
        }
    }
}

void FolderRun::Report(const std::string& message) {
    std::lock_guard lock(lock_);
    if (bar_shown_) err_ << "\r\033[K";
    err_ << Shown("verdane-cli: " + message + "\n");
    err_.flush();
}

void FolderRun::RewriteOne(const Found& file, OpenFolder& in, OpenFolder& out) {
    const std::string target = output_ + "/" + file.relative;
    struct stat st {};
    if (settings_.skip_existing && lstat(target.c_str(), &st) == 0) {
        ++skipped_;
        return;
    }
    std::string raw;
    const size_t slash = file.path.rfind('/');
    const std::string folder = file.path.substr(0, slash);
    const ReadOutcome read = in.Open(folder)
                                 ? ReadFileBytesAt(in.fd(), file.path.substr(slash + 1), raw)
                                 : ReadFileBytes(file.path, raw);
    if (auto f = ReadFailure(read, file.path)) {
        Report(f->message + "，已跳过");
        ++failed_;
        return;
    }
    bytes_in_ += raw.size();
    ByteString source;
    if (auto f = DecodeText(std::move(raw), InputName(file.path), settings_.utf8, source)) {
        Report(f->message + "，已跳过");
        ++failed_;
        return;
    }
    std::string().swap(raw);
    size_t changes = 0;
    ByteString result = rewriter_.Rewrite(source, &changes);
    if (settings_.utf8) result = LocalToUtf8(result);

    const size_t target_slash = target.rfind('/');
    const std::string parent = target.substr(0, target_slash);
    if (parent != out.path()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (!ec && !out.Open(parent)) ec.assign(errno, std::generic_category());
        if (ec) {
            Report("无法创建文件夹 " + Quote(parent) + "：" + Cause(ec.value()));
            ++failed_;
            return;
        }
    }
    // Every file is synced once at the end of the run, not one by one.
    if (const int error =
            ReplaceFileAt(out.fd(), parent, target.substr(target_slash + 1), result, false)) {
        Report("无法写入文件 " + Quote(target) + "：" + Cause(error));
        ++failed_;
        return;
    }
    bytes_out_ += result.size();
    changes_ += changes;
    ++rewritten_;
}

void FolderRun::Work() {
    OpenFolder in, out;
    for (size_t i; (i = next_++) < files_.size();) {
        RewriteOne(files_[i], in, out);
        ++done_;
    }
}

// On a terminal: one line redrawn in place,
//   [##########----------] 1234/5000 篇  4321 篇/秒  剩余 0:01
// elsewhere the same figures as a line of their own now and then.
void FolderRun::ShowProgress(bool last) {
    const size_t done = done_, total = files_.size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    std::string figures = std::to_string(done) + "/" + std::to_string(total) + " 篇  " +
                          std::to_string(static_cast<long>(rate)) + " 篇/秒";
    if (!last && rate > 0) figures += "  剩余 " + Duration((total - done) / rate);
    if (settings_.progress_on_terminal) {
        constexpr int kWidth = 24;
        const int filled = total ? static_cast<int>(kWidth * done / total) : kWidth;
        err_ << "\r\033[K[" << std::string(filled, '#') << std::string(kWidth - filled, '-') << "] "
             << Shown(figures);
        if (last) err_ << "\n";
        bar_shown_ = !last;
    } else {
        err_ << Shown("已完成 " + figures + "\n");
    }
    err_.flush();
}

int FolderRun::Run() {
    input_ = settings_.input;
    while (input_.size() > 1 && input_.back() == '/') input_.pop_back();
    output_ = *settings_.output;
    while (output_.size() > 1 && output_.back() == '/') output_.pop_back();

    struct stat output_id {};
    if (stat(output_.c_str(), &output_id) == 0 && !S_ISDIR(output_id.st_mode)) {
        err_ << Shown("verdane-cli: 输出 " + Quote(output_) + " 不是文件夹\n");
        return 1;
    }
    // No run writes over a file it reads: the two folders are apart, however they are spelled.
    if (FoldersOverlap(input_, output_)) {
        err_ << Shown("verdane-cli: 输出文件夹不能是输入文件夹，也不能在它里面或包含它"
                      "（原文会被覆盖）\n");
        return 2;
    }
    Collect(input_, "");
    std::error_code ec;
    fs::create_directories(output_, ec);
    if (ec) {
        err_ << Shown("verdane-cli: 无法创建文件夹 " + Quote(output_) + "：" + Cause(ec.value()) +
                      "\n");
        return 1;
    }

    // An interrupt (SIGINT, SIGTERM, SIGHUP) must not catch a worker between creating an output
    // under its temporary name and renaming it. The signals are held back in every thread and
    // taken here: the workers then finish the file in hand, and the run ends as interrupted.
    sigset_t interrupts, old_mask;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, &old_mask);
    const unsigned threads = static_cast<unsigned>(
        std::min<size_t>(settings_.threads, std::max<size_t>(files_.size(), 1)));
    start_ = Clock::now();
    std::vector<std::thread> workers;
    int thread_error = 0;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers.emplace_back([this] { Work(); });
        } catch (const std::system_error& e) {
            thread_error = e.code().value();  // the system gives no more: go on with fewer
            break;
        }
    }
    if (thread_error) {
        std::lock_guard lock(lock_);
        err_ << Shown("verdane-cli: 无法创建更多工作线程（" + Cause(thread_error) + "），" +
                      (workers.empty() ? std::string("未改写任何文件")
                                       : "以 " + std::to_string(workers.size()) + " 个继续") +
                      "\n");
        if (workers.empty()) {
            walk_failures_ += files_.size();
            next_ = files_.size();
            done_ = files_.size();
        }
    }
    int interrupted = 0;
    {
        const auto interval = settings_.progress_on_terminal ? std::chrono::milliseconds(200)
                                                             : std::chrono::milliseconds(5000);
        auto next_progress = Clock::now() + interval;
        constexpr timespec kSlice{0, 20'000'000};
        while (done_ < files_.size() && !interrupted) {
            const int sig = sigtimedwait(&interrupts, nullptr, &kSlice);
            if (sig > 0) {
                interrupted = sig;
                next_ = files_.size();  // no worker takes another file
            } else if (Clock::now() >= next_progress) {
                std::lock_guard lock(lock_);
                ShowProgress(false);
                next_progress += interval;
            }
        }
    }
    for (std::thread& t : workers) t.join();
    if (interrupted) {
        std::lock_guard lock(lock_);
        if (bar_shown_) err_ << "\r\033[K";
        err_ << Shown("verdane-cli: 已中断：" + std::to_string(rewritten_.load()) +
                      " 篇已写完，其余未写（加上 --skip-existing 重新运行可续完）\n");
        err_.flush();
        signal(interrupted, SIG_DFL);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        raise(interrupted);
        return 128 + interrupted;
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    // The outputs reach the disk before the run says it is done.
    int sync_error = 0;
    const int folder = open(output_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || syncfs(folder) != 0) sync_error = errno;
    if (folder >= 0) close(folder);

    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::lock_guard lock(lock_);
    if (settings_.progress_on_terminal) ShowProgress(true);
    if (sync_error) {
        err_ << Shown("verdane-cli: 无法把文件夹 " + Quote(output_) + " 写到磁盘：" +
                      Cause(sync_error) + "\n");
    }
    const size_t failed = failed_ + walk_failures_;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds);
    err_ << Shown("共 " + std::to_string(files_.size()) + " 篇：改写 " +
                  std::to_string(rewritten_.load()) + " 篇，跳过已有 " +
                  std::to_string(skipped_.load()) + " 篇，失败 " + std::to_string(failed) +
                  " 处；读入 " + std::to_string(bytes_in_.load()) + " 字节，写出 " +
                  std::to_string(bytes_out_.load()) + " 字节，替换词语 " +
                  std::to_string(changes_.load()) + " 次；用时 " + rate + " 秒\n");
    err_.flush();
    return failed || sync_error ? 1 : 0;
}

}  // namespace

std::optional<Failure> PrepareBatch(BatchSettings& s) {
    struct stat st {};
    const bool folder =
        !s.jsonl && s.input != "-" && stat(s.input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (s.jsonl) {
        if (s.input != "-") return Failure{"--jsonl 从标准输入读取，不接受输入文件", 2};
        if (s.output && *s.output != "-")
            return Failure{"--jsonl 的结果写到标准输出，不接受 -o", 2};
        if (!s.utf8) return Failure{"JSON Lines 总是 UTF-8，不能与 --encoding gb18030 同用", 2};
        if (s.skip_existing) return Failure{"--skip-existing 只用于改写文件夹", 2};
        if (s.jobs) return Failure{"-j 只用于改写文件夹", 2};
        s.kind = BatchSettings::JsonLines;
        return std::nullopt;
    }
    if (!folder) {
        if (s.jobs || s.skip_existing) return Failure{"-j 和 --skip-existing 只用于改写文件夹", 2};
        s.kind = BatchSettings::None;
        return std::nullopt;
    }
    if (!s.output || *s.output == "-") return Failure{"改写文件夹需要 -o 输出文件夹", 2};
    s.threads = std::max(1u, std::thread::hardware_concurrency());
    if (s.jobs) {
        const std::string& j = *s.jobs;
        unsigned n = 0;
        bool ok = !j.empty() && j.size() <= 4;
        for (char c : j) {
            ok = ok && c >= '0' && c <= '9';
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (!ok || n == 0 || n > kMaxThreads) {
            return Failure{"-j 需要 1 到 " + std::to_string(kMaxThreads) + " 之间的整数：" + j, 2};
        }
        s.threads = n;
    }
    s.kind = BatchSettings::Folder;
    return std::nullopt;
}

namespace {

// A string as JSON: quotes, backslashes and control characters escaped, everything else (Chinese,
// DEL, the slash) as it stands; s must be valid UTF-8. Runs of plain bytes are copied at once,
// which is what makes a long text cheap.
void AppendJsonString(const std::string& s, std::string& out) {
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            }
        }
    }
    out.append(s, run, std::string::npos);
    out += '"';
}

// Reads one JSON object line without building it: checks it against the JSON grammar and finds
// its top-level members, so that every value is copied as written (numbers of any size and
// form, duplicate keys, escapes) and only the text is rewritten. Nesting is followed with a
// stack of its own, never by recursion, so no depth can exhaust the program's stack.
class ObjectLine {
  public:
    struct Member {
        std::string key;           // decoded
        size_t value_begin = 0;    // where the value lies in the line
        size_t value_end = 0;
        bool is_string = false;
    };

    explicit ObjectLine(const std::string& line) : s_(line) {}

    // Reads the line: Object, or why not.
    enum Verdict { Object, NotJson, NotAnObject };
    Verdict Read();

    const std::vector<Member>& members() const { return members_; }
    size_t close() const { return close_; }  // where the object's "}" lies

    // The text of a string value [begin, end) of the line (with its quotes), escapes decoded,
    // as UTF-8; false when it holds an escape of half a surrogate pair.
    bool Decode(size_t begin, size_t end, std::string& text) const;

  private:
    void Blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
    bool String(std::string* key);
    bool Number();
    bool Word(std::string_view word);
    bool Value();

    const std::string& s_;
    size_t i_ = 0;
    std::vector<Member> members_;
    size_t close_ = 0;
};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ObjectLine::String(std::string* key) {
    if (!At('"')) return false;
    const size_t begin = i_++;
    for (; i_ < s_.size(); ++i_) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            return !key || Decode(begin, i_, *key);
        }
        if (c < 0x20) return false;
        if (c != '\\') continue;
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
            if (i_ + 4 >= s_.size()) return false;
            for (int k = 1; k <= 4; ++k) {
                if (!IsHex(s_[i_ + k])) return false;
            }
            i_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    return false;
}

bool ObjectLine::Number() {
    const size_t begin = i_;
    if (At('-')) ++i_;
    if (At('0')) {
        ++i_;
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    } else {
        return false;
    }
    if (At('.')) {
        ++i_;
        if (!(i_ < s_.size() && IsDigit(s_[i_]))) return false;
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (At('e') || At('E')) {
        ++i_;
        if (At('+') || At('-')) ++i_;
        if (!(i_ < s_.size() && IsDigit(s_[i_]))) return false;
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    return i_ > begin;
}

bool ObjectLine::Word(std::string_view word) {
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
}

// One value, however deeply nested, with i_ at its first byte; i_ ends just behind it.
bool ObjectLine::Value() {
    std::vector<char> open;  // the containers around the current place: '{' or '['
    for (;;) {
        // A value is due here.
        Blanks();
        bool complete = true;
        if (At('{') || At('[')) {
            open.push_back(s_[i_++]);
            Blanks();
            if (At(open.back() == '{' ? '}' : ']')) {
                ++i_;
                open.pop_back();
            } else if (open.back() == '{') {
                if (!String(nullptr)) return false;
                Blanks();
                if (!At(':')) return false;
                ++i_;
                complete = false;
            } else {
                complete = false;
            }
        } else if (At('"')) {
            if (!String(nullptr)) return false;
        } else if (At('t') || At('f') || At('n')) {
            if (!Word("true") && !Word("false") && !Word("null")) return false;
        } else if (!Number()) {
            return false;
        }
        if (!complete) continue;
        // A value has ended: close the containers it ends, or go on to the next member.
        for (;;) {
            if (open.empty()) return true;
            Blanks();
            if (At(',')) {
                ++i_;
                if (open.back() == '{') {
                    Blanks();
                    if (!String(nullptr)) return false;
                    Blanks();
                    if (!At(':')) return false;
                    ++i_;
                }
                break;
            }
            if (!At(open.back() == '{' ? '}' : ']')) return false;
            ++i_;
            open.pop_back();
        }
    }
}

ObjectLine::Verdict ObjectLine::Read() {
    Blanks();
    if (!At('{')) {
        // Any other JSON value is still JSON, only not an object.
        return Value() && (Blanks(), i_ == s_.size()) ? NotAnObject : NotJson;
    }
    ++i_;
    Blanks();
    if (!At('}')) {
        for (;;) {
            Blanks();
            Member& member = members_.emplace_back();
            if (!String(&member.key)) return NotJson;
            Blanks();
            if (!At(':')) return NotJson;
            ++i_;
            Blanks();
            member.value_begin = i_;
            member.is_string = At('"');
            if (!Value()) return NotJson;
            member.value_end = i_;
            Blanks();
            if (At(',')) {
                ++i_;
                continue;
            }
            if (At('}')) break;
            return NotJson;
        }
    }
    close_ = i_++;
    Blanks();
    return i_ == s_.size() ? Object : NotJson;
}

void AppendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool ObjectLine::Decode(size_t begin, size_t end, std::string& text) const {
    text.clear();
    const auto hex4 = [this](size_t at) {
        return static_cast<uint32_t>(std::stoul(s_.substr(at, 4), nullptr, 16));
    };
    size_t run = begin + 1;
    for (size_t k = begin + 1; k + 1 < end; ++k) {
        if (s_[k] != '\\') continue;
        text.append(s_, run, k - run);
        const char e = s_[++k];
        switch (e) {
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'u': {
                uint32_t code = hex4(k + 1);
                k += 4;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (!(k + 6 < end && s_[k + 1] == '\\' && s_[k + 2] == 'u')) return false;
                    const uint32_t low = hex4(k + 3);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    k += 6;
                }
                AppendUtf8(code, text);
                break;
            }
            default: text += e;  // " \ /
        }
        run = k + 1;
    }
    text.append(s_, run, end - 1 - run);
    return true;
}

// The rate as the change report writes it: rounded to four decimals, a JSON number.
std::string JsonRate(double rate) {
    return nlohmann::json(std::round(rate * 10000) / 10000).dump();
}

// The name of the member that the program adds to a line it cannot rewrite: not "error", so
// that a line's own field of that name is kept.
constexpr char kErrorField[] = "verdane_error";

// line with members appended to its object (before its "}"; close_at is where that lies):
// everything the line holds is copied as written.
std::string WithMembers(const std::string& line, size_t close_at, bool has_members,
                        const std::string& members) {
    std::string out;
    out.reserve(line.size() + members.size() + 2);
    out.append(line, 0, close_at);
    if (has_members) out += ',';
    out += members;
    out.append(line, close_at, std::string::npos);
    out += '\n';
    return out;
}

// An output line of only the program's error.
std::string ErrorLine(const std::string& error) {
    std::string out = "{\"";
    out += kErrorField;
    out += "\":";
    AppendJsonString(error, out);
    return out + "}\n";
}

// One output line for one input line (without its line end); too_long: the line went past the
// limit and was cut.
std::string JsonLine(const std::string& line, bool too_long, size_t number,
                     const Rewriter& rewriter) {
    const std::string where = "第 " + std::to_string(number) + " 行";
    if (too_long) return ErrorLine(where + "超过 1 GiB，不予处理");
    if (line.find_first_not_of(" \t\r") == std::string::npos) return ErrorLine(where + "是空行");
    size_t bad = 0;
    if (!IsValidUtf8(line, &bad)) {
        return ErrorLine(where + "不是有效的 UTF-8 文本（" + LocalToUtf8(TextPosition(line, bad)) +
                         "）");
    }
    ObjectLine object(line);
    switch (object.Read()) {
        case ObjectLine::Object: break;
        case ObjectLine::NotJson: return ErrorLine(where + "不是有效的 JSON");
        case ObjectLine::NotAnObject: return ErrorLine(where + "不是 JSON 对象");
    }
    const ObjectLine::Member* text = nullptr;
    size_t texts = 0;
    for (const ObjectLine::Member& m : object.members()) {
        if (m.key == "text") {
            ++texts;
            text = &m;
        }
    }
    const bool has_members = !object.members().empty();
    std::string error;
    std::string decoded;
    if (texts > 1) {
        error = where + "有不止一个 text 字段";
    } else if (!text || !text->is_string) {
        error = where + "缺少字符串字段 text";
    } else if (!object.Decode(text->value_begin, text->value_end, decoded)) {
        error = where + "的 text 含有不成对的 \\u 代理项";
    }
    ByteString source;
    if (error.empty()) {
        if (auto f = DecodeText(decoded, where + "的 text ", true, source)) error = f->message;
    }
    if (!error.empty()) {
        std::string member = "\"";
        member += kErrorField;
        member += "\":";
        AppendJsonString(error, member);
        return WithMembers(line, object.close(), has_members, member);
    }
    std::string().swap(decoded);
    RewriteDetails details;
    const ByteString result = rewriter.Rewrite(source, &details);
    const ChangeFigures figures =
        FiguresOf(ToCharacters(source, result, details.changes), CountCharacters(result));
    // The figures under the names of the change report, and the number of head words
    // replaced, which a passage may hold several of.
    char figures_text[96];
    std::snprintf(figures_text, sizeof figures_text, "\"count\":%zu,\"rate\":%s,\"replacements\":%zu",
                  figures.count, JsonRate(figures.rate).c_str(), details.replacements);
    std::string out;
    out.reserve(line.size() + result.size() / 2 + 64);
    out.append(line, 0, text->value_begin);
    AppendJsonString(LocalToUtf8(result), out);
    out.append(line, text->value_end, object.close() - text->value_end);
    out += ',';
    out += figures_text;
    out.append(line, object.close(), std::string::npos);
    out += '\n';
    return out;
}

int RunJsonLines(const BatchSettings& settings, const Rewriter& rewriter, std::istream& in,
                 std::ostream& out, std::ostream& err) {
    std::string line;
    size_t number = 0;
    bool too_long = false;
    errno = 0;
    // A line is held only up to the limit while it is read: the rest of a longer one (or of
    // an endless one) is dropped as it comes.
    while (ReadLine(in, line, kMaxInputBytes, &too_long)) {
        const std::string output = JsonLine(line, too_long, ++number, rewriter);
        errno = 0;
        out.write(output.data(), static_cast<std::streamsize>(output.size()));
        out.flush();
        if (!out) {
            if (errno == EPIPE) return 1;
            err << Shown("verdane-cli: 无法写入标准输出：" +
                             (errno ? Cause(errno) : std::string("写入出错")) + "\n",
                         settings.messages_gb18030);
            return 1;
        }
        errno = 0;
    }
    if (in.bad()) {
        err << Shown("verdane-cli: 无法读取标准输入：" +
                         (errno ? Cause(errno) : std::string("读取出错")) + "\n",
                     settings.messages_gb18030);
        return 1;
    }
    return 0;
}

}  // namespace

int RunBatch(const BatchSettings& settings, const Rewriter& rewriter, std::istream& in,
             std::ostream& out, std::ostream& err) {
    if (settings.kind == BatchSettings::JsonLines) {
        return RunJsonLines(settings, rewriter, in, out, err);
    }
    return FolderRun(settings, rewriter, err).Run();
}

}  // namespace verdane
