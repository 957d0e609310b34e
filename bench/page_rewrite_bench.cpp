// A rewrite of a long article in the window against the same rewrite without one: the main
// page's source and result boxes (real rich edits on an offscreen screen) around the rewrite
// versus plain strings, with the shipped dictionary. The window's share should stay small.
//
//   QT_QPA_PLATFORM=offscreen build/bench/page_rewrite_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "rewrite/main_page.h"
#include "rewrite/rewrite_run.h"
#include "toolkit/controls.h"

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

}  // namespace
}  // namespace verdane

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
