#pragma once

// The serial link under the bench scale: the list of ports, opening a port with a reader thread
// that collects received bytes in a ring buffer and hands them to the GUI thread, and closing it.

#include "app/joinable_thread.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct TCommParams {
    QString PortName;
    int32_t BaudRate = 9600;
    int32_t StartBits = 1; // kept for the callers; a serial line has no choice here
    int32_t DataBits = 8;
    int32_t Parity = 0;   // 0 none, 1 odd, 2 even
    int32_t StopBits = 1; // below 2 means one stop bit, anything else two
};

// A byte ring of fixed capacity; one slot always stays free to tell full from empty.
// When more arrives than fits, the oldest bytes are lost. Every operation takes Lock.
class TCircleBuf {
public:
    explicit TCircleBuf(uint32_t capacity);

    TCircleBuf(const TCircleBuf&) = delete;
    TCircleBuf& operator=(const TCircleBuf&) = delete;

    void Write(const uint8_t* source, uint32_t length);
    uint32_t Read(uint8_t* destination, uint32_t maximum);

    uint32_t Capacity() const { return Size - 1; }
    uint32_t Count() const;
    bool IsEmpty() const;

private:
    uint32_t countUnlocked() const { return Head >= Tail ? Head - Tail : Head + Size - Tail; }

    mutable QMutex Lock;
    const uint32_t Size;
    std::vector<uint8_t> Storage;
    uint32_t Head = 0;
    uint32_t Tail = 0;
};

// An open serial device. The reader thread reads from it; everything else runs on the thread that
// opened it.
class TSerialDevice {
public:
    virtual ~TSerialDevice() = default;

    // Line settings after opening; false when the device refused one of them.
    virtual bool setLine(const TCommParams& params) = 0;
    // Drops everything received and not yet read.
    virtual void purgeInput() = 0;
    // Reads up to maximum bytes, waiting at most timeoutMs in total; returns early once maximum
    // bytes have come. A failed read returns 0 after the time is up, so a broken line never spins.
    // LineLost when the device is gone for good (removed, or the line hung up); lostReason() says why.
    virtual int read(uint8_t* destination, int maximum, int timeoutMs) = 0;
    static constexpr int LineLost = -1;
    virtual QString lostReason() const { return QString(); }
    virtual void close() = 0;
    // Moves the device to the thread that will use it next (called on the thread that owns it now).
    virtual void moveToThread(QThread* thread) = 0;
};

// What the platform provides: the ports it knows and opening one of them.
class TSerialBackend {
public:
    enum class PortState { Free, Busy, Absent };

    virtual ~TSerialBackend() = default;

    // The serial ports present, in the system's order.
    virtual QStringList portNames() const = 0;
    // Whether the port can be opened now (tries it and closes it again).
    virtual PortState probe(const QString& name) const = 0;
    // Opens the port at 9600 8N1, without flow control; null with errorCode/errorText when that fails.
    virtual std::unique_ptr<TSerialDevice> open(const QString& name, int& errorCode, QString& errorText) = 0;
};

// The backend in use: Qt SerialPort unless a test installed another. A backend installed by pointer
// is not owned and must outlive every probe and open started while it was installed; nullptr
// restores the default. Returns the previous one.
TSerialBackend& serialBackend();
TSerialBackend* setSerialBackend(TSerialBackend* backend);
// The same with shared ownership: a probe or open left behind in a driver keeps its backend alive.
std::shared_ptr<TSerialBackend> sharedSerialBackend();
std::shared_ptr<TSerialBackend> installSerialBackend(std::shared_ptr<TSerialBackend> backend);

class TCommThread;
using TCommDataEvent = std::function<void(TCommThread* sender)>;
using TCommLostEvent = std::function<void(TCommThread* sender)>;

// Reads the port in passes of at most 255 bytes and 100 ms, keeps the bytes in its ring buffer and,
// while the buffer holds data, runs OnData on the thread that created it and waits for it to finish.
// When the port is gone for good it logs why, runs OnLineLost the same way once, and reads no more.
class TCommThread : public TJoinableThread {
    Q_OBJECT
public:
    static constexpr int ReadBlock = 255;
    static constexpr int ReadTimeoutMs = 100;

