// Speed of the course search on a synthetic catalog of about 40,000 entries (50 courses, 12 chapters each,
// 10 lessons per chapter, 4 videos and 2 documents per lesson), with Vietnamese titles.
//
// Figures: buildEntries; search for one, two and three words and for a one-letter query that matches
// every entry; the same queries as a plain substring scan over the same folded texts (the floor any search
// must pay), and the ratio of the two; the heap use of one query.
#include "catalog/CourseFind.h"
#include "catalog/bench/LargeCatalog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Heap accounting for one call: every malloc (and so every operator new) of the process passes here.
namespace {
bool g_counting = false;
std::size_t g_allocatedBytes = 0;
std::size_t g_allocations = 0;
} // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) {
    if (g_counting) {
        g_allocatedBytes += size;
        ++g_allocations;
    }
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (g_counting) {
        g_allocatedBytes += count * size;
        ++g_allocations;
    }
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    if (g_counting) {
        g_allocatedBytes += size;
        ++g_allocations;
    }
    return __libc_realloc(pointer, size);
}
}

namespace {

using namespace hlv;

using bench::Catalog;
using bench::makeCatalog;

const Catalog& catalog() {
    static const Catalog c = makeCatalog();
    return c;
}

const CourseFindEntries& entries() {
    static const CourseFindEntries e = buildEntries(catalog().courses, catalog().contents);
    return e;
}

// The same folded texts back to back, with their spans: the floor scans them and does nothing else.
struct PlainTexts {
    std::string block;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

const PlainTexts& plainTexts() {
    static const PlainTexts texts = [] {
        PlainTexts t;
        for (const CourseFindEntry& e : entries().toList()) {
            const QByteArray text = e.normalizedText.toLatin1();
            t.spans.emplace_back(t.block.size(), static_cast<std::size_t>(text.size()));
            t.block.append(text.constData(), static_cast<std::size_t>(text.size()));
        }
        return t;
    }();
    return texts;
}

std::size_t plainScan(const std::vector<std::string>& tokens) {
    const PlainTexts& t = plainTexts();
    std::size_t found = 0;
    for (const auto& [start, length] : t.spans) {
        const std::string_view text(t.block.data() + start, length);
        bool all = true;
        for (const std::string& token : tokens)
            if (text.find(token) == std::string_view::npos) {
                all = false;
                break;
            }
        found += all;
    }
    return found;
}

struct Query {
    const char* label;
    const char* text;
};
const Query kQueries[] = {
    {"one letter, every entry", "a"}, {"one word", "luyện"}, {"two words", "luyen nghe"},
    {"three words", "bài tập nâng"},  {"no match", "xyzq"},
};

std::vector<std::string> tokensOf(const char* query) {
    std::vector<std::string> tokens;
    const QString folded = normalizeForFind(QString::fromUtf8(query));
    for (const QString& token : folded.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        tokens.push_back(token.toStdString());
    return tokens;
}

// Median real and CPU times (ms for buildEntries, µs for the rest), by benchmark name. On a busy machine the
// CPU time is the better measure of the work itself.
std::map<std::string, double> g_medians;
std::map<std::string, double> g_cpuMedians;

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                g_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
                g_cpuMedians[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

void registerBenchmarks() {
    const int repetitions = 9;
    benchmark::RegisterBenchmark("buildEntries",
                                 [](benchmark::State& state) {
                                     const Catalog& c = catalog();
                                     for (auto _ : state) {
                                         CourseFindEntries built = buildEntries(c.courses, c.contents);
                                         benchmark::DoNotOptimize(built);
                                     }
                                     state.counters["entries"] = static_cast<double>(entries().size());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.2);

    for (const Query& query : kQueries) {
        const std::string searchName = std::string("search/") + query.label;
        const std::string floorName = std::string("floor/") + query.label;
        benchmark::RegisterBenchmark(searchName.c_str(),
                                     [query](benchmark::State& state) {
                                         const CourseFindEntries& e = entries();
                                         const QString text = QString::fromUtf8(query.text);
                                         std::size_t found = 0;
                                         for (auto _ : state) {
                                             const QList<CourseFindEntry> result = search(e, text);
                                             found = static_cast<std::size_t>(result.size());
                                             benchmark::DoNotOptimize(found);
                                         }
                                         state.counters["results"] = static_cast<double>(found);
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.05);
        benchmark::RegisterBenchmark(floorName.c_str(),
                                     [query](benchmark::State& state) {
                                         const std::vector<std::string> tokens = tokensOf(query.text);
                                         std::size_t found = 0;
                                         for (auto _ : state) {
                                             found = plainScan(tokens);
                                             benchmark::DoNotOptimize(found);
                                         }
                                         state.counters["matches"] = static_cast<double>(found);
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true)
            ->MinTime(0.05);
    }
}

// Heap use of one search call.
std::pair<std::size_t, std::size_t> heapUseOf(const CourseFindEntries& e, const QString& query) {
    g_allocatedBytes = 0;
    g_allocations = 0;
    g_counting = true;
    const QList<CourseFindEntry> result = search(e, query);
    g_counting = false;
    benchmark::DoNotOptimize(result);
    return {g_allocatedBytes, g_allocations};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Runs of the search and of the floor take turns, so that other work on the machine weighs on both alike.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.push_back(interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    registerBenchmarks();
    entries(); // built once before timing
    plainTexts();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nentries: %lld (medians of 9 runs; real time, CPU time in brackets)\n",
                static_cast<long long>(entries().size()));
    bool ok = true;
    if (g_medians.count("buildEntries")) {
        const double build = g_medians["buildEntries"];
        std::printf("buildEntries: %.1f ms (%.1f ms)   target < 50 ms\n", build,
                    g_cpuMedians["buildEntries"]);
        ok = ok && build < 50;
        std::printf("BENCH|search index build (%lld entries)|%.1f|-|ms|<=50\n",
                    static_cast<long long>(entries().size()), build);
    }
    std::printf("%-26s %20s %20s %14s\n", "query", "search µs", "floor µs", "search / floor");
    for (const Query& query : kQueries) {
        const std::string s = std::string("search/") + query.label;
        const std::string f = std::string("floor/") + query.label;
        if (!g_medians.count(s) || !g_medians.count(f))
            continue;
        const double ratio = g_medians[s] / g_medians[f];
        std::printf("%-26s %10.1f (%7.1f) %10.1f (%7.1f) %6.2f (%5.2f)\n", query.label, g_medians[s],
                    g_cpuMedians[s], g_medians[f], g_cpuMedians[f], ratio, g_cpuMedians[s] / g_cpuMedians[f]);
        ok = ok && g_medians[s] < 2000 && ratio < 3;
        std::printf("BENCH|search %s, against a plain scan|%.1f|%.1f|µs|ratio<=3\n", query.label,
                    g_medians[s], g_medians[f]);
    }
    std::printf("targets: search < 2000 µs, search / floor < 3\n");

    // The heap use of a query must not grow with the number of entries beyond the list of matches: a query
    // that matches nothing allocates the same on a tenth of the catalog as on all of it.
    QList<CourseSummary> someCourses = catalog().courses.mid(0, 5);
    const CourseFindEntries tenth = buildEntries(someCourses, catalog().contents);
    for (const Query& query : kQueries) {
        const QString text = QString::fromUtf8(query.text);
        const auto [bytes, count] = heapUseOf(entries(), text);
        const auto [tenthBytes, tenthCount] = heapUseOf(tenth, text);
        std::printf(
            "heap per query, %-26s %8zu bytes in %3zu blocks (%lld entries); %8zu bytes in %3zu blocks "
            "(%lld entries)\n",
            query.label, bytes, count, static_cast<long long>(entries().size()), tenthBytes, tenthCount,
            static_cast<long long>(tenth.size()));
    }
    std::printf("%s\n", ok ? "all speed targets met" : "SPEED TARGETS MISSED");
    return 0;
}
