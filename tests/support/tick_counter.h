#pragma once

#include <QObject>
#include <QTimer>

// Counts the ticks of a 20 ms timer on the thread that creates it: a window thread that stays in its
// event loop while an action waits counts on; a frozen one counts none.
class TickCounter : public QObject {
public:
    TickCounter() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { ++ticks; });
        m_timer.start();
    }
    int ticks = 0;

private:
    QTimer m_timer;
};
