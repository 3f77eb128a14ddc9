#include "devices/comm_utils.h"

#include "app/app_logger.h"
#include "app/window_wait.h"
#include "devices/scale_serial_port.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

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

std::mutex g_backendLock;
// Never freed: a probe left in a driver may still use the backend when the program ends.
std::shared_ptr<TSerialBackend>& installedBackend() {
    static auto* installed = new std::shared_ptr<TSerialBackend>;
    return *installed;
}
const std::shared_ptr<TSerialBackend>& defaultBackend() {
    static auto* qtBackend = new std::shared_ptr<TSerialBackend>(std::make_shared<TQtSerialBackend>());
    return *qtBackend;
}

} // namespace

std::shared_ptr<TSerialBackend> sharedSerialBackend() {
    const std::lock_guard<std::mutex> hold(g_backendLock);
    return installedBackend() ? installedBackend() : defaultBackend();
}

TSerialBackend& serialBackend() {
    return *sharedSerialBackend();
}

std::shared_ptr<TSerialBackend> installSerialBackend(std::shared_ptr<TSerialBackend> backend) {
    const std::lock_guard<std::mutex> hold(g_backendLock);
    std::shared_ptr<TSerialBackend> previous = std::move(installedBackend());
    installedBackend() = std::move(backend);
    return previous;
}

TSerialBackend* setSerialBackend(TSerialBackend* backend) {
    std::shared_ptr<TSerialBackend> borrowed;
    if (backend)
        borrowed = std::shared_ptr<TSerialBackend>(backend, [](TSerialBackend*) {});
    return installSerialBackend(std::move(borrowed)).get();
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

// ---------------------------------------------------------------------------------------------
// TComPortScan

// Where the scan's threads hand their answers over. Cleared when the scan is gone; a thread that
// answers later finds it cleared and its answer is dropped. Posting and clearing under one lock: the
// scan is never gone halfway through a post.
struct TComPortScan::Mailbox {
    std::mutex lock;
    TComPortScan* scan = nullptr; // guarded by lock

    static void post(const std::shared_ptr<Mailbox>& box, std::function<void(TComPortScan*)> call) {
        const std::lock_guard<std::mutex> hold(box->lock);
        if (!box->scan)
            return;
        // Posted under the lock that the call takes first, as TCommThread's hand-over is.
        const std::lock_guard<std::mutex> posting(queuedCallLock());
        QMetaObject::invokeMethod(
            box->scan,
            [box, call = std::move(call)] {
                { const std::lock_guard<std::mutex> posted(queuedCallLock()); }
                TComPortScan* scan;
                {
                    const std::lock_guard<std::mutex> delivered(box->lock);
                    scan = box->scan;
                }
                if (scan)
                    call(scan);
            },
            Qt::QueuedConnection);
    }
};

namespace {

// The ports whose probe has not come back, over all scans, with the scans waiting for each: a port
// is tried by one thread at a time, so a port stuck in its driver holds one thread, not one a scan.
std::mutex g_probingLock;
std::map<QString, std::vector<std::shared_ptr<TComPortScan::Mailbox>>>& probing() {
    static auto* waiting = new std::map<QString, std::vector<std::shared_ptr<TComPortScan::Mailbox>>>;
    return *waiting;
}

} // namespace

TComPortScan::TComPortScan(QObject* parent) : QObject(parent), m_mailbox(std::make_shared<Mailbox>()) {
    m_mailbox->scan = this;
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &TComPortScan::timeUp);
}

TComPortScan::~TComPortScan() {
    const std::lock_guard<std::mutex> hold(m_mailbox->lock);
    m_mailbox->scan = nullptr;
}

QString TComPortScan::portOf(const QString& entry) {
    return entry.endsWith(NoAnswerSuffix) ? entry.chopped(NoAnswerSuffix.size()) : entry;
}

void TComPortScan::start() {
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    m_bound.start(AnswerMs);
    std::thread([box = m_mailbox, backend = sharedSerialBackend()] {
        QStringList names;
        try {
            names = backend->portNames();
        } catch (...) {
            AppLog().Error(QStringLiteral("列出串口失败"));
        }
        Mailbox::post(box, [names](TComPortScan* scan) { scan->listed(names); });
    }).detach();
}

void TComPortScan::listed(const QStringList& names) {
    if (!m_running || !m_names.isEmpty())
        return;
    m_names = names;
    const std::shared_ptr<TSerialBackend> backend = sharedSerialBackend();
    for (const QString& name : names) {
        m_answers[name] = Answer::Waiting;
        {
            const std::lock_guard<std::mutex> hold(g_probingLock);
            auto [waiting, fresh] = probing().try_emplace(name);
            waiting->second.push_back(m_mailbox);
            if (!fresh)
                continue;
        }
        std::thread([backend, name] {
            TSerialBackend::PortState state = TSerialBackend::PortState::Absent;
            try {
                state = backend->probe(name);
            } catch (...) {
                AppLog().ErrorFmt(QStringLiteral("检查串口[%s]失败"), name);
            }
            std::vector<std::shared_ptr<Mailbox>> boxes;
            {
                const std::lock_guard<std::mutex> hold(g_probingLock);
                const auto waiting = probing().find(name);
                boxes = std::move(waiting->second);
                probing().erase(waiting);
            }
            for (const std::shared_ptr<Mailbox>& box : boxes)
                Mailbox::post(box, [name, state](TComPortScan* scan) { scan->answered(name, state); });
        }).detach();
    }
    m_bound.start(AnswerMs);
    emit changed();
    if (std::none_of(m_answers.begin(), m_answers.end(),
                     [](const auto& answer) { return answer.second == Answer::Waiting; }))
        finish();
}

