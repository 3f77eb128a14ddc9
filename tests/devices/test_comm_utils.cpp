#include "app/app_logger.h"
#include "devices/comm_utils.h"
#include "devices/scale_serial_port.h"
#include "devices/tools/scale_sim_script.h"
#include "tests/devices/scale_pty.h"
#include "tests/support/log_mark.h"

#include <QtTest>

#include <deque>
#include <map>

namespace {

// Byte i holds (from + i) % 256, so a run can be named by its place in the whole stream:
// sequence(256, 44) is the bytes 0 to 43.
QByteArray sequence(int from, int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char((from + i) % 256));
    return bytes;
}

void write(TCircleBuf& buf, const QByteArray& bytes) {
    buf.Write(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
}

// Asks for up to `maximum` bytes and cuts the result to the count Read() returned, so a short read
// compares by its length as well.
QByteArray read(TCircleBuf& buf, int maximum) {
    QByteArray bytes(maximum, '\0');
    const uint32_t n = buf.Read(reinterpret_cast<uint8_t*>(bytes.data()), uint32_t(maximum));
    bytes.truncate(int(n));
    return bytes;
}

// Names and states come from the test, and open() fails for whatever name it gets. A listed name
// needs an entry in `states`, since at() throws for a missing one.
class FakeBackend : public TSerialBackend {
public:
    QStringList names;
    std::map<QString, PortState> states;
    QStringList portNames() const override { return names; }
    PortState probe(const QString& name) const override { return states.at(name); }
    std::unique_ptr<TSerialDevice> open(const QString&, int& code, QString& text) override {
        code = 2;
        text = QStringLiteral("no such device");
        return nullptr;
    }
};

// Swaps the backend in for the length of a scope and puts the previous one back even when a failed
// check returns early from the test.
class BackendScope {
public:
    explicit BackendScope(TSerialBackend* backend) : m_previous(setSerialBackend(backend)) {}
    ~BackendScope() { setSerialBackend(m_previous); }

private:
    TSerialBackend* m_previous;
};

// The usual 9600 baud, 8 data bits and 1 stop bit; just the port name differs between the tests.
TCommParams paramsFor(const QString& port) {
    TCommParams p;
    p.PortName = port;
    p.BaudRate = 9600;
    p.DataBits = 8;
    p.Parity = 0;
    p.StopBits = 1;
    return p;
}

} // namespace

class TestCommUtils : public QObject {
    Q_OBJECT

private slots:
    // --- ring buffer -------------------------------------------------------------------------

    void ringBufferHas255Bytes() {
        TCircleBuf buf(255);
        QCOMPARE(buf.Capacity(), 255u);
        QVERIFY(buf.IsEmpty());
        write(buf, sequence(0, 255));
        QCOMPARE(buf.Count(), 255u);
        QCOMPARE(read(buf, 300), sequence(0, 255));
        QVERIFY(buf.IsEmpty());
    }

    void writeLargerThanCapacityKeepsItsLastBytes() {
        TCircleBuf buf(255);
        // One write of 300 bytes into 255 places: the first 45 are dropped, so the content starts
        // at byte 45.
        write(buf, sequence(0, 300));
        QCOMPARE(buf.Count(), 255u);
        QCOMPARE(read(buf, 255), sequence(45, 255));
    }

    void overflowKeepsNewestInOrder() {
        TCircleBuf buf(255);
        write(buf, sequence(0, 100));
        write(buf, sequence(100, 200));
        QCOMPARE(buf.Count(), 255u);
        // The newest 255 of the 300 bytes: 45 to 299.
        QCOMPARE(read(buf, 255), sequence(45, 255));
    }

    void shortReadAcrossTheWrap() {
        TCircleBuf buf(255);
        write(buf, sequence(0, 200));
        QCOMPARE(read(buf, 200), sequence(0, 200));
        // 56 bytes fit before the end of the storage, 44 wrap to its start.
        write(buf, sequence(200, 100));
        QCOMPARE(buf.Count(), 100u);
        // Takes positions 200 to 229 and leaves 26 bytes before the end of the storage, so the
        // next read stops exactly at the boundary.
        QCOMPARE(read(buf, 30), sequence(200, 30));
        QCOMPARE(buf.Count(), 70u);
        QCOMPARE(read(buf, 26), sequence(230, 26)); // up to the end of the storage
        // More is asked for than is left: the 44 wrapped bytes come back, not 100.
        QCOMPARE(read(buf, 100), sequence(256, 44));
        QVERIFY(buf.IsEmpty());
    }

