#pragma once

#include <QEvent>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

class TJoinableThread;

// The card message: posted (never sent) to the reader's window when a number is waiting.
// Same number as the platform's WM_USER + 100, and usable as a QEvent type.
constexpr int WM_CARD_NO = 0x0400 + 100;
constexpr QEvent::Type CardNoEvent = QEvent::Type(WM_CARD_NO);

// Milliseconds of a monotonic clock; never 0 in practice.
using TickClock = std::function<quint64()>;
quint64 systemTickMs();

// A USB card reader that types card numbers like a keyboard.
//
// The platform backend tells the reader's keystrokes apart from the ordinary keyboard's, keeps them
// from the focused control and hands each key event to processKey() on the window's thread. The
// reader thread completes a number 300 ms after the reader's last key event: with Notify the number
// becomes pending and CardNoEvent is posted to the window, which fetches it with GetCardNo();
// without Notify the number is discarded, so swipes are simply swallowed.
//
// A window creates its reader with AppConfig().GetCardReaderDevice() and itself as wnd, and destroys
// it before it goes; with Notify on it handles CardNoEvent in event() and calls GetCardNo() there.
class TRawInputKeyboard : public QObject {
    Q_OBJECT
public:
    static constexpr int PassIntervalMs = 50;
    static constexpr quint64 CompleteAfterMs = 300;

    // deviceName: the configured fragment of the reader's device name ("读卡器设备").
    // wnd: the window that owns the reader and receives CardNoEvent.
    TRawInputKeyboard(const QString& deviceName, bool notify, QObject* wnd, TickClock clock = systemTickMs);
    ~TRawInputKeyboard() override;

    TRawInputKeyboard(const TRawInputKeyboard&) = delete;
    TRawInputKeyboard& operator=(const TRawInputKeyboard&) = delete;

    // The completed number waiting to be fetched; empties it.
    QString GetCardNo();

    // One key event of the reader: a Windows virtual-key code and whether the key is down
    // (auto-repeat counts as down). Called on the window's thread only.
    void processKey(int vkey, bool down);

    // One pass of the reader thread; public so that tests can drive it with their own clock.
    void completeNumber();

    const QString& deviceName() const { return DeviceName; }
    bool notify() const { return Notify; }
    QObject* wnd() const { return Wnd; }
    // Characters of the number being typed.
    QString keyBuffer() const;

private:
    friend class TCardReaderThread;

    QString keyToText(int vkey);
    QString altCodeToText() const;
    void run();

    const QString DeviceName;
    const bool Notify;
    QObject* const Wnd;
    const TickClock Clock;

    // Guards KeyBuffer, LastKeyTick and PendingCardNo, shared with the reader thread.
    mutable QMutex Lock;
    quint64 LastKeyTick = 0;
    QString KeyBuffer;
    QString PendingCardNo;

    // Window thread only.
    bool ShiftDown = false;
    bool AltDown = false;
    // Wraps around past 32 bits, as the platform's own Alt codes do; only its low two bytes are used.
    quint32 AltCode = 0;

    TJoinableThread* Thread = nullptr;
    // The stop request on the standard library's mutex and condition variable: a wait on them is
    // followed by ThreadSanitizer, a QWaitCondition's is not (it releases the mutex inside Qt).
    std::mutex StopLock;
    std::condition_variable StopWake;
    bool Stopping = false;
};

// The live readers of the process in creation order (not owning); used from the GUI thread only.
const QList<TRawInputKeyboard*>& Readers();
// The first reader attached to the window, or nullptr.
TRawInputKeyboard* readerOf(const QObject* wnd);

// Whether text (as trimmed by the consumer) is a well-formed card number: 18 digits whose digits
// 11-13 and 14-18 repeat the third byte and the low 16 bits of the number the first ten give.
// On failure message is "卡号长度错误", "卡号必须是数字" or "卡号校验错误"; empty on success.
bool checkCardNo(const QString& text, QString& message);
// The same check; a failure's message is shown to the operator through the prompt seam.
bool checkCardNoAndTell(const QString& text);
