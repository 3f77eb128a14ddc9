// The card reader's key stream: any bytes arriving from the reader's device, in reads cut anywhere,
// give the same typed text as the input_event records they hold handed one by one to the reader's
// key logic; decoding is the same for every cut. Typed text and Alt codes through the code page
// never crash, and the card-number check accepts only well-formed numbers.
//
// Most inputs are cut into reads in memory and go through the reader's record stream (what the device
// reader hands its reads to); one in sixteen goes through a pipe read by the reader's notifier.

#include "devices/card_code_page.h"
#include "devices/card_virtual_keys.h"
#include "devices/evdev_card_input.h"
#include "devices/evdev_devices.h"
#include "devices/evdev_keymap.h"
#include "devices/win_rawinput.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_work_dir.h"

#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString ReaderPath = QStringLiteral("/dev/input/event7");

// One reader device whose records come through a pipe.
class PipeDevice : public EvdevDevices {
public:
    PipeDevice() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            std::abort();
        readEnd = fds[0];
        writeEnd = fds[1];
        EvdevDeviceInfo info;
        info.path = ReaderPath;
        info.bus = 0x03;
        info.vendor = 0xFFFF;
        info.product = 0x0035;
        m_devices << info;
    }
    QList<EvdevDeviceInfo> list() override { return m_devices; }
    int open(const QString& path, QString& error) override {
        if (path != ReaderPath) {
            error = QStringLiteral("No such device");
            return -1;
        }
        return readEnd;
    }
    bool grab(int, QString&) override { return true; }
    void close(int) override {}

    // Writes bytes and lets the reader's notifier take all of them.
    void feed(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(writeEnd, bytes.constData() + done, size_t(bytes.size() - done));
            FUZZ_CHECK(n > 0);
            done += n;
            drain();
        }
    }
    void drain() {
        for (int guard = 0; guard < 1000; ++guard) {
            int waiting = 0;
            FUZZ_CHECK(::ioctl(readEnd, FIONREAD, &waiting) == 0);
            if (waiting == 0)
                return;
            QCoreApplication::processEvents();
        }
        FUZZ_CHECK_MSG(false, QStringLiteral("the reader does not read its device"));
    }

    int readEnd = -1;
    int writeEnd = -1;

private:
    QList<EvdevDeviceInfo> m_devices;
};

std::atomic<quint64> g_now{1000};
PipeDevice* g_device = nullptr;
TRawInputKeyboard* g_reader = nullptr; // reads the device
TRawInputKeyboard* g_model = nullptr;  // gets the same records handed to it directly

// Releases the modifiers and lets both readers' numbers complete, so every input starts alike.
void settle() {
    for (TRawInputKeyboard* r : {g_reader, g_model}) {
        r->processKey(VirtualKey::Shift, false);
        r->processKey(VirtualKey::Menu, false);
    }
    g_now += TRawInputKeyboard::CompleteAfterMs + 1;
    g_reader->completeNumber();
    g_model->completeNumber();
    g_now += 1;
}

void checkCardNumber(const QString& text) {
    QString message;
    const bool ok = checkCardNo(text, message);
    FUZZ_CHECK(ok == message.isEmpty());
    if (!ok)
        return;
    FUZZ_CHECK(text.size() == 18);
    for (const QChar c : text)
        FUZZ_CHECK(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    const quint64 a = text.left(10).toULongLong();
    const quint32 b = text.mid(10, 3).toUInt();
    const quint32 c = text.right(5).toUInt();
    FUZZ_CHECK(a <= 0xFFFFFFFFull);
    FUZZ_CHECK(((b << 16) | c) == (a & 0xFFFFFF));
}

// The number a card with this 32-bit value carries: always accepted.
void checkWellFormedCard(quint32 value) {
    const QString number = QStringLiteral("%1%2%3")
                               .arg(value, 10, 10, QLatin1Char('0'))
                               .arg((value >> 16) & 0xFF, 3, 10, QLatin1Char('0'))
                               .arg(value & 0xFFFF, 5, 10, QLatin1Char('0'));
    QString message;
    FUZZ_CHECK_MSG(checkCardNo(number, message), number + QLatin1Char(' ') + message);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("HOME", fuzzWorkDir().toUtf8());
    qputenv("XDG_DATA_HOME", (fuzzWorkDir() + QStringLiteral("/.local/share")).toUtf8());
    static QCoreApplication app(*argc, *argv);
    g_device = new PipeDevice;
    EvdevCardInput::setDevices(g_device);
    const auto clock = [] { return g_now.load(); };
    g_reader = new TRawInputKeyboard(QStringLiteral("\\\\?\\HID#VID_FFFF&PID_0035"), false, nullptr, clock);
    g_model = new TRawInputKeyboard(QStringLiteral("no such reader"), false, nullptr, clock);
    FUZZ_CHECK(EvdevCardInput::instance().openPaths() == QStringList{ReaderPath});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t seed = in.u32();
    checkWellFormedCard(seed);
    uint32_t cuts = seed | 1;
    QByteArray stream = in.rest();
    // Whole records only, so that nothing of this input waits for the next one.
    stream.append(QByteArray(
        (sizeof(input_event) - size_t(stream.size()) % sizeof(input_event)) % sizeof(input_event), '\0'));

    settle();
    const bool throughPipe = fuzzHash(data, size) % 16 == 0;
    EvdevKeyStream keys;
    for (qsizetype at = 0; at < stream.size();) {
        cuts = cuts * 1103515245u + 12345u;
        const qsizetype n =
            std::min<qsizetype>((cuts >> 16) % (8 * sizeof(input_event)) + 1, stream.size() - at);
        if (throughPipe)
            g_device->feed(stream.mid(at, n));
        else
            keys.take(stream.constData() + at, n,
                      [](int vkey, bool down) { g_reader->processKey(vkey, down); });
        at += n;
    }
    FUZZ_CHECK(keys.waiting() == 0);
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(sizeof(input_event))) {
        input_event ev;
        std::memcpy(&ev, stream.constData() + at, sizeof ev);
        const int vkey = evdevKeyToVirtualKey(ev.code);
        FUZZ_CHECK(vkey >= 0 && vkey < 256);
        if (ev.type == EV_KEY && ev.value >= 0 && ev.value <= 2)
            g_model->processKey(vkey, ev.value != 0);
    }
    const QString typed = g_reader->keyBuffer();
    FUZZ_CHECK_MSG(typed == g_model->keyBuffer(),
                   QStringLiteral("[%1] read, [%2] sent").arg(typed, g_model->keyBuffer()));
    checkCardNumber(typed);
    checkCardNumber(QString::fromLatin1(stream.left(18)));

    // The code page on the raw bytes: at most one character per byte.
    const QByteArray raw = stream.left(64);
    const QString decoded = ansiCodePageToText(raw);
    FUZZ_CHECK(decoded.size() <= raw.size());
    settle();
    FUZZ_CHECK(g_reader->keyBuffer().isEmpty() && g_model->keyBuffer().isEmpty());
    return 0;
}
