/*
 * Checks the decoding of six-byte scale frames, the receive buffer that collects them from a
 * communication thread, and the simulator's encoder, against bytes written out by hand. The
 * decoder is a free function that takes one frame per call and leaves the undecoded rest in place,
 * so the tests look at what remains as well as at the reading. The buffer tests then cover the
 * same decoding through parseNext, including what gives way when new bytes no longer fit. The last
 * group feeds encoded simulator frames back into the decoder, so that both sides agree on the
 * format.
 */
#include "devices/comm_utils.h"
#include "devices/scale_frame.h"
#include "devices/tools/scale_sim_script.h"

#include <QtTest>

#include <limits>
#include <stdexcept>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Decodes at most one frame and leaves in bytes what the decoder has not consumed. The length goes
// in as the number of bytes available and comes back as the number left; since the result is
// work.left(length), the decoder has to move that rest to the start of the buffer. Calling this
// again with the same array therefore continues with the next frame.
TScaleReading parse(QByteArray& bytes) {
    int length = int(bytes.size());
    QByteArray work = bytes;
    const TScaleReading reading = parseScaleFrame(reinterpret_cast<uint8_t*>(work.data()), length);
    bytes = work.left(length);
    return reading;
}

QByteArray held(const TScaleRecvBuf& buf) {
    return QByteArray(reinterpret_cast<const char*>(buf.RecvBuf), buf.RecvLen);
}

} // namespace

class TestScaleFrame : public QObject {
    Q_OBJECT

private slots:
    void parseOneFrame_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<double>("weight");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("left");

