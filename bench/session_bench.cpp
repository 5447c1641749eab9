// Destroying every translator of a session, one by one in several orders or
// all at once with the session, and asking as often for a translator that
// the session does not hold: each call finds its entry through the session's
// index, so the total time should grow in proportion to the number of
// translators in every order and whatever the plug-in hands out, distinct
// objects or one object shared by every entry. The translators are plain
// objects linked as the manager links a created one, without a library
// behind them, so that only the session's own work is measured.
#include "ovtrelonmgr/session.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <random>
#include <vector>

namespace {

void OVTRELON_CALL releaseNothing(Trelon*) {}

// What the plug-in hands out for each entry.
enum class Objects {
    // A translator of its own.
    distinct,
    // One object for every entry.
    oneShared,
    // Sixteen objects, handed out in turn.
    sixteenShared,
};

// Whom destroyTrelon is asked for, one call per entry.
enum class Order { newestFirst, oldestFirst, randomOrder, unknownPointer };

// The translators of the entries, oldest first, taken from objects.
std::vector<Trelon*> handedOut(Objects kind, std::vector<Trelon>& objects, size_t count) {
    const size_t distinct = kind == Objects::distinct ? count : kind == Objects::oneShared ? 1 : 16;
    std::vector<Trelon*> translators;
    for (size_t i = 0; i < count; ++i) translators.push_back(&objects[i % distinct]);
    return translators;
}

std::vector<Trelon*> calls(Order order, const std::vector<Trelon*>& translators,
                           std::vector<Trelon>& strangers) {
    std::vector<Trelon*> calls = translators;
    switch (order) {
        case Order::newestFirst:
            std::reverse(calls.begin(), calls.end());
            break;
        case Order::oldestFirst:
            break;
        case Order::randomOrder:
            std::shuffle(calls.begin(), calls.end(), std::mt19937(27));
            break;
        case Order::unknownPointer:
            for (size_t i = 0; i < calls.size(); ++i) calls[i] = &strangers[i];
            break;
    }
    return calls;
}

Session* sessionHolding(const std::vector<Trelon*>& translators) {
    Status status{0, 0, nullptr, nullptr};
    Session* session = ovtrelonmgr_createSession(&status);
    for (Trelon* translator : translators) {
        auto* entry = new TrelonEntry;
        entry->translator = translator;
        linkAtTail(session, entry);
    }
    return session;
}

void BM_destroyEveryTranslator(benchmark::State& state, Objects kind, Order order) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Trelon> objects(count, Trelon{nullptr, releaseNothing});
    std::vector<Trelon> strangers(count, Trelon{nullptr, releaseNothing});
    const std::vector<Trelon*> translators = handedOut(kind, objects, count);
    const std::vector<Trelon*> destroyed = calls(order, translators, strangers);
    for (auto _ : state) {
        state.PauseTiming();
        Session* session = sessionHolding(translators);
        state.ResumeTiming();
        for (Trelon* translator : destroyed) ovtrelonmgr_destroyTrelon(session, translator);
        state.PauseTiming();
        ovtrelonmgr_destroySession(session);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_destroySession(benchmark::State& state, Objects kind) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<Trelon> objects(count, Trelon{nullptr, releaseNothing});
    const std::vector<Trelon*> translators = handedOut(kind, objects, count);
    for (auto _ : state) {
        state.PauseTiming();
        Session* session = sessionHolding(translators);
        state.ResumeTiming();
        ovtrelonmgr_destroySession(session);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (int64_t count : {1000, 3000, 10000, 30000, 100000}) benchmark->Arg(count);
    benchmark->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_destroyEveryTranslator, newestFirst, Objects::distinct, Order::newestFirst)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, oldestFirst, Objects::distinct, Order::oldestFirst)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, randomOrder, Objects::distinct, Order::randomOrder)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, unknownPointer, Objects::distinct,
                  Order::unknownPointer)
    ->Apply(sizes);
// With one object, every order asks for the same pointer.
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, oneSharedObject, Objects::oneShared,
                  Order::oldestFirst)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroyEveryTranslator, sixteenSharedRandomOrder, Objects::sixteenShared,
                  Order::randomOrder)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroySession, distinct, Objects::distinct)->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroySession, oneSharedObject, Objects::oneShared)->Apply(sizes);
BENCHMARK_CAPTURE(BM_destroySession, sixteenSharedObjects, Objects::sixteenShared)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
