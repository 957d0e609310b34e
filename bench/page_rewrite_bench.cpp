// The desktop program's pages on an offscreen screen: a rewrite of a long article in the window
// against the same rewrite without one (the main page's real rich edits around the rewrite
// versus plain strings, with the shipped dictionary; the window's share should stay small), and
// an import of a 100,000-line word list through the custom word page, from the click to the
// filled list.
//
//   QT_QPA_PLATFORM=offscreen build/bench/page_rewrite_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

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
