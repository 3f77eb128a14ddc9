// What one log line costs the thread that logs it, with the log nearly empty and at its size cap, and
// how long the logger's own thread takes to rewrite the file at the cap (write beside, fsync, rename).
// The logging thread only formats and keeps the line; the rewrite happens on the logger's thread, at
// most once a second, so its time shows in the second figure and not in the first.

#include "app/app_logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A typical statement line; Chinese text makes the UTF-8 file three bytes a character.
QString messageFor(const benchmark::State& state) {
    return state.range(0) != 0
               ? QStringLiteral("数据库[ErpDB]连接失败：无法连接到服务器，请检查网络设置与防火墙。")
               : QStringLiteral("DATABASE > vivizi: [Execute] select * from yt_machine where id=:id");
}

// Enough lines to pass the cap, so every further line also drops the oldest one.
void fillToCap(TAppLogger& log, const QString& message) {
    const qsizetype lineChars = 31 + message.size() + 2;
    for (qsizetype written = 0; written * lineChars < TAppLogger::MaxChars + lineChars; ++written)
        log.Info(message);
}

// Median and high percentiles of the single measurements, in microseconds.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&micros](double share) {
        return micros[std::min(micros.size() - 1, std::size_t(share * double(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["p99.9_us"] = at(0.999);
    state.counters["max_us"] = micros.back();
}

// The logging thread's cost of one Info line; the writer thread runs beside it as in the program.
void measureLines(benchmark::State& state, TAppLogger& log, const QString& message) {
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        log.Info(message);
        const Clock::time_point end = Clock::now();
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    state.counters["buffer_chars"] = double(log.buffer().size());
    reportPercentiles(state, micros);
}

void BM_LogLineEmptyLog(benchmark::State& state) {
    QTemporaryDir dir;
    TAppLogger log(dir.filePath(QStringLiteral("Tubrika.log")), false, 1, 0);
    measureLines(state, log, messageFor(state));
}
// A fixed count of lines that stays below the cap.
BENCHMARK(BM_LogLineEmptyLog)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"chinese"})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_LogLineAtCap(benchmark::State& state) {
    QTemporaryDir dir;
    TAppLogger log(dir.filePath(QStringLiteral("Tubrika.log")), false, 1, 0);
    const QString message = messageFor(state);
    fillToCap(log, message);
    measureLines(state, log, message);
}
BENCHMARK(BM_LogLineAtCap)->Arg(0)->Arg(1)->ArgNames({"chinese"})->Unit(benchmark::kMicrosecond);

// One rewrite of the file at the cap by the writer thread: a line, then flush() until it is on disk.
void BM_RewriteAtCap(benchmark::State& state) {
    QTemporaryDir dir;
    TAppLogger log(dir.filePath(QStringLiteral("Tubrika.log")), false, 1, 0);
    const QString message = messageFor(state);
    fillToCap(log, message);
    std::vector<double> micros;
    for (auto _ : state) {
        log.Info(message);
        const Clock::time_point start = Clock::now();
        if (!log.flush()) {
            state.SkipWithError("the log file could not be written");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    state.counters["file_bytes"] = double(log.buffer().toUtf8().size());
    reportPercentiles(state, micros);
}
BENCHMARK(BM_RewriteAtCap)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"chinese"})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
