// The desktop program's pages on an offscreen screen: a rewrite of a long article in the window
// against the same rewrite without one (the main page's real rich edits around the rewrite
// versus plain strings, with the shipped dictionary; the window's share should stay small), and
// an import of a 100,000-line word list through the custom word page, from the click to the
// filled list. BM_MarkedRewrite is the two-character mode on a 1 MB article with about 10,000
// changes, from the click to the marked result on screen, beside the command line's time for
// the same article and mode (the window should need at most the larger of 1 s and three times
// the command line); BM_MarkedRewriteKeepingWords the same with words kept whole, in the window
// and on the command line.
//
//   QT_QPA_PLATFORM=offscreen build/bench/page_rewrite_bench
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/startup.h"
#include "customwords/add_ci_page.h"
#include "rewrite/main_page.h"
#include "rewrite/rewrite_run.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

namespace verdane {
namespace {

// The sample article repeated to about kilobytes KB, in the local code page.
ByteString Article(int kilobytes) {
    std::ifstream in(VERDANE_EXAMPLES_DIR "/article.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const ByteString one = Utf8ToLocal(s.str());
    ByteString text;
    while (text.size() < static_cast<size_t>(kilobytes) * 1024) text += one;
    return text;
}

class StringText : public TextHolder {
  public:
    explicit StringText(ByteString text = {}) : text_(std::move(text)) {}
    ByteString GetText() const override { return text_; }
    void SetText(const ByteString& text) override { text_ = text; }

  private:
    ByteString text_;
};

void BM_RewriteWithoutWindow(benchmark::State& state) {
    SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB);
    const StringText source(Article(static_cast<int>(state.range(0))));
    StringText result;
    for (auto _ : state) RewriteBetween(ReplacementMode::Length4, source, result);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.GetText().size()));
}
BENCHMARK(BM_RewriteWithoutWindow)->Arg(20)->Arg(1024)->Unit(benchmark::kMillisecond);

// The click on "4btn" of the main page, source already in "oldedit".
void BM_RewriteInTheWindow(benchmark::State& state) {
    SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB);
    HWND hwnd = OpenMainPage(VERDANE_DIST_DIR);
    auto* page = static_cast<CMainPage*>(WindowFromHandle(hwnd));
    const ByteString article = Article(static_cast<int>(state.range(0)));
    page->PaintManager().FindControl("oldedit")->SetText(article);
    TNotifyUI click;
    click.sType = "click";
    click.pSender = page->PaintManager().FindControl("4btn");
    for (auto _ : state) {
        page->Notify(click);
        QApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(article.size()));
    DestroyWindow(hwnd);
}
BENCHMARK(BM_RewriteInTheWindow)->Arg(20)->Arg(1024)->Unit(benchmark::kMillisecond);

// About kilobytes KB of prose in which the two-character mode changes about one passage in a
// hundred bytes: the sample article between sentences that no pair changes.
ByteString SparseArticle(int kilobytes) {
    const ByteString article = Article(1);
    const ByteString plain = Utf8ToLocal(
        "孩子们在草地上快乐地奔跑，老人们坐在长椅上悠闲地聊天。他把书放在桌上，又去厨房烧水，"
        "水开了就泡一壶茶。我们沿着河边走，看见一只白鹭停在石头上。\n");
    ByteString text;
    while (text.size() < static_cast<size_t>(kilobytes) * 1024) {
        text += article.substr(0, article.find('\n', article.size() / 2) + 1);
        for (int i = 0; i < 25; ++i) text += plain;
    }
    return text;
}

// Seconds that verdane-cli needs for the two-character rewrite of file into /dev/null.
double CommandLineSeconds(const std::string& file, bool keep_words) {
    const std::string cli = VERDANE_DIST_DIR "/verdane-cli";
    const std::string db = VERDANE_SHIPPED_DB;
    std::vector<const char*> argv = {cli.c_str(), "rewrite", "--mode", "2", "--db", db.c_str(),
                                     "--encoding", "gb18030", "-o", "/dev/null"};
    if (keep_words) argv.push_back("--keep-words");
    argv.push_back(file.c_str());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, cli.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()),
                    environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The click on "2btn" with about 10,000 changes in kilobytes KB, until the marked result is laid
