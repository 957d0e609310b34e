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
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "cli/json_lines.h"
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
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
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
        err_ << Shown(
            "verdane-cli: 输出文件夹不能是输入文件夹，也不能在它里面或包含它"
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
    // The workers are made first and wait. When the system refuses one, it has no room left:
    // a quarter of those made go again (their stacks given back), so that the others have
    // memory to work in.
    std::vector<std::thread> workers;
    int thread_error = 0;
    std::mutex start_lock;
    std::condition_variable started;
    bool start = false;
    size_t working = threads;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers.emplace_back([this, i, &start_lock, &started, &start, &working] {
                {
                    std::unique_lock lock(start_lock);
                    started.wait(lock, [&start] { return start; });
                    if (i >= working) return;
                }
                Work();
            });
        } catch (const std::system_error& e) {
            thread_error = e.code().value();  // the system gives no more: go on with fewer
            break;
        }
    }
    {
        std::lock_guard lock(start_lock);
        if (thread_error) working = workers.size() - workers.size() / 4;
        start = true;
    }
    started.notify_all();
    if (thread_error) {
        for (size_t k = working; k < workers.size(); ++k) workers[k].join();
        workers.resize(working);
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