        // A frame is FF, a flag byte, three BCD bytes with the lowest digits first, and a unit
        // byte. The low flag bits place the decimal point: the digits are multiplied by 10^(d-3).
        // Here 34 12 00 reads as 1234, and d=0 gives 1234 / 1000 = 1.234, while d=2 gives 123.4.
        QTest::newRow("d=0 three decimals") << hex("FF4034120000") << 1.234 << 0 << QByteArray();
        QTest::newRow("d=2 one decimal") << hex("FF4234120000") << 123.4 << 0 << QByteArray();
        QTest::newRow("d=1 two decimals") << hex("FF4134120000") << 12.34 << 0 << QByteArray();
        QTest::newRow("d=3 whole units") << hex("FF4334120000") << 1234.0 << 0 << QByteArray();
        QTest::newRow("sign bit") << hex("FF6234120000") << -123.4 << 0 << QByteArray();
        QTest::newRow("all three BCD bytes") << hex("FF4256341200") << 12345.6 << 0 << QByteArray();
        QTest::newRow("zero is not scaled and has no sign")
            << hex("FF6200000000") << 0.0 << 0 << QByteArray();
        // Bit 2 counts twice: it puts the reading into status 3 and it still takes part in the
        // scaling. With d=4 the factor is 10, so 1234 becomes 12340.0.
        QTest::newRow("flags 0x44: decimal bit 2 is a mode bit")
            << hex("FF4434120000") << 12340.0 << 3 << QByteArray();
        QTest::newRow("bit 4: not weighing mode") << hex("FF5234120000") << 123.4 << 3 << QByteArray();
        // This row and those below fix the order of the checks when several conditions hold: mode
        // (3), then range (2), then stability (4), then unit (5). 0x92 has bits 7 and 4 set and
        // bit 6, the stable bit, clear, yet only the mode is reported.
        QTest::newRow("mode wins over the range") << hex("FF9234120000") << 123.4 << 3 << QByteArray();
        QTest::newRow("over the range") << hex("FFC299990900") << 9999.9 << 2 << QByteArray();
        QTest::newRow("over the range even unstable") << hex("FF8234120000") << 123.4 << 2 << QByteArray();
        QTest::newRow("not stable") << hex("FF0213120000") << 121.3 << 4 << QByteArray();
        QTest::newRow("unstable wins over the unit") << hex("FF0213120001") << 121.3 << 4 << QByteArray();
        QTest::newRow("unit not grams") << hex("FF4250000001") << 5.0 << 5 << QByteArray();
        QTest::newRow("leading noise dropped") << hex("0102FF4234120000") << 123.4 << 0 << QByteArray();
        // Status 1 means that no whole frame is there yet. The bytes from FF onwards must stay for
        // the next call, while bytes before an FF can never become part of a frame and are
        // dropped.
        QTest::newRow("three bytes wait") << hex("FF4034") << 0.0 << 1 << hex("FF4034");
        QTest::newRow("noise before a short frame") << hex("0102FF4034") << 0.0 << 1 << hex("FF4034");
        QTest::newRow("noise alone is dropped") << hex("010203") << 0.0 << 1 << QByteArray();
        QTest::newRow("empty") << QByteArray() << 0.0 << 1 << QByteArray();
        QTest::newRow("two frames: one at a time")
            << hex("FF4200120000FF4213120000") << 120.0 << 0 << hex("FF4213120000");
        QTest::newRow("rest of a frame stays") << hex("FF4200120000FF42") << 120.0 << 0 << hex("FF42");
    }
    void parseOneFrame() {
        QFETCH(QByteArray, input);
        QFETCH(double, weight);
        QFETCH(int, status);
        QFETCH(QByteArray, left);
        QByteArray bytes = input;
        const TScaleReading reading = parse(bytes);
        QCOMPARE(reading.Status, status);
        QCOMPARE(reading.Weight, weight);
        QCOMPARE(bytes.toHex(), left.toHex());
    }

    void twoFramesParseOneAtATime() {
        QByteArray bytes = hex("FF4200120000FF0213120000");
        TScaleReading first = parse(bytes);
        QCOMPARE(first.Status, int(ScaleStable));
        QCOMPARE(first.Weight, 120.0);
        TScaleReading second = parse(bytes);
        QCOMPARE(second.Status, int(ScaleUnstable));
        QCOMPARE(second.Weight, 121.3);
        // Both frames are used up by now, so this call sees an empty array and must report an
        // incomplete frame rather than repeat the last reading.
        QCOMPARE(parse(bytes).Status, int(ScaleIncomplete));
    }

    void bcdDigits() {
        QCOMPARE(bcdValue(0x00), 0);
        QCOMPARE(bcdValue(0x09), 9);
        QCOMPARE(bcdValue(0x10), 10);
        QCOMPARE(bcdValue(0x99), 99);
    }

    // --- receive buffer ----------------------------------------------------------------------------

    void recvBufTakesWhatTheThreadHolds() {
        TCommThread thread(nullptr);
        const QByteArray frame = hex("FF4200120000");
        // The thread is not started; its ring buffer is filled by hand. takeFrom empties that ring
        // buffer, which is why the second call returns 0 and adds nothing to the bytes already
        // held.
        thread.RingBuf.Write(reinterpret_cast<const uint8_t*>(frame.constData()), 6);
        TScaleRecvBuf buf;
        QCOMPARE(buf.takeFrom(&thread), 6);
        QCOMPARE(buf.takeFrom(&thread), 0);
        QCOMPARE(held(buf), frame);
        const TScaleReading r = buf.parseNext();
        QCOMPARE(r.Status, int(ScaleStable));
        QCOMPARE(buf.RecvLen, 0);
    }

    // A full buffer must not stop the readings: the backlog gives way to the newest frames.
    void fullBufferFollowsTheNewestFrames() {
        TScaleRecvBuf buf;
        QByteArray stale;
        // Fills the buffer with whole frames until another would not fit, then adds two bytes of a
        // further one. The 16 fresh bytes cannot fit on top of that, so append has to discard
        // something. The two bytes FF42 must survive, because the first four fresh bytes complete
        // them to FF4210000000, which is 1.0 g.
        while (stale.size() + 6 <= TScaleRecvBuf::Capacity)
            stale += hex("FF4210000000"); // 1.0 g, never parsed
        stale += hex("FF42");             // and the start of one more
        buf.append(reinterpret_cast<const uint8_t*>(stale.constData()), int(stale.size()));
        QCOMPARE(buf.RecvLen, int(stale.size()));

        const QByteArray fresh = hex("10000000FF4200120000FF4201120000"); // rest of that frame, 120.0, 120.1
        buf.append(reinterpret_cast<const uint8_t*>(fresh.constData()), int(fresh.size()));
        // Kept: the newest frame start of the backlog and what came after it.
        QCOMPARE(held(buf), hex("FF42") + fresh);
        TScaleReading r = buf.parseNext();
        QCOMPARE(r.Status, int(ScaleStable));
        QCOMPARE(r.Weight, 1.0);
        r = buf.parseNext();
        QCOMPARE(r.Status, int(ScaleStable));
        QCOMPARE(r.Weight, 120.0);
        r = buf.parseNext();
        QCOMPARE(r.Weight, 120.1);
    }

    void fullBufferOfNoiseIsEmptied() {
        TScaleRecvBuf buf;
        // Without an FF in the backlog there is no frame start worth keeping, so all of it goes
        // and only the new frame is held.
        const QByteArray noise(TScaleRecvBuf::Capacity, '\x01');
        buf.append(reinterpret_cast<const uint8_t*>(noise.constData()), int(noise.size()));
        QCOMPARE(buf.RecvLen, TScaleRecvBuf::Capacity);
        const QByteArray frame = hex("FF4200120000");
        buf.append(reinterpret_cast<const uint8_t*>(frame.constData()), 6);
        QCOMPARE(held(buf), frame);
    }

    void bytesThatFitAreSimplyAppended() {
        TScaleRecvBuf buf;
        // Six bytes are left free, so the frame fills the buffer exactly. That is not an overflow:
        // the noise stays, and parseNext skips it to find the frame.
        const QByteArray part(TScaleRecvBuf::Capacity - 6, '\x01');
        buf.append(reinterpret_cast<const uint8_t*>(part.constData()), int(part.size()));
        const QByteArray frame = hex("FF4200120000");
        buf.append(reinterpret_cast<const uint8_t*>(frame.constData()), 6);
        QCOMPARE(buf.RecvLen, TScaleRecvBuf::Capacity);
        QCOMPARE(buf.parseNext().Weight, 120.0);
    }

    void appendingNothingChangesNothing_data() {
        QTest::addColumn<bool>("nullData");
        QTest::addColumn<int>("length");
        QTest::newRow("no bytes") << false << 0;
        QTest::newRow("null pointer, no bytes") << true << 0;
        QTest::newRow("negative count") << false << -1;
        // The extreme value catches code that negates the count or converts it to an unsigned
        // size.
        QTest::newRow("most negative count") << false << std::numeric_limits<int>::min();
    }

    void appendingNothingChangesNothing() {
        QFETCH(bool, nullData);
        QFETCH(int, length);
        TScaleRecvBuf buf;
        const QByteArray frame = hex("FF4200120000");
        buf.append(reinterpret_cast<const uint8_t*>(frame.constData()), 6);
        buf.append(nullData ? nullptr : reinterpret_cast<const uint8_t*>(frame.constData()), length);
        QCOMPARE(held(buf), frame);
        QCOMPARE(buf.parseNext().Weight, 120.0);
    }

    // --- the simulator's frames ---------------------------------------------------------------------

    void simulatorFramesParseBack_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("grams");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("weight");
        using K = ScaleSim::FrameKind;
        QTest::newRow("stable") << int(K::Stable) << 122.0 << 1 << 0 << 122.0;
        QTest::newRow("unstable") << int(K::Unstable) << 121.3 << 1 << 4 << 121.3;
        QTest::newRow("wrong unit") << int(K::NotGrams) << 7.5 << 1 << 5 << 7.5;
        QTest::newRow("over range") << int(K::OverRange) << 999.9 << 1 << 2 << 999.9;
        QTest::newRow("not weighing mode") << int(K::NotWeighingMode) << 0.0 << 1 << 3 << 0.0;
        QTest::newRow("negative") << int(K::Stable) << -2.5 << 1 << 0 << -2.5;
        QTest::newRow("two decimals") << int(K::Stable) << 12.34 << 2 << 0 << 12.34;
        QTest::newRow("whole grams") << int(K::Stable) << 1234.0 << 0 << 0 << 1234.0;
    }
    void simulatorFramesParseBack() {
        QFETCH(int, kind);
        QFETCH(double, grams);
        QFETCH(int, decimals);
        QFETCH(int, status);
        QFETCH(double, weight);
        // The decimals also select the flag bits, so 12.34 with two decimals must come back as
        // 12.34 and not as a value rounded to tenths.
        QByteArray frame = ScaleSim::encodeFrame(ScaleSim::FrameKind(kind), grams, decimals);
        QCOMPARE(frame.size(), 6);
        const TScaleReading r = parse(frame);
        QCOMPARE(r.Status, status);
        QCOMPARE(r.Weight, weight);
    }

    void simulatorScript() {
        // Five steps give four writes. "*2" makes two writes, noise is joined to the front of the
        // next frame, and "split:3" cuts the joined bytes 0102ff0210000000 after the third, so FF
        // ends up in the first part. Each part of a split waits half the interval of 100 ms, and
        // "pause:40" adds to the wait of the write before it.
        const QList<ScaleSim::Write> writes = ScaleSim::buildWrites(
            {"stable:5.1*2", "noise:0102", "split:3", "unstable:1.0", "pause:40"}, 100, 1);
        QCOMPARE(writes.size(), 4);
        QCOMPARE(writes[0].bytes.toHex(), QByteArray("ff4251000000"));
        QVERIFY(writes[0].frame);
        QCOMPARE(writes[2].bytes.toHex(), QByteArray("0102ff"));
        QVERIFY(!writes[2].frame);
        QCOMPARE(writes[2].waitAfterMs, 50);
        QCOMPARE(writes[3].bytes.toHex(), QByteArray("0210000000"));
        QCOMPARE(writes[3].waitAfterMs, 50 + 40);
        // Bad scripts are refused by an exception: an unknown step, a weight that is not a number,
        // and noise that is not hexadecimal.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ScaleSim::buildWrites({"heavy:3"}, 100, 1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ScaleSim::buildWrites({"stable:abc"}, 100, 1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ScaleSim::buildWrites({"noise:0G"}, 100, 1));
    }
};

// The test class is declared in a source file, so its generated moc code has to be included here,
// after the class.
QTEST_MAIN(TestScaleFrame)
#include "test_scale_frame.moc"