    // port: not owned; may be null for a thread that is never started (its buffer still works).
    explicit TCommThread(TSerialDevice* port, QObject* parent = nullptr);
    ~TCommThread() override;

    // Takes at most maximum bytes out of the ring buffer; callable from any thread.
    uint32_t Read(uint8_t* destination, uint32_t maximum) { return RingBuf.Read(destination, maximum); }

    // Asks the thread to stop; a hand-over waiting for the GUI thread is given up, so waiting for
    // the thread on the GUI thread never deadlocks.
    void Terminate();
    bool Terminated() const { return m_stop.load(); }

    TSerialDevice* PortHandle;
    QString PortName; // for the log
    TCircleBuf RingBuf{ReadBlock};
    // Set and called on the creating thread only.
    TCommDataEvent OnData;
    TCommLostEvent OnLineLost;
    // Whether the port is gone; set before OnLineLost runs.
    bool LineLost() const { return m_lost.load(); }

protected:
    void work() override;

private:
    struct HandOver;

    void handOver(bool lost);
    void waitForStop();

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
    std::shared_ptr<HandOver> m_handOver;
    // Lives on the creating thread; the hand-over is queued to it. Its destruction drops a queued
    // hand-over that was never run.
    std::unique_ptr<QObject> m_receiver;
    QThread* m_owner;
};

// Fills list with the serial ports present; a port held by another program appears as "<name>-被占用".
// Blocks for as long as the drivers take: never on the window's thread (TComPortScan is for that).
void EnumComPorts(QStringList& list);

// The serial ports and their states, found off the window's thread: the list comes from one thread,
// each port is tried on a thread of its own, and the answers arrive on the thread that started the
// scan as they come. A port whose driver does not answer within AnswerMs (a Bluetooth port that
// connects on open, a console under Wine) is listed as "<name>（无响应）"; its thread is left to the
// driver and keeps what it uses. A port still stuck from an earlier scan is not tried again.
class TComPortScan : public QObject {
    Q_OBJECT
public:
    static constexpr int AnswerMs = 2000;
    inline static const QString NoAnswerSuffix = QStringLiteral("（无响应）");

    explicit TComPortScan(QObject* parent = nullptr);
    // Answers still to come are dropped.
    ~TComPortScan() override;

    // Starts a scan (once).
    void start();
    // Until every port answered or its time was up.
    bool running() const { return m_running; }
    // The system's list did not come in time.
    bool listFailed() const { return m_listFailed; }
    // The ports answered so far, in the system's order, as EnumComPorts names them, plus those that
    // did not answer in time.
    QStringList entries() const;
    // The port an entry names ("COM1（无响应）" -> "COM1").
    static QString portOf(const QString& entry);

signals:
    // entries() changed.
    void changed();
    // The scan ended: every port answered or its time was up.
    void finished();

public:
    struct Mailbox;

private:
    enum class Answer { Waiting, Free, Busy, Absent, None };

    void listed(const QStringList& names);
    void answered(const QString& name, TSerialBackend::PortState state);
    void timeUp();
    void finish();

    std::shared_ptr<Mailbox> m_mailbox;
    QTimer m_bound;
    bool m_started = false;
    bool m_running = false;
    bool m_listFailed = false;
    QStringList m_names;
    std::map<QString, Answer> m_answers;
};

// Opens the port of params and starts its reader thread with onData (and onLost for a port that goes
// away). Returns the open port (owned by the caller until CloseComPort) or null when it could not be
// opened; thread is null then. The driver's open runs on a thread of its own and is waited for at
// most OpenWaitMs (on the window's thread without freezing it, app/window_wait.h); a port that does
// not open in that time counts as not opened (noAnswer, when given, says so) and is closed by that
// thread once the driver lets go. On the window's thread raises EProgramEnding when the program
// begins to end meanwhile.
inline constexpr int OpenWaitMs = 3000;
TSerialDevice* OpenComPort(const TCommParams& params, TCommThread*& thread, TCommDataEvent onData,
                           TCommLostEvent onLost = nullptr, bool* noAnswer = nullptr);

// Stops and frees the thread, then closes the port; both are cleared. Does nothing for cleared ones.
void CloseComPort(TSerialDevice*& portHandle, TCommThread*& thread);
