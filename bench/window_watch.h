#pragma once

// What the benchmarks of a silent server or service use to watch the operator's window.

#include "app/prompter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace BenchWindow {

// Every box is recorded and answered with Cancel.
class RecordingPrompter : public Prompter {
public:
    QStringList shown;
    void showMessage(const QString& text, Kind) override { shown.append(text); }
    bool confirm(const QString& text) override { return record(text); }
    bool confirmWarning(const QString&, const QString& text) override { return record(text); }
    Answer askYesNoCancel(const QString& text) override {
        record(text);
        return Answer::Cancel;
    }
    bool inputQuery(const QString&, const QString& prompt, QString&, int) override { return record(prompt); }

private:
    bool record(const QString& text) {
        shown.append(text);
        return false;
    }
};

// The longest gap between two ticks of a 2 ms timer on the window's thread.
class GapMeter : public QObject {
public:
    GapMeter() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last)
                longestNs = std::max(longestNs, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 longestNs = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

} // namespace BenchWindow
