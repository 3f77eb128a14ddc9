#include "devices/comm_utils.h"

#include "app/app_logger.h"
#include "devices/scale_serial_port.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// TCircleBuf

TCircleBuf::TCircleBuf(uint32_t capacity) : Size(capacity + 1), Storage(Size) {}

uint32_t TCircleBuf::Count() const {
    QMutexLocker lock(&Lock);
    return countUnlocked();
}

bool TCircleBuf::IsEmpty() const {
    QMutexLocker lock(&Lock);
    return Head == Tail;
}

void TCircleBuf::Write(const uint8_t* source, uint32_t length) {
    QMutexLocker lock(&Lock);
    const uint32_t capacity = Size - 1;
    if (length > capacity) {
        source += length - capacity;
        length = capacity;
    }
    const bool overflow = countUnlocked() + length > capacity;
    if (Head + length >= Size) {
        const uint32_t toEnd = Size - Head;
        std::memcpy(Storage.data() + Head, source, toEnd);
        Head = 0;
        source += toEnd;
        length -= toEnd;
    }
    std::memcpy(Storage.data() + Head, source, length);
    Head = (Head + length) % Size;
    // The oldest bytes were overwritten: what remains readable is the newest full buffer.
    if (overflow)
        Tail = (Head + 1) % Size;
}

