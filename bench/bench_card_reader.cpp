// Cost of the card reader's work on the GUI thread: one key event, one whole swipe read from a
// device as input_event records, and the card-number check.

#include "devices/evdev_card_input.h"
#include "devices/win_rawinput.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace {

// One pipe standing in for the reader.
class PipeReader : public EvdevDevices {
public:
    PipeReader() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            std::abort();
        m_previous = EvdevCardInput::setDevices(this);
    }
    ~PipeReader() override {
        EvdevCardInput::setDevices(m_previous);
        ::close(m_fds[1]);
    }
    QList<EvdevDeviceInfo> list() override {
        EvdevDeviceInfo info;
        info.path = QStringLiteral("/dev/input/event7");
        info.bus = 3;
        info.vendor = 0xFFFF;
        info.product = 0x0035;
        return {info};
    }
    int open(const QString&, QString&) override { return m_fds[0]; }
    bool grab(int, QString&) override { return true; }
    void close(int fd) override { ::close(fd); }
    int writeEnd() const { return m_fds[1]; }

private:
    int m_fds[2];
    EvdevDevices* m_previous;
};

// A clock the benchmark moves on by hand, so that numbers complete without waiting; the reader
// thread reads it too.
std::atomic<quint64> g_tick{1000};
quint64 benchTick() {
    return g_tick.load();
}

} // namespace

static void BM_KeyEvent(benchmark::State& state) {
    PipeReader devices;
    TRawInputKeyboard reader(QStringLiteral("PID_0035"), false, nullptr, benchTick);
    int n = 0;
    for (auto _ : state) {
        reader.processKey('0' + n % 10, true);
        reader.processKey('0' + n % 10, false);
        // Keeps the buffer at the length of a card number.
        if (++n % 18 == 0) {
            g_tick += TRawInputKeyboard::CompleteAfterMs;
            reader.completeNumber();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyEvent)->Unit(benchmark::kNanosecond);

static void BM_SwipeThroughDevice(benchmark::State& state) {
    PipeReader devices;
    TRawInputKeyboard reader(QStringLiteral("PID_0035"), true, nullptr, benchTick);
    // 18 digits and Enter, each a press, a release and their SYN reports: 76 records.
    std::vector<input_event> swipe;
    const quint16 digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    const char* number = "012345678909152501";
    auto add = [&](quint16 type, quint16 code, qint32 value) {
        input_event ev{};
        ev.type = type;
        ev.code = code;
        ev.value = value;
        swipe.push_back(ev);
    };
    for (const char* c = number; *c; ++c) {
        add(EV_KEY, digits[*c - '0'], 1);
        add(EV_SYN, SYN_REPORT, 0);
        add(EV_KEY, digits[*c - '0'], 0);
        add(EV_SYN, SYN_REPORT, 0);
    }
    add(EV_KEY, KEY_ENTER, 1);
    add(EV_SYN, SYN_REPORT, 0);
    add(EV_KEY, KEY_ENTER, 0);
    add(EV_SYN, SYN_REPORT, 0);
    const size_t bytes = swipe.size() * sizeof(input_event);
    for (auto _ : state) {
        if (::write(devices.writeEnd(), swipe.data(), bytes) != ssize_t(bytes))
            state.SkipWithError("write failed");
        for (int i = 0; i < 1000 && reader.keyBuffer().size() < 19; ++i)
            QCoreApplication::processEvents();
        if (reader.keyBuffer().size() != 19)
            state.SkipWithError("swipe not read whole");
        g_tick += TRawInputKeyboard::CompleteAfterMs;
        reader.completeNumber();
        if (reader.GetCardNo().size() != 19)
            state.SkipWithError("number not completed");
    }
    state.counters["records"] = double(swipe.size());
}
BENCHMARK(BM_SwipeThroughDevice)->Unit(benchmark::kMicrosecond);

static void BM_CheckCardNo(benchmark::State& state) {
    const QString number = QStringLiteral("012345678909152501");
    QString message;
    for (auto _ : state)
        benchmark::DoNotOptimize(checkCardNo(number, message));
}
BENCHMARK(BM_CheckCardNo)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