void TComPortScan::answered(const QString& name, TSerialBackend::PortState state) {
    switch (state) {
    case TSerialBackend::PortState::Free:
        m_answers[name] = Answer::Free;
        break;
    case TSerialBackend::PortState::Busy:
        m_answers[name] = Answer::Busy;
        break;
    case TSerialBackend::PortState::Absent:
        m_answers[name] = Answer::Absent;
        break;
    }
    emit changed();
    if (m_running && std::none_of(m_answers.begin(), m_answers.end(),
                                  [](const auto& answer) { return answer.second == Answer::Waiting; }))
        finish();
}

void TComPortScan::timeUp() {
    if (!m_running)
        return;
    if (m_names.isEmpty() && m_answers.empty()) {
        m_listFailed = true;
        AppLog().ErrorFmt(QStringLiteral("列出串口失败：系统在%d毫秒内没有答复"), AnswerMs);
    }
    for (auto& [name, answer] : m_answers)
        if (answer == Answer::Waiting) {
            answer = Answer::None;
            AppLog().ErrorFmt(QStringLiteral("串口[%s]在%d毫秒内没有响应"), name, AnswerMs);
        }
    emit changed();
    finish();
}

void TComPortScan::finish() {
    m_bound.stop();
    m_running = false;
    emit finished();
}

QStringList TComPortScan::entries() const {
    QStringList list;
    for (const QString& name : m_names) {
        const auto answer = m_answers.find(name);
        switch (answer == m_answers.end() ? Answer::Waiting : answer->second) {
        case Answer::Free:
            list.append(name);
            break;
        case Answer::Busy:
            list.append(formatText(QStringLiteral("%s-被占用"), {name}));
            break;
        case Answer::None:
            list.append(name + NoAnswerSuffix);
            break;
        case Answer::Waiting:
        case Answer::Absent:
            break;
        }
    }
    return list;
}

namespace {

// One open of a port on a thread of its own, shared by that thread and the one waiting for it.
struct OpenAttempt {
    std::mutex lock;
    bool abandoned = false; // the waiter gave up; guarded by lock
    bool done = false;      // guarded by lock
    std::unique_ptr<TSerialDevice> device;
    int errorCode = 0;
    QString errorText;
    // What the driver's open threw: rethrown to the caller.
    std::exception_ptr failure;
};

} // namespace

TSerialDevice* OpenComPort(const TCommParams& params, TCommThread*& thread, TCommDataEvent onData,
                           TCommLostEvent onLost, bool* noAnswer) {
    thread = nullptr;
    if (noAnswer)
        *noAnswer = false;
    auto attempt = std::make_shared<OpenAttempt>();
    auto opened = TWaitSignal::create();
    QThread* caller = QThread::currentThread();
    std::thread([attempt, opened, caller, params, backend = sharedSerialBackend()] {
        int errorCode = 0;
        QString errorText;
        std::unique_ptr<TSerialDevice> device;
        std::exception_ptr failure;
        try {
            device = backend->open(params.PortName, errorCode, errorText);
            // A setting the device refuses leaves it at 9600 8N1; the scale then simply sends
            // nothing readable.
            if (device) {
                device->setLine(params);
                device->purgeInput();
            }
        } catch (...) {
            device.reset();
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> hold(attempt->lock);
        if (attempt->abandoned) {
            if (device) {
                device->close();
                AppLog().InfoFmt(QStringLiteral("串口[%s]打开得太晚，已关闭"), params.PortName);
            }
            return;
        }
        // The port is used and closed by the thread that asked for it.
        if (device)
            device->moveToThread(caller);
        attempt->device = std::move(device);
        attempt->errorCode = errorCode;
        attempt->errorText = errorText;
        attempt->failure = failure;
        attempt->done = true;
        opened->finish();
    }).detach();

    QElapsedTimer clock;
    clock.start();
    const auto giveUp = [&attempt] {
        const std::lock_guard<std::mutex> hold(attempt->lock);
        attempt->abandoned = !attempt->done;
        // Opened just now: it is already this thread's to close.
        if (attempt->device)
            attempt->device->close();
        attempt->device.reset();
    };
    bool answered;
    try {
        answered = opened->waitWhile(
            QStringLiteral("正在打开串口……"), [&clock] { return clock.elapsed() < OpenWaitMs; }, 100);
    } catch (...) {
        giveUp();
        throw;
    }
    std::unique_ptr<TSerialDevice> device;
    int errorCode = 0;
    QString errorText;
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> hold(attempt->lock);
        answered = attempt->done;
        if (answered) {
            device = std::move(attempt->device);
            errorCode = attempt->errorCode;
            errorText = attempt->errorText;
            failure = attempt->failure;
        } else {
            attempt->abandoned = true;
        }
    }
    if (!answered) {
        if (noAnswer)
            *noAnswer = true;
        AppLog().ErrorFmt(QStringLiteral("打开串口[%s]失败：串口在%d毫秒内没有响应"), params.PortName,
                          OpenWaitMs);
        return nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!device) {
        AppLog().ErrorFmt(QStringLiteral("打开串口[%s]失败：[%d]%s"), params.PortName, errorCode, errorText);
        return nullptr;
    }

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
