// Throughput of jpar_validate on the JSON corpora, beside RapidJSON's SAX
// reader with a handler that ignores every event, simdjson's DOM parser and
// a loop that reads every byte up to the terminating zero once (the floor).
// After the runs a Markdown table of MB/s and ratios is printed.
//
// The corpora are read from OVTRELON_BENCH_DATA_DIR, or from the folder
// that the environment variable OVTRELON_BENCH_DATA names.
#include "json/jpar.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <rapidjson/reader.h>
#include <simdjson.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Times each contender on each corpus and compares their rates. main loads all the corpora,
// registers every pair as "contender/corpus" and runs them through TableReporter, which stores the
// rates under those names; printTable then looks them up by the same names. A contender renamed in
// kContenders must therefore be renamed in printTable too, or its column shows 0.
const char* const kCorpusNames[] = {"twitter",   "citm_catalog", "canada",
                                    "gsoc-2018", "mesh",         "numbers"};

// The same JSON twice: text ends in a zero, which the other contenders stop at, while simdjson
// gets a copy with the spare bytes it may read past the end.
struct Corpus {
    std::string name;
    std::string text;
    simdjson::padded_string padded;
};

std::string dataFolder() {
    const char* folder = std::getenv("OVTRELON_BENCH_DATA");
    // A variable that is set but empty counts as unset.
    return folder != nullptr && *folder != '\0' ? folder : OVTRELON_BENCH_DATA_DIR;
}

// Replaces *text with the file's bytes, unchanged because of binary mode. False means that the
// file could not be opened; an empty file gives an empty text and true.
bool readFile(const std::string& path, std::string* text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    *text = content.str();
    return true;
}

void setThroughput(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    // The library multiplies this value by the iterations and divides by the elapsed time:
    // 2,000,000 bytes give 2, and 1,000 iterations in one second then give 2,000 MB/s. A megabyte
    // here is 10^6 bytes.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(size) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void floorLoop(benchmark::State& state, const Corpus* corpus) {
    for (auto _ : state) {
        // The sum may wrap; it only gives every byte a use, so that the loop is not optimized
        // away.
        unsigned char sum = 0;
        for (const char* p = corpus->text.c_str(); *p != '\0'; ++p) {
            sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(*p));
        }
        benchmark::DoNotOptimize(sum);
    }
    setThroughput(state, corpus->text.size());
}

void jparValidate(benchmark::State& state, const Corpus* corpus) {
    // Checked once ahead of the timing, since the loop ignores the result. A skipped run is left
    // out of the table's rates.
    if (!jpar_validate(corpus->text.c_str(), nullptr)) {
        state.SkipWithError("jpar_validate rejects the corpus");
        return;
    }
    for (auto _ : state) {
        bool valid = jpar_validate(corpus->text.c_str(), nullptr);
        benchmark::DoNotOptimize(valid);
    }
    setThroughput(state, corpus->text.size());
}

void rapidjsonSax(benchmark::State& state, const Corpus* corpus) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    for (auto _ : state) {
        // Parsing consumes the stream, so each iteration needs a new one, while the reader is
        // reused.
        rapidjson::StringStream stream(corpus->text.c_str());
        bool valid = !reader.Parse(stream, handler).IsError();
        benchmark::DoNotOptimize(valid);
        if (!valid) {
            state.SkipWithError("RapidJSON rejects the corpus");
            return;
        }
    }
    setThroughput(state, corpus->text.size());
}

void simdjsonDom(benchmark::State& state, const Corpus* corpus) {
    // Kept outside the loop so that its buffers are reused from one iteration to the next. The
    // parsed document lives in them and is valid only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto document = parser.parse(corpus->padded);
        bool valid = document.error() == simdjson::SUCCESS;
        benchmark::DoNotOptimize(valid);
        if (!valid) {
            state.SkipWithError("simdjson rejects the corpus");
            return;
        }
    }
    setThroughput(state, corpus->text.size());
}

struct Contender {
    const char* name;
    void (*run)(benchmark::State&, const Corpus*);
};

const Contender kContenders[] = {
    {"floor", floorLoop},
    {"jpar_validate", jparValidate},
    {"rapidjson_sax", rapidjsonSax},
    {"simdjson_dom", simdjsonDom},
};

// Prints what the console reporter prints and keeps each benchmark's MB/s
// (the median when runs are repeated).
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the single runs are reported ahead of their aggregates. The first
            // run's rate is stored and the median replaces it: runs of 900, 1000 and 950 leave
            // first 900, then 950. Other aggregates, such as the mean, are skipped.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            auto counter = run.counters.find("MB/s");
            if (counter == run.counters.end()) continue;
            std::string name = run.run_name.function_name;
            if (median || rates.count(name) == 0) rates[name] = counter->second.value;
        }
    }

    // Gives 0 for a pair without a rate, for example one that a filter left out or that failed.
    double rate(const std::string& contender, const std::string& corpus) const {
        auto found = rates.find(contender + "/" + corpus);
        return found == rates.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> rates;
};

void printTable(const TableReporter& reporter, const std::vector<Corpus>& corpora) {
    std::printf(
        "\n| corpus | floor MB/s | jpar_validate MB/s | RapidJSON SAX MB/s | simdjson DOM MB/s | "
        "jpar / RapidJSON | jpar / simdjson |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Corpus& corpus : corpora) {
        double floor = reporter.rate("floor", corpus.name);
        double jpar = reporter.rate("jpar_validate", corpus.name);
        double rapid = reporter.rate("rapidjson_sax", corpus.name);
        double simd = reporter.rate("simdjson_dom", corpus.name);
        // A ratio is 0 when its divisor has no rate, which avoids dividing by zero; 1500 against
        // 500 prints 3.00.
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", corpus.name.c_str(),
                    floor, jpar, rapid, simd, rapid > 0 ? jpar / rapid : 0,
                    simd > 0 ? jpar / simd : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Removes the library's own flags from argv, so whatever the next check finds is unknown.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string folder = dataFolder();
    std::vector<Corpus> corpora;
    corpora.reserve(std::size(kCorpusNames));
    for (const char* name : kCorpusNames) {
        Corpus corpus;
        corpus.name = name;
        std::string path = folder + "/" + name + ".json";
        if (!readFile(path, &corpus.text)) {
            std::fprintf(stderr,
                         "cannot read %s (set OVTRELON_BENCH_DATA to the corpora's folder)\n",
                         path.c_str());
            return 1;
        }
        corpus.padded = simdjson::padded_string(corpus.text);
        corpora.push_back(std::move(corpus));
    }
    for (const Corpus& corpus : corpora) {
        for (const Contender& contender : kContenders) {
            std::string name = std::string(contender.name) + "/" + corpus.name;
            // The benchmark keeps the pointer to the corpus, so corpora must neither grow nor go
            // away until the runs are over. The name is copied and may be temporary.
            benchmark::RegisterBenchmark(name.c_str(), contender.run, &corpus);
        }
    }

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printTable(reporter, corpora);
    return 0;
}
