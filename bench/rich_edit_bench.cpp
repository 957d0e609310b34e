// Putting a long article into a rich edit and reading it back, as the main page does with the
// source and the rewritten article (about 1 MB of Chinese text in lines of about 200 bytes).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include "base/codepage.h"
#include "toolkit/controls.h"

namespace {

verdane::ByteString Article(size_t bytes) {
    const verdane::ByteString line = verdane::Utf8ToLocal(
        "春天来了，公园里的花朵竞相开放，到处都是美丽的景色。人们纷纷走出家门，享受温暖的阳光。"
        "孩子们在草地上快乐地奔跑，老人们坐在长椅上悠闲地聊天。\n");
    verdane::ByteString text;
    while (text.size() < bytes) text += line;
    return text;
}

void SetText(benchmark::State& state) {
    const verdane::ByteString text = Article(static_cast<size_t>(state.range(0)));
    verdane::CRichEditUI edit;
    edit.GetWidget()->resize(500, 300);
    edit.GetWidget()->show();
    for (auto _ : state) {
        edit.SetText(text);
        QApplication::processEvents();  // the layout the window would do
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SetText)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void GetText(benchmark::State& state) {
    const verdane::ByteString text = Article(static_cast<size_t>(state.range(0)));
    verdane::CRichEditUI edit;
    edit.SetText(text);
    for (auto _ : state) benchmark::DoNotOptimize(edit.GetText());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(GetText)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