// out and painted. Reports the marks, the command line's seconds for the same article and the
// goal in seconds. With keep_words, the box "keepwords" is ticked first (the lexicon read once,
// as the page keeps it) and the command line keeps words whole too; the page then remembers the
// box in a copy of the shipped dictionary.
void MarkedRewrite(benchmark::State& state, bool keep_words) {
    const std::string copy = "/tmp/verdane-marked-bench.db";
    if (keep_words) {
        std::filesystem::copy_file(VERDANE_SHIPPED_DB, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        SynonymDictionary::SetDictionaryFile(copy);
        SetLexiconFile(VERDANE_DIST_DIR "/lexicon.dat");
    } else {
        SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB);
    }
    const ByteString article = SparseArticle(static_cast<int>(state.range(0)));
    const std::string file = "/tmp/verdane-marked-bench.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << article;
    }
    double cli = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double seconds = CommandLineSeconds(file, keep_words);
        if (seconds < 0) {
            state.SkipWithError("verdane-cli failed");
            return;
        }
        cli = std::min(cli, seconds);
    }
    std::filesystem::remove(file);

    HWND hwnd = OpenMainPage(VERDANE_DIST_DIR);
    auto* page = static_cast<CMainPage*>(WindowFromHandle(hwnd));
    page->PaintManager().FindControl("oldedit")->SetText(article);
    auto* result = static_cast<CRichEditUI*>(page->PaintManager().FindControl("newedit"));
    if (keep_words) {
        auto* box = static_cast<CCheckBoxUI*>(page->PaintManager().FindControl("keepwords"));
        box->Selected(true);
        TNotifyUI changed;
        changed.sType = "selectchanged";
        changed.pSender = box;
        page->Notify(changed);
    }
    TNotifyUI click;
    click.sType = "click";
    click.pSender = page->PaintManager().FindControl("2btn");
    QApplication::processEvents();
    size_t marks = 0;
    for (auto _ : state) {
        page->Notify(click);
        QApplication::processEvents();
        result->GetWidget()->repaint();
        state.PauseTiming();
        marks = result->GetMarks().size();
        result->SetText("");
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["marks"] = static_cast<double>(marks);
    state.counters["cli_s"] = cli;
    state.counters["goal_s"] = std::max(1.0, 3 * cli);
    DestroyWindow(hwnd);
    if (keep_words) {
        SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB);
        std::filesystem::remove(copy);
    }
}

void BM_MarkedRewrite(benchmark::State& state) { MarkedRewrite(state, false); }
BENCHMARK(BM_MarkedRewrite)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MarkedRewriteKeepingWords(benchmark::State& state) { MarkedRewrite(state, true); }
BENCHMARK(BM_MarkedRewriteKeepingWords)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

// A fresh copy of the shipped dictionary and a word list of lines fresh head words.
void BM_ImportInTheWindow(benchmark::State& state) {
    CPaintManagerUI::SetResourcePath(VERDANE_DIST_DIR);
    CPaintManagerUI::SetResourceZip("skin.zip");
    const std::string folder = "/tmp/verdane-import-bench";
    std::filesystem::create_directories(folder);
    const std::string list = folder + "/words.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (int64_t i = 0; i < state.range(0); ++i) {
            out << Utf8ToLocal("词") << i << '=' << Utf8ToLocal("语") << i << '\n';
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::string db = folder + "/dzall.db";
        std::filesystem::copy_file(VERDANE_SHIPPED_DB, db,
                                   std::filesystem::copy_options::overwrite_existing);
        SynonymDictionary::SetDictionaryFile(db);
        OpenCustomWordPage();
        CAddCiPage* page = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = dynamic_cast<CAddCiPage*>(WindowFromHandle(
                    reinterpret_cast<HWND>(w))))  // NOLINT: a window's widget is its handle
                page = p;
        }
        testing::AnswerNextOpenFileDialog({list});
        TNotifyUI click;
        click.sType = "click";
        click.pSender = page->PaintManager().FindControl("btnimport");
        state.ResumeTiming();
        page->Notify(click);
        while (page->IsImporting()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        if (page->PaintManager().FindControl("zdylist")->GetCount() != state.range(0))
            state.SkipWithError("not every pair was listed");
        DestroyWindow(page->GetHWND());
        QApplication::processEvents();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ImportInTheWindow)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace verdane

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
