// Destroying every translator of a session one by one, newest first or
// oldest first, and asking as often for a translator that the session does
// not hold: each call finds its entry through the session's index, so the
// total time should grow in proportion to the number of translators in every
// order. The translators are plain objects linked as the manager links a
// created one, without a library behind them, so that only the session's
// own work is measured.
#include "ovtrelonmgr/session.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <vector>

namespace {

void OVTRELON_CALL releaseNothing(Trelon*) {}

Session* sessionHolding(std::vector<Trelon>& translators) {
    Status status{0, 0, nullptr, nullptr};
    Session* session = ovtrelonmgr_createSession(&status);
    for (Trelon& translator : translators) {
        auto* entry = new TrelonEntry;
        entry->translator = &translator;
        linkAtTail(session, entry);
    }
    return session;
}

enum class Order { newestFirst, oldestFirst, unknownPointer };

void BM_destroyEveryTranslator(benchmark::State& state, Order order) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Trelon> translators(count, Trelon{nullptr, releaseNothing});
    std::vector<Trelon> strangers(count, Trelon{nullptr, releaseNothing});
    for (auto _ : state) {
        state.PauseTiming();
        Session* session = sessionHolding(translators);
        state.ResumeTiming();
        switch (order) {
            case Order::newestFirst:
                for (size_t i = count; i-- > 0;)
                    ovtrelonmgr_destroyTrelon(session, &translators[i]);
                break;
            case Order::oldestFirst:
                for (size_t i = 0; i < count; ++i) {
                    ovtrelonmgr_destroyTrelon(session, &translators[i]);
                }
                break;
            case Order::unknownPointer:
                for (size_t i = 0; i < count; ++i)
                    ovtrelonmgr_destroyTrelon(session, &strangers[i]);
                break;
        }
        state.PauseTiming();
        ovtrelonmgr_destroySession(session);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (int64_t count : {1000, 3000, 10000, 30000, 100000}) benchmark->Arg(count);
    benchmark->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_destroyEveryTranslator, newestFirst, Order::newestFirst)->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, oldestFirst, Order::oldestFirst)->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, unknownPointer, Order::unknownPointer)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
