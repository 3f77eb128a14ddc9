#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class TSQLConnection;

// The ERP server's clock as this workstation knows it. Print records are dated on the server's clock
// (the statistics' production day and the supersede rule compare the rows of every station); a
// record written late must carry the time of its print on that clock, whatever this workstation's
// clock said.
//
// Each measurement reads the server's time (to the millisecond) and takes the midpoint of the round
// trip; between measurements the server's time is carried on by the monotonic clock, so a workstation
// clock that is put back or forward does not move it. The offset from the workstation's wall clock is
// what a print time taken from the wall clock needs to be moved by. Any thread.
class TServerClock {
public:
    // Milliseconds of a clock: the wall clock (since the epoch) and one that never goes back.
    using Clock = std::function<qint64()>;
    // A clock that moves by more than this between two looks, measured against the monotonic clock,
    // has been set (by hand, or by a time service after a long drift) and is logged.
    static constexpr qint64 JumpMs = 5000;

    TServerClock();

    // Tests skew the workstation's wall clock (or move the monotonic one) here.
    void setClocks(Clock wall, Clock monotonic);
    qint64 wallNowMs() const;
    qint64 monotonicNowMs() const;

    // Reads the server's time on the connection (on its own thread); the session's id is kept with
    // it. Raises EDatabaseError.
    void measure(TSQLConnection& connection);
    // Takes a measurement made elsewhere: the server's time read between two monotonic instants.
    void measured(qint64 serverMs, qint64 monotonicBefore, qint64 monotonicAfter, unsigned long session = 0);
    bool known() const;
    // The server's time now (milliseconds since the epoch, as UNIX_TIMESTAMP gives it); none before
    // the first measurement.
    std::optional<qint64> serverNowMs() const;
    // Server time less the workstation's wall clock, now; none before the first measurement.
    std::optional<qint64> offsetMs() const;
    // The session the last measurement ran on (0: none or unknown).
    unsigned long session() const;

    // Compares the wall clock with the monotonic clock since the last look (the keep-alive calls it
    // on every tick, every measurement too) and logs a jump of more than JumpMs. Returns the jump in
    // milliseconds (0 when none).
    qint64 checkJump();

private:
    qint64 checkJumpLocked();

    mutable QMutex m_lock;
    Clock m_wall;
    Clock m_monotonic;
    bool m_known = false;
    qint64 m_serverMs = 0;    // the server's time at m_monotonicMs
    qint64 m_monotonicMs = 0; // when it was read (midpoint of the round trip)
    unsigned long m_session = 0;
    // Wall less monotonic at the last look, for the jumps.
    bool m_looked = false;
    qint64 m_wallLessMonotonic = 0;
};