    void writeEndingExactlyAtStorageEnd() {
        TCircleBuf buf(255);
        write(buf, sequence(0, 100));
        QCOMPARE(read(buf, 100), sequence(0, 100));
        write(buf, sequence(100, 156)); // fills positions 100 to 255, Head wraps to 0
        write(buf, sequence(256, 10));
        // 156 bytes up to the storage end and 10 from its start make 166. A buffer that took the
        // wrapped Head for an empty state would lose the first part.
        QCOMPARE(read(buf, 500), sequence(100, 166));
    }

    // Any mix of writes (positive sizes) and reads (negative) behaves like a queue that keeps
    // its newest 255 bytes.
    void operationsMatchAQueue_data() {
        QTest::addColumn<QList<int>>("operations");
        QTest::newRow("small writes and reads") << QList<int>{10, -3, 20, -27, 5, -10};
        // The fill goes 200, 50, 250, 50, then 300 cut to 255, then 155, 255 and 0, so it both
        // wraps and overflows.
        QTest::newRow("wrap several times") << QList<int>{200, -150, 200, -200, 250, -100, 100, -255};
        // 50 bytes are left after the read; 100 and 180 more make 330, so the oldest 75 go while
        // the content lies across the storage end.
        QTest::newRow("overflow while wrapped") << QList<int>{250, -200, 100, 180, -255};
        QTest::newRow("overflow by one") << QList<int>{255, 1, -255};
        // 12 bytes are waiting when 256 arrive. The 12 and the first new byte are dropped, and the
        // read of 300 gets 255.
        QTest::newRow("write of 256 into partly full") << QList<int>{17, -5, 256, -300};
        // The third write reaches 300 and drops 45; the three small ones then push out 6 bytes
        // apiece from a full buffer. Reading 1 and then 254 empties it.
        QTest::newRow("many tiny writes overflow") << QList<int>{100, 100, 100, 6, 6, 6, -1, -254};
        QTest::newRow("read from empty") << QList<int>{-10, 3, -10};
    }
    void operationsMatchAQueue() {
        QFETCH(QList<int>, operations);
        TCircleBuf buf(255);
        // The reference: it appends every byte and then pops from the front down to 255, which is
        // the rule the ring buffer has to match.
        std::deque<char> model;
        // Runs on across the writes, so neighbouring writes carry different bytes and a mix-up
        // between them is seen.
        int next = 0;
        for (int op : operations) {
            if (op > 0) {
                const QByteArray bytes = sequence(next, op);
                next += op;
                write(buf, bytes);
                for (char c : bytes)
                    model.push_back(c);
                while (model.size() > 255)
                    model.pop_front();
            } else {
                QByteArray expected;
                // Stops early when the model runs empty, so a read of more than is stored expects
                // the shorter result.
                for (int i = 0; i < -op && !model.empty(); ++i) {
                    expected.append(model.front());
                    model.pop_front();
                }
                QCOMPARE(read(buf, -op), expected);
            }
            QCOMPARE(buf.Count(), uint32_t(model.size()));
        }
    }

    // --- port list -----------------------------------------------------------------------------

