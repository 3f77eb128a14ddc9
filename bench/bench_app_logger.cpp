// Cost of one log line when the retained log is at its cap: every line rewrites the whole file.

#include "app/app_logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_LogLineAtCap(benchmark::State& state) {
    QTemporaryDir dir;
    const bool wide = state.range(0) != 0;
    TAppLogger log(dir.filePath(QStringLiteral("Tubrika.log")), false, 1, 0);
    // A typical statement line; Chinese text makes the UTF-8 file three bytes a character.
    const QString message =
        wide ? QStringLiteral("数据库[ErpDB]连接失败：无法连接到服务器，请检查网络设置与防火墙。")
             : QStringLiteral("DATABASE > vivizi: [Execute] select * from yt_machine where id=:id");
    // Enough lines to pass the cap, so every measured line also trims the oldest one.
    const qsizetype lineChars = 31 + message.size() + 2;
    for (qsizetype written = 0; written * lineChars < TAppLogger::MaxChars + lineChars; ++written)
        log.Info(message);
    for (auto _ : state)
        log.Info(message);
    state.counters["buffer_chars"] = double(log.buffer().size());
}
BENCHMARK(BM_LogLineAtCap)->Arg(0)->Arg(1)->ArgNames({"chinese"})->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
