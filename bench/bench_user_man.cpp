// The user-management window with 2,000 users, against a private MariaDB that this benchmark starts
// itself (scripts/services/mariadb.sh, the ERP fixture plus 16 more departments and 2,000 staff cards
// under the manager 张伟). Figures over a number of runs, wall and CPU time of this process:
//  1. opening: the window created, SetUid (the manager's departments), shown, the first activation
//     (the users read and the grid filled) and the grid painted once;
//  2. a save of 100 changed rows (one permission ticked or cleared) with the reload that follows;
//  3. a save with every row changed (the largest DELETE and INSERT a manager can send).
//
//   bench_user_man [runs]                  (default 20)
//   bench_user_man --screenshot <file.png> the window on the fixture's demo data, with a row marked for
//                                          deletion, a changed row and a new card, as a picture

#include "app/app_error.h"
#include "app/app_identity.h"
#include "app/prompter.h"
#include "erp/DM.h"
#include "users/user_man.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

const QString Script = QStringLiteral(TUBRIKA_SOURCE_DIR "/scripts/services/mariadb.sh");
const QString Manager = QStringLiteral("001234567818824910");
constexpr int StaffCards = 2000;

// 16 teams below 包覆车间 and 倒筒车间; 2,000 cards in them (one in 25 without a department), with
// names of a surname and two given characters, each name once.
const QByteArray MillStaff = R"SQL(
SET SESSION max_recursive_iterations = 10000;
INSERT INTO yt_dept (dept_id, parent_id, dept_name)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16)
  SELECT 100 + i, IF(i <= 8, 2, 4), CONCAT(IF(i <= 8, '包覆', '倒筒'), i, '班') FROM n;
INSERT INTO yt_worker (card_no, worker_name, module_name, priv, dept_id)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
  SELECT CONCAT('9', LPAD(i, 17, '0')),
         CONCAT(ELT(1 + i % 20, '王','李','张','刘','陈','杨','赵','黄','周','吴','徐','孙','胡','朱','高','林','何','郭','马','罗'),
                ELT(1 + (i DIV 20) % 10, '伟','芳','娜','敏','静','丽','强','磊','军','洋'),
                ELT(1 + (i DIV 200) % 10, '一','二','三','四','五','六','七','八','九','十')),
         'Tubrika',
         ELT(1 + i % 4, '打印包覆内标签', '打印倒筒内标签', '打印包覆内标签,打印倒筒内标签', '查询与统计'),
         IF(i % 25 = 0, NULL, 101 + i % 16)
  FROM n;
)SQL";

// A number that passes the reader's check (digits 11-18 repeat parts of the first ten).
QString validCard(quint32 n) {
    return QStringLiteral("%1%2%3")
        .arg(n, 10, 10, QLatin1Char('0'))
        .arg((n >> 16) & 0xFF, 3, 10, QLatin1Char('0'))
        .arg(n & 0xFFFF, 5, 10, QLatin1Char('0'));
}

bool service(const QString& command, const QString& dir) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(Script, {command, dir});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool runAsRoot(const QString& dir, const QByteArray& sql) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(
        QStringLiteral("mariadb"),
        {QStringLiteral("--defaults-file=") + dir + QStringLiteral("/root.cnf"), QStringLiteral("vivizi")});
    p.write(sql);
    p.closeWriteChannel();
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// No box may wait for an answer in a benchmark: every question is answered No and shown on stderr.
class QuietPrompter : public Prompter {
public:
    void showMessage(const QString& text, Kind) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    bool confirm(const QString&) override { return false; }
    bool confirmWarning(const QString&, const QString&) override { return false; }
    Answer askYesNoCancel(const QString&) override { return Answer::No; }
    bool inputQuery(const QString&, const QString&, QString&, int) override { return false; }
};

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Sample {
    double wall = 0;
    double cpu = 0;
};

template <class F> Sample measure(F&& step) {
    QElapsedTimer wall;
    const double cpu = cpuMs();
    wall.start();
    step();
    return {wall.nsecsElapsed() / 1e6, cpuMs() - cpu};
}

