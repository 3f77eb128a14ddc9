/*
 * Builds card numbers from a reader's keystrokes and checks their form. The window's thread feeds
 * key events to processKey(), which turns them into text in KeyBuffer and stamps the time. The
 * reader thread loops in run(), and once the keys have been quiet long enough completeNumber()
 * moves the buffer to PendingCardNo and posts an event, or drops it. The window then collects the
 * number with GetCardNo(). Lock guards what the two threads share, while the Shift and Alt state
 * stays with the window's thread.
 */
#include "devices/win_rawinput.h"

#include "app/joinable_thread.h"
#include "app/prompter.h"
#include "devices/card_code_page.h"
#include "devices/card_virtual_keys.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <chrono>

#ifdef Q_OS_LINUX
#include "devices/evdev_card_input.h"
#endif
#ifdef Q_OS_WIN
#include "devices/rawinput_card_input.h"
#endif

namespace {

QList<TRawInputKeyboard*>& readerList() {
    static QList<TRawInputKeyboard*> readers;
    return readers;
}

struct ShiftPair {
    int vkey;
    char plain;
    char shifted;
};

// Punctuation keys of the reader's layout.
constexpr ShiftPair PunctuationKeys[] = {
    {VirtualKey::OemPlus, '=', '+'}, {VirtualKey::OemComma, ',', '<'}, {VirtualKey::OemPeriod, '.', '>'},
    {VirtualKey::Oem2, '/', '?'},    {VirtualKey::Oem1, ';', ':'},     {VirtualKey::OemMinus, '-', '_'},
    {VirtualKey::Oem4, '[', '{'},    {VirtualKey::Oem6, ']', '}'},     {VirtualKey::Oem5, '\\', '|'},
    {VirtualKey::Oem3, '`', '~'},    {VirtualKey::Oem7, '\'', '"'},
};

// Digit keys 0..9 with Shift.
constexpr char ShiftedDigits[] = ")!@#$%^&*(";

bool isShiftKey(int vkey) {
    return vkey == VirtualKey::Shift || vkey == VirtualKey::LShift || vkey == VirtualKey::RShift;
}

bool isAltKey(int vkey) {
    return vkey == VirtualKey::Menu || vkey == VirtualKey::LMenu || vkey == VirtualKey::RMenu;
}

// Fails on an empty slice, a non-digit or a value above 4294967295, leaving value untouched.
// Testing the limit after each digit keeps n small enough that the next multiplication cannot
// overflow 64 bits.
bool sliceToUInt32(const QByteArray& slice, quint32& value) {
    if (slice.isEmpty())
        return false;
    quint64 n = 0;
    for (char c : slice) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + quint64(c - '0');
        if (n > 0xFFFFFFFFull)
            return false;
    }
    value = quint32(n);
    return true;
}

} // namespace

// The reader thread: a QThread for its priority, whose body is the reader's.
class TCardReaderThread : public TJoinableThread {
public:
    explicit TCardReaderThread(TRawInputKeyboard* reader) : m_reader(reader) {}

protected:
    void work() override { m_reader->run(); }

private:
    TRawInputKeyboard* const m_reader;
};