    void enumComPorts_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("states"); // F free, B busy, A absent
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no ports") << QStringList() << QStringList() << QStringList();
        QTest::newRow("free ports in the system's order")
            << QStringList{"COM1", "COM3", "COM10"} << QStringList{"F", "F", "F"}
            << QStringList{"COM1", "COM3", "COM10"};
        QTest::newRow("held by another program")
            << QStringList{"COM3", "COM4", "COM5"} << QStringList{"F", "B", "A"}
            << QStringList{"COM3", "COM4-被占用"};
        QTest::newRow("only absent") << QStringList{"ttyS0"} << QStringList{"A"} << QStringList();
    }
    void enumComPorts() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, states);
        QFETCH(QStringList, expected);
        FakeBackend backend;
        backend.names = names;
        for (int i = 0; i < names.size(); ++i)
            backend.states[names[i]] = states[i] == "F"   ? TSerialBackend::PortState::Free
                                       : states[i] == "B" ? TSerialBackend::PortState::Busy
                                                          : TSerialBackend::PortState::Absent;
        // Declared after `backend` and so destroyed before it: the previous backend is back in
        // place before this one goes.
        BackendScope scope(&backend);
        // The list starts filled, so the comparison also proves that old entries are replaced and
        // not appended to.
        QStringList list{QStringLiteral("old entry")};
        EnumComPorts(list);
        QCOMPARE(list, expected);
    }

    // The scan in the background names the ports as the list does.
    void portScan_data() { enumComPorts_data(); }
    void portScan() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, states);
        QFETCH(QStringList, expected);
        FakeBackend backend;
        backend.names = names;
        for (int i = 0; i < names.size(); ++i)
            backend.states[names[i]] = states[i] == "F"   ? TSerialBackend::PortState::Free
                                       : states[i] == "B" ? TSerialBackend::PortState::Busy
                                                          : TSerialBackend::PortState::Absent;
        BackendScope scope(&backend);
        TComPortScan scan;
        QSignalSpy finished(&scan, &TComPortScan::finished);
        scan.start();
        QVERIFY(scan.running());
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!scan.running());
        QVERIFY(!scan.listFailed());
        QCOMPARE(scan.entries(), expected);
    }

    void enumComPortsListsAPtyAndMarksItHeld() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        // The variable adds ports to the system's own, joined by the platform's list separator.
        // The second path does not exist and has to be left out of the list.
        qputenv(TQtSerialBackend::ExtraPortsVariable,
                (pty.port() + QDir::listSeparator() + QStringLiteral("/nonexistent/ttyNone")).toLocal8Bit());
        QStringList list;
        EnumComPorts(list);
        QVERIFY2(list.contains(pty.port()), qPrintable(list.join(',')));
        QVERIFY(!list.join(',').contains(QStringLiteral("ttyNone")));

        TCommThread* thread = nullptr;
        // Held by this very process, the port must still be listed as taken, and lose the suffix
        // again after the close.
        TSerialDevice* port = OpenComPort(paramsFor(pty.port()), thread, nullptr);
        QVERIFY(port);
        EnumComPorts(list);
        QVERIFY2(list.contains(pty.port() + QStringLiteral("-被占用")), qPrintable(list.join(',')));
        CloseComPort(port, thread);
        EnumComPorts(list);
        QVERIFY(list.contains(pty.port()));
        qunsetenv(TQtSerialBackend::ExtraPortsVariable);
    }

    // --- opening, reading, closing ---------------------------------------------------------------

    void failedOpenLogsAndCloseLogsNothing() {
        const LogMark mark;
        TCommThread* thread = reinterpret_cast<TCommThread*>(this); // must be cleared
        TSerialDevice* port =
            OpenComPort(paramsFor(QStringLiteral("/nonexistent/ttyScale")), thread, nullptr);
        QVERIFY(!port);
        QVERIFY(!thread);
        const QString log = mark.text();
        QVERIFY2(log.contains(QStringLiteral(" [ERROR] 打开串口[/nonexistent/ttyScale]失败：[")),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("成功")));

        const LogMark afterOpen;
        CloseComPort(port, thread);
        QCOMPARE(afterOpen.text(), QString());
    }

    void bytesReachTheHandlerOnTheGuiThread() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        const LogMark mark;

        QByteArray received;
        bool offThread = false;
        TCommThread* thread = nullptr;
        TSerialDevice* port = OpenComPort(paramsFor(pty.port()), thread, [&](TCommThread* sender) {
            offThread = offThread || QThread::currentThread() != qApp->thread();
            uint8_t block[16]; // smaller than what may wait: the rest comes with the next event
            const uint32_t n = sender->Read(block, sizeof block);
            received.append(reinterpret_cast<const char*>(block), int(n));
        });
        QVERIFY(port);
        QVERIFY(thread);
        QVERIFY(mark.text().contains(QStringLiteral(" [INFO] 打开串口[%1]成功").arg(pty.port())));

        pty.simulate({"stable:120.0*3", "noise:0102", "split:2", "lb:7.5"}, 50, 0);
        QVERIFY(pty.waitForSimulator());
        QByteArray expected;
        for (int i = 0; i < 3; ++i)
            expected += ScaleSim::encodeFrame(ScaleSim::FrameKind::Stable, 120.0);
        expected += QByteArray("\x01\x02", 2) + ScaleSim::encodeFrame(ScaleSim::FrameKind::NotGrams, 7.5);
        QTRY_COMPARE_WITH_TIMEOUT(received, expected, 5000);
        QVERIFY(!offThread);

        const LogMark beforeClose;
        CloseComPort(port, thread);
        QVERIFY(!port);
        QVERIFY(!thread);
        QVERIFY(beforeClose.text().contains(QStringLiteral(" [INFO] 串口已关闭")));
    }

    void bytesReceivedBeforeOpeningAreDropped() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        // Something the scale sent while nobody listened.
        {
            // Opens and closes the port before the frames are sent, so they arrive with no reader
            // on the line.
            TCommThread* thread = nullptr;
            TSerialDevice* early = OpenComPort(paramsFor(pty.port()), thread, nullptr);
            QVERIFY(early);
            CloseComPort(early, thread);
        }
        pty.simulate({"stable:9.9*3"}, 20, 0);
        QVERIFY(pty.waitForSimulator());
        QTest::qWait(500); // through socat into the unread port

        QByteArray received;
        TCommThread* thread = nullptr;
        TSerialDevice* port = OpenComPort(paramsFor(pty.port()), thread, [&](TCommThread* sender) {
            uint8_t block[255];
            received.append(reinterpret_cast<const char*>(block), int(sender->Read(block, sizeof block)));
        });
        QVERIFY(port);
        pty.simulate({"stable:1.5"}, 20, 0);
        QVERIFY(pty.waitForSimulator());
        // If the 9.9 frames had survived, they would stand first and `received` could not become
        // this single frame.
        QTRY_COMPARE_WITH_TIMEOUT(received, ScaleSim::encodeFrame(ScaleSim::FrameKind::Stable, 1.5), 5000);
        // The match above may be momentary, so wait a little longer and check that nothing else
        // follows.
        QTest::qWait(250);
        QCOMPARE(received, ScaleSim::encodeFrame(ScaleSim::FrameKind::Stable, 1.5));
        CloseComPort(port, thread);
    }

    // Bytes the handler leaves in the buffer raise the event again with the next pass.
    void dataLeftInTheBufferRaisesTheEventAgain() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        int calls = 0;
        TCommThread* thread = nullptr;
        TSerialDevice* port = OpenComPort(paramsFor(pty.port()), thread, [&](TCommThread*) { ++calls; });
        QVERIFY(port);
        pty.simulate({"stable:3.3"}, 20, 0);
        QVERIFY(pty.waitForSimulator());
        // One frame was sent and the handler reads nothing, so the repeated calls come from the
        // same bytes still waiting.
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 5000);
        // Exactly one frame is left: raising the event again neither takes bytes out nor stores
        // them twice.
        QCOMPARE(thread->RingBuf.Count(), 6u);
        CloseComPort(port, thread);
        const int afterClose = calls;
        // Events are served here, so a hand-over left behind by the reader would raise the count.
        QTest::qWait(250);
        QCOMPARE(calls, afterClose);
    }

    // The GUI thread is busy while the reader waits for it, then closes the port without serving
    // the hand-over: the close must still end, and the abandoned hand-over never runs.
    void closeWhileTheReaderWaitsForTheGuiThread() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        int calls = 0;
        TCommThread* thread = nullptr;
        TSerialDevice* port = OpenComPort(paramsFor(pty.port()), thread, [&](TCommThread*) { ++calls; });
        QVERIFY(port);
        pty.simulate({"stable:3.3*3"}, 20, 0);
        QVERIFY(pty.waitForSimulator());
        // A plain sleep, because QTest::qWait() would run the event loop and let the hand-over
        // through. Nothing between the open and the close may serve events, or `calls` would no
        // longer be 0.
        QThread::msleep(400); // no events served: the reader is blocked in its hand-over
        QVERIFY(thread->isRunning());
        CloseComPort(port, thread);
        QVERIFY(!thread);
        // Gives a hand-over still queued for the GUI thread its chance to run, which must not
        // happen after the close.
        QCoreApplication::processEvents();
        QTest::qWait(100);
        QCOMPARE(calls, 0);
    }

    // The handler itself closes the port (as a dialog closing on a stable reading does).
    void handlerClosesThePort() {
        ScalePty pty;
        QVERIFY2(pty.isUp(), qPrintable(pty.error()));
        TCommThread* thread = nullptr;
        TSerialDevice* port = nullptr;
        int calls = 0;
        // `port` and `thread` are captured by reference: the handler sees the values set by the
        // open, and its CloseComPort() clears the very variables the wait below looks at.
        port = OpenComPort(paramsFor(pty.port()), thread, [&](TCommThread* sender) {
            ++calls;
            QCOMPARE(sender, thread);
            CloseComPort(port, thread);
        });
        QVERIFY(port);
        pty.simulate({"stable:3.3*5"}, 30, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!port && !thread, 5000);
        // The simulator goes on writing to a port nobody reads any more and must still end
        // normally.
        QVERIFY(pty.waitForSimulator());
        QTest::qWait(250);
        // Five frames are sent but the first call closes the port, so no second one may follow.
        QCOMPARE(calls, 1);
    }

    void threadWithoutPortKeepsItsBuffer() {
        // The thread is not started; its buffer is filled and read directly, without a port or a
        // handler.
        TCommThread thread(nullptr);
        const uint8_t bytes[] = {0xFF, 0x40, 0x34, 0x12, 0x00, 0x00};
        thread.RingBuf.Write(bytes, sizeof bytes);
        uint8_t out[10];
        QCOMPARE(thread.Read(out, 4), 4u);
        QCOMPARE(out[0], uint8_t(0xFF));
        // Six bytes went in and four came out, so asking for ten returns the remaining two.
        QCOMPARE(thread.Read(out, 10), 2u);
    }
};

QTEST_MAIN(TestCommUtils)
#include "test_comm_utils.moc"
