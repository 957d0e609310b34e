// Importing a word list of 100,000 lines into a copy of the shipped dictionary: one transaction,
// one prepared insert. Each iteration starts from a fresh copy.
//
//   build/bench/import_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "customwords/word_list.h"

namespace verdane {
namespace {

void BM_ImportWordList(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    ByteString list;
    for (int i = 0; i < lines; ++i) {
        list += Utf8ToLocal("自定义词" + std::to_string(i) + "=替换词" + std::to_string(i) + "\n");
    }
    const std::filesystem::path db = std::filesystem::temp_directory_path() /
                                     ("import_bench_" + std::to_string(getpid()) + ".db");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(VERDANE_SHIPPED_DB, db,
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        const ImportResult r = ImportWordLists(db.string(), {{"list", list}});
        if (!r.ok || r.total.added != lines) state.SkipWithError("import failed");
    }
    std::filesystem::remove(db);
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ImportWordList)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace verdane

BENCHMARK_MAIN();