quint64 systemTickMs() {
    return quint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

TRawInputKeyboard::TRawInputKeyboard(const QString& deviceName, bool notify, QObject* wnd, TickClock clock)
    : DeviceName(deviceName), Notify(notify), Wnd(wnd), Clock(std::move(clock)) {
    // The thread may make its first pass before this constructor returns; that works because every
    // member is initialised before the body runs.
    Thread = new TCardReaderThread(this);
    Thread->setObjectName(QStringLiteral("card reader"));
    Thread->start(QThread::TimeCriticalPriority);
    readerList().append(this);
#ifdef Q_OS_LINUX
    EvdevCardInput::instance().attach(this);
#endif
#ifdef Q_OS_WIN
    RawInputCardInput::instance().attach(this);
#endif
}

TRawInputKeyboard::~TRawInputKeyboard() {
#ifdef Q_OS_LINUX
    EvdevCardInput::instance().detach(this);
#endif
#ifdef Q_OS_WIN
    RawInputCardInput::instance().detach(this);
#endif
    {
        const std::lock_guard<std::mutex> stop(StopLock);
        Stopping = true;
    }
    StopWake.notify_all();
    // run() uses this object's locks and buffers, so the thread must have ended before they are
    // destroyed.
    Thread->join();
    delete Thread;
    readerList().removeOne(this);
}

QString TRawInputKeyboard::GetCardNo() {
    QMutexLocker lock(&Lock);
    QString number;
    // The swap empties the pending number under the lock, so a second call returns an empty string
    // until another number completes.
    number.swap(PendingCardNo);
    return number;
}

QString TRawInputKeyboard::keyBuffer() const {
    QMutexLocker lock(&Lock);
    return KeyBuffer;
}

void TRawInputKeyboard::processKey(int vkey, bool down) {
    QString text;
    if (isShiftKey(vkey)) {
        ShiftDown = down;
    } else if (isAltKey(vkey)) {
        AltDown = down;
        if (down)
            AltCode = 0;
        else if (AltCode != 0)
            text = altCodeToText();
    } else if (down) {
        text = keyToText(vkey);
    }

    // Modifiers and releases bring no text but still keep the number open.
    const quint64 now = Clock();
    QMutexLocker lock(&Lock);
    KeyBuffer += text;
    // Zero means that no key has come since the last completion, so a clock reading of 0 is stored
    // as 1.
    LastKeyTick = now != 0 ? now : 1;
}

QString TRawInputKeyboard::keyToText(int vkey) {
    using namespace VirtualKey;
    // Must come before the other lookups: digits typed under Alt build a character code and bring
    // no text until Alt is released.
    if (AltDown && vkey >= Numpad0 && vkey <= Numpad0 + 9) {
        AltCode = AltCode * 10u + quint32(vkey - Numpad0);
        return QString();
    }
    if (vkey >= LetterA && vkey <= LetterA + 25)
        return QString(QChar(ShiftDown ? vkey : vkey - 'A' + 'a'));
    if (vkey >= Digit0 && vkey <= Digit0 + 9)
        return QString(QChar(ShiftDown ? ShiftedDigits[vkey - Digit0] : vkey));
    for (const ShiftPair& key : PunctuationKeys) {
        if (key.vkey == vkey)
            return QString(QChar(ShiftDown ? key.shifted : key.plain));
    }
    const int c = virtualKeyToChar(vkey);
    return c != 0 ? QString(QChar(c)) : QString();
}

QString TRawInputKeyboard::altCodeToText() const {
    // High byte then low byte: a double-byte character of the ANSI code page. A code below 256
    // would start with a zero byte, which is no part of a card number and is left out.
    QByteArray bytes;
    // Code 49064 is 0xBFA8 and gives the bytes BF A8; code 65 has a zero high byte and gives the
    // single byte 41.
    const char high = char((AltCode >> 8) & 0xFF);
    if (high != 0)
        bytes.append(high);
    bytes.append(char(AltCode & 0xFF));
    return ansiCodePageToText(bytes);
}

void TRawInputKeyboard::completeNumber() {
    QMutexLocker lock(&Lock);
    if (LastKeyTick == 0 || KeyBuffer.isEmpty())
        return;
    // With the last key at 1000 ms, a pass at 1299 leaves the buffer alone and one at 1300
    // completes it.
    if (Clock() - LastKeyTick < CompleteAfterMs)
        return;
    LastKeyTick = 0;
    if (Notify) {
        // Replaces a number not yet fetched. Posting under Lock cannot deadlock with GetCardNo(),
        // since postEvent only queues the event.
        PendingCardNo = KeyBuffer;
        KeyBuffer.clear();
        if (Wnd)
            QCoreApplication::postEvent(Wnd, new QEvent(CardNoEvent));
    } else {
        PendingCardNo.clear();
        KeyBuffer.clear();
    }
}

void TRawInputKeyboard::run() {
    std::unique_lock<std::mutex> stop(StopLock);
    while (!Stopping) {
        stop.unlock();
        completeNumber();
        stop.lock();
        // Stopping is tested again because the destructor may have set it and notified while the
        // lock was released for the pass; that wake-up would otherwise be missed and the full
        // interval waited out.
        if (!Stopping)
            StopWake.wait_for(stop, std::chrono::milliseconds(PassIntervalMs));
    }
}

const QList<TRawInputKeyboard*>& Readers() {
    return readerList();
}

TRawInputKeyboard* readerOf(const QObject* wnd) {
    for (TRawInputKeyboard* reader : readerList()) {
        if (reader->wnd() == wnd)
            return reader;
    }
    return nullptr;
}

bool checkCardNo(const QString& text, QString& message) {
    message.clear();
    const QByteArray bytes = text.toUtf8();
    // Counts UTF-8 bytes, so six three-byte characters pass here and are refused by the digit test
    // below.
    if (bytes.size() != 18) {
        message = QStringLiteral("卡号长度错误");
        return false;
    }
    quint32 a = 0, b = 0, c = 0;
    if (!sliceToUInt32(bytes.left(10), a) || !sliceToUInt32(bytes.mid(10, 3), b) ||
        !sliceToUInt32(bytes.right(5), c)) {
        message = QStringLiteral("卡号必须是数字");
        return false;
    }
    // For 000123456701854919, a is 1234567 (0x12D687), b is 18 (0x12) and c is 54919 (0xD687), so
    // both sides agree. The top byte of a is ignored, and a b above 255 can never match.
    if (((b << 16) | c) != (a & 0xFFFFFFu)) {
        message = QStringLiteral("卡号校验错误");
        return false;
    }
    return true;
}

bool checkCardNoAndTell(const QString& text) {
    QString message;
    if (checkCardNo(text, message))
        return true;
    prompter().showMessage(message, Prompter::Kind::Warning);
    return false;
}
