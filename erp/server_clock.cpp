/*
 * Estimates the ERP server's clock from a timed query and carries it forward on the monotonic
 * clock. measure() times the query and passes the reading to measured(), which stores it as a
 * pair: a server time and the monotonic instant it belongs to. The getters add the monotonic time
 * that has passed since, so they give nothing before a first measurement. One mutex guards the
 * state and is not held while the query runs.
 */
#include "erp/server_clock.h"

#include "app/app_logger.h"
#include "erp/sql_connection.h"
#include "erp/sql_error.h"
#include "erp/sql_query.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <cmath>

namespace {

// NOW(3) keeps the milliseconds; a plain NOW() would cut the reading to whole seconds.
const QString ServerTimeSql = QStringLiteral("SELECT UNIX_TIMESTAMP(NOW(3)) AS server_now");

qint64 monotonicMs() {
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

} // namespace

TServerClock::TServerClock()
    : m_wall([] { return QDateTime::currentMSecsSinceEpoch(); }), m_monotonic(monotonicMs) {}

// Forgets the last look, so that the difference between the old clocks and the new ones is not
// reported as a jump.
void TServerClock::setClocks(Clock wall, Clock monotonic) {
    QMutexLocker lock(&m_lock);
    m_wall = std::move(wall);
    m_monotonic = std::move(monotonic);
    m_looked = false;
}

qint64 TServerClock::wallNowMs() const {
    QMutexLocker lock(&m_lock);
    return m_wall();
}

qint64 TServerClock::monotonicNowMs() const {
    QMutexLocker lock(&m_lock);
    return m_monotonic();
}

void TServerClock::measure(TSQLConnection& connection) {
    const qint64 before = monotonicNowMs();
    // No transaction: a plain statement, which neither starts nor ends the connection's one.
    TSQLQuery q(&connection);
    q.setSQL(ServerTimeSql);
    q.Open();
    const qint64 after = monotonicNowMs();
    const double seconds = q.fieldByName(QStringLiteral("server_now")).asFloat();
    if (!(seconds > 0))
        throw EDatabaseError(QStringLiteral("服务器时间无法读取"));
    measured(qint64(std::llround(seconds * 1000.0)), before, after, connection.threadId());
}

void TServerClock::measured(qint64 serverMs, qint64 monotonicBefore, qint64 monotonicAfter,
                            unsigned long session) {
    QMutexLocker lock(&m_lock);
    checkJumpLocked();
    // Sent at 1000 and answered at 1080, the reading is taken to belong to 1040, at most half a
    // round trip off.
    const qint64 midpoint = monotonicBefore + (monotonicAfter - monotonicBefore) / 2;
    const qint64 now = m_monotonic();
    const qint64 offset = serverMs + (now - midpoint) - m_wall();
    // The previous measurement carried on to the same instant. Without one it means nothing, so
    // m_known is tested first.
    const qint64 before = m_serverMs + (now - m_monotonicMs) - m_wall();
    // Logged when first known and when it moves by more than a jump's worth (a clock set by hand
    // since the last measurement, or the server's).
    if (!m_known || qAbs(offset - before) > JumpMs)
        AppLog().InfoFmt(QStringLiteral("服务器时钟比本机时钟快%s毫秒（往返%s毫秒）"),
                         QString::number(offset), QString::number(monotonicAfter - monotonicBefore));
    m_known = true;
    m_serverMs = serverMs;
    m_monotonicMs = midpoint;
    m_session = session;
}

bool TServerClock::known() const {
    QMutexLocker lock(&m_lock);
    return m_known;
}

std::optional<qint64> TServerClock::serverNowMs() const {
    QMutexLocker lock(&m_lock);
    if (!m_known)
        return std::nullopt;
    return m_serverMs + (m_monotonic() - m_monotonicMs);
}

std::optional<qint64> TServerClock::offsetMs() const {
    QMutexLocker lock(&m_lock);
    if (!m_known)
        return std::nullopt;
    return m_serverMs + (m_monotonic() - m_monotonicMs) - m_wall();
}

unsigned long TServerClock::session() const {
    QMutexLocker lock(&m_lock);
    return m_session;
}

qint64 TServerClock::checkJump() {
    QMutexLocker lock(&m_lock);
    return checkJumpLocked();
}

// Expects m_lock to be held: QMutex is not recursive here, and measured() calls this under the
// lock. If wall less monotonic goes from 100000 to 107000, the jump is 7000 and is logged.
qint64 TServerClock::checkJumpLocked() {
    const qint64 wallLessMonotonic = m_wall() - m_monotonic();
    const qint64 jump = m_looked ? wallLessMonotonic - m_wallLessMonotonic : 0;
    m_looked = true;
    // Renewed on every look, so slow drift does not add up to a jump.
    m_wallLessMonotonic = wallLessMonotonic;
    if (qAbs(jump) <= JumpMs)
        return 0;
    AppLog().ErrorFmt(
        QStringLiteral("本机时钟被%s了%s秒（现在%s）；打印记录按服务器时间记录"),
        jump > 0 ? QStringLiteral("拨快") : QStringLiteral("拨慢"),
        QString::number(qAbs(jump) / 1000.0, 'f', 1),
        QDateTime::fromMSecsSinceEpoch(m_wall()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return jump;
}