uint32_t TCircleBuf::Read(uint8_t* destination, uint32_t maximum) {
    QMutexLocker lock(&Lock);
    const uint32_t n = std::min(maximum, countUnlocked());
    uint32_t left = n;
    if (Tail > Head) {
        const uint32_t first = std::min(left, Size - Tail);
        std::memcpy(destination, Storage.data() + Tail, first);
        destination += first;
        left -= first;
        Tail += first;
        if (Tail == Size)
            Tail = 0;
    }
    std::memcpy(destination, Storage.data() + Tail, left);
    Tail += left;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Backend

namespace {
TSerialBackend* g_backend = nullptr;
} // namespace

TSerialBackend& serialBackend() {
    static TQtSerialBackend qtBackend;
    return g_backend ? *g_backend : qtBackend;
}

TSerialBackend* setSerialBackend(TSerialBackend* backend) {
    TSerialBackend* previous = g_backend;
    g_backend = backend;
    return previous;
}

// ---------------------------------------------------------------------------------------------
// TCommThread

// The synchronous hand-over between the reader thread and the creating thread. It is shared with
// the queued call so that the call stays safe even when the handler frees the thread. The standard
// library's mutex and condition variable: a wait on them is followed by ThreadSanitizer, a
// QWaitCondition's is not.
struct TCommThread::HandOver {
    std::mutex Lock;
    std::condition_variable Done;
    bool Pending = false;
    bool Cancelled = false;
};

namespace {

// Qt hands a queued call over to the receiving thread under a lock of its own, which
// ThreadSanitizer cannot follow unless Qt is built for it. The reader thread posts its calls under
// this lock and each call takes it first, so the hand-over is also ordered by a lock the checker
// sees.
std::mutex& queuedCallLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

TCommThread::TCommThread(TSerialDevice* port, QObject* parent)
    : TJoinableThread(parent), PortHandle(port), m_handOver(std::make_shared<HandOver>()),
      m_receiver(std::make_unique<QObject>()), m_owner(QThread::currentThread()) {}

TCommThread::~TCommThread() {
    Terminate();
    join();
    // The destructor may run inside a hand-over delivered to the receiver; let the event finish.
    m_receiver.release()->deleteLater();
}

void TCommThread::Terminate() {
    m_stop = true;
    requestInterruption();
    const std::lock_guard<std::mutex> lock(m_handOver->Lock);
    m_handOver->Cancelled = true;
    m_handOver->Done.notify_all();
}

void TCommThread::work() {
    uint8_t block[ReadBlock];
    while (!m_stop) {
        const int n = PortHandle ? PortHandle->read(block, ReadBlock, ReadTimeoutMs) : 0;
        if (n > 0)
            RingBuf.Write(block, uint32_t(n));
        if (!m_stop && !RingBuf.IsEmpty())
            handOver(false);
        if (n == TSerialDevice::LineLost) {
            AppLog().ErrorFmt(QStringLiteral("串口[%s]已断开：%s"), PortName, PortHandle->lostReason());
            m_lost = true;
            if (!m_stop)
                handOver(true);
            // Nothing more will come: the thread only waits to be stopped.
            waitForStop();
        }
    }
    // The port is closed by the thread that opened it.
    if (PortHandle)
        PortHandle->moveToThread(m_owner);
}

void TCommThread::waitForStop() {
    std::unique_lock<std::mutex> lock(m_handOver->Lock);
    m_handOver->Done.wait(lock, [this] { return m_handOver->Cancelled; });
}

void TCommThread::handOver(bool lost) {
    const std::shared_ptr<HandOver> state = m_handOver;
    std::unique_lock<std::mutex> lock(state->Lock);
    if (state->Cancelled)
        return;
    state->Pending = true;
    std::unique_lock<std::mutex> posting(queuedCallLock());
    QMetaObject::invokeMethod(
        m_receiver.get(),
        [this, state, lost] {
            { const std::lock_guard<std::mutex> posted(queuedCallLock()); }
            {
                const std::lock_guard<std::mutex> check(state->Lock);
                // Cancelled: the thread is stopping and may already be gone.
                if (state->Cancelled || !state->Pending)
                    return;
            }
            // A copy, because the handler may close the port and free this thread.
            const std::function<void(TCommThread*)> handler = lost ? OnLineLost : OnData;
            if (handler)
                handler(this);
            const std::lock_guard<std::mutex> done(state->Lock);
            state->Pending = false;
            state->Done.notify_all();
        },
        Qt::QueuedConnection);
    posting.unlock();
    state->Done.wait(lock, [&state] { return !state->Pending || state->Cancelled; });
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void EnumComPorts(QStringList& list) {
    list.clear();
    const TSerialBackend& backend = serialBackend();
    for (const QString& name : backend.portNames()) {
        switch (backend.probe(name)) {
        case TSerialBackend::PortState::Free:
            list.append(name);
            break;
        case TSerialBackend::PortState::Busy:
            list.append(formatText(QStringLiteral("%s-被占用"), {name}));
            break;
        case TSerialBackend::PortState::Absent:
            break;
        }
    }
}

TSerialDevice* OpenComPort(const TCommParams& params, TCommThread*& thread, TCommDataEvent onData,
                           TCommLostEvent onLost) {
    thread = nullptr;
    int errorCode = 0;
    QString errorText;
    std::unique_ptr<TSerialDevice> device = serialBackend().open(params.PortName, errorCode, errorText);
    if (!device) {
        AppLog().ErrorFmt(QStringLiteral("打开串口[%s]失败：[%d]%s"), params.PortName, errorCode, errorText);
        return nullptr;
    }
    // A setting the device refuses leaves it at 9600 8N1; the scale then simply sends nothing readable.
    device->setLine(params);
    device->purgeInput();

    thread = new TCommThread(device.get());
    thread->PortName = params.PortName;
    thread->OnLineLost = std::move(onLost);
    device->moveToThread(thread);
    thread->start();
    thread->OnData = std::move(onData);
    AppLog().InfoFmt(QStringLiteral("打开串口[%s]成功"), params.PortName);
    return device.release();
}

void CloseComPort(TSerialDevice*& portHandle, TCommThread*& thread) {
    if (thread) {
        thread->Terminate();
        thread->join();
        delete thread;
        thread = nullptr;
    }
    if (portHandle) {
        portHandle->close();
        delete portHandle;
        portHandle = nullptr;
        AppLog().Info(QStringLiteral("串口已关闭"));
    }
}