void printStats(const char* label, const std::vector<Sample>& samples, const char* target) {
    if (samples.empty()) {
        std::printf("   %-34s  failed (see above)\n", label);
        return;
    }
    const auto stats = [&](double Sample::*field) {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return std::vector<double>{n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
    };
    const auto wall = stats(&Sample::wall);
    const auto cpu = stats(&Sample::cpu);
    std::printf("   %-34s  wall %8.1f %8.1f %8.1f   cpu %8.1f %8.1f %8.1f   %s\n", label, wall[0], wall[1],
                wall[2], cpu[0], cpu[1], cpu[2], target);
}

// Created, departments read, shown and activated: the first activation reads the users.
std::unique_ptr<TfmUserMan> openWindow(const QString& uid) {
    auto window = std::make_unique<TfmUserMan>();
    window->SetUid(uid);
    window->show();
    window->activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!window->reader() && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    window->sg->viewport()->repaint();
    return window->reader() ? std::move(window) : nullptr;
}

// Ticks or clears 查询与统计 in count rows (every row when count is 0).
void changeRows(TfmUserMan& window, int count) {
    TUserGrid& grid = *window.grid();
    const int rows = count ? std::min(count, grid.rows()) : grid.rows();
    for (int row = 0; row < rows; ++row)
        grid.setCell(row, grid.privColumn(privQueryStat),
                     grid.rowPrivs(row) & (1u << privQueryStat) ? QStringLiteral("0") : QStringLiteral("1"));
}

int screenshot(const QString& file) {
    const auto window = openWindow(Manager);
    if (!window)
        return 1;
    TUserGrid& grid = *window->grid();
    grid.toggleDeleteMark(grid.findCard(QStringLiteral("400000000110710241")));
    grid.setPriv(grid.findCard(QStringLiteral("271828182800545156")), privQueryStat, true);
    window->cardSwiped(validCard(20240613));
    if (auto* name = window->sg->viewport()->findChild<QLineEdit*>())
        name->setText(QStringLiteral("赵磊"));
    QApplication::processEvents();
    if (!window->grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}

int benchmark(int runs, const QString& serviceDir) {
    if (!runAsRoot(serviceDir, MillStaff)) {
        std::fprintf(stderr, "the staff cards could not be written\n");
        return 1;
    }
    std::vector<Sample> opening, saveSome, saveAll;
    int rows = 0;
    for (int run = -2; run < runs; ++run) {
        std::unique_ptr<TfmUserMan> window;
        const Sample s = measure([&] { window = openWindow(Manager); });
        if (!window)
            return 1;
        rows = window->grid()->rows();
        if (run >= 0)
            opening.push_back(s);
        changeRows(*window, 100);
        const Sample some = measure([&] { window->saveAllChanges(); });
        if (run >= 0)
            saveSome.push_back(some);
        window->close();
    }
    const int allRuns = std::max(1, runs / 4);
    for (int run = 0; run < allRuns; ++run) {
        const auto window = openWindow(Manager);
        if (!window)
            return 1;
        changeRows(*window, 0);
        saveAll.push_back(measure([&] { window->saveAllChanges(); }));
        window->close();
    }

    std::printf(
        "User management, %d rows in the grid (offscreen, private MariaDB); %d runs after 2 warm-up runs;\n"
        "times in ms as median, min, max; CPU of this process only\n\n",
        rows, runs);
    printStats("open, read and fill, first paint", opening, "target < 200 ms");
    printStats("save 100 changed rows + reload", saveSome, "");
    printStats("save every row + reload", saveAll, qPrintable(QStringLiteral("%1 runs").arg(allRuns)));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QString shot;
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--screenshot" && i + 1 < argc)
            shot = QString::fromLocal8Bit(argv[++i]);
        else
            runs = std::max(1, atoi(argv[i]));
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString serviceDir = home.filePath(QStringLiteral("mariadb"));
    if (!service(QStringLiteral("start"), serviceDir))
        return 1;

    int rc = 1;
    {
        QApplication app(argc, argv);
        AppIdentity::registerIdentity();
        QuietPrompter quiet;
        setPrompter(&quiet);
        TfmDM dm;
        dm.ErpDB.OptionFile = serviceDir + QStringLiteral("/erp.cnf");
        dm.ErpDB.Open();
        try {
            rc = shot.isEmpty() ? benchmark(runs, serviceDir) : screenshot(shot);
        } catch (const AppError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        }
        setPrompter(nullptr);
    }
    service(QStringLiteral("stop"), serviceDir);
    return rc;
}
