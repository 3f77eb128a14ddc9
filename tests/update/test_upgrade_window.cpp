// The main window's side of self-update on the private ERP and software-library servers: the
// blinking upgrade button, upload and download from the window with their progress, and what the
// window allows while a transfer runs.

#include "app/app_identity.h"
#include "app/app_options.h"
#include "app/window_wait.h"
#include "app/window_messages.h"
#include "erp/sql_connection.h"
#include "program/station_upgrade_surface.h"
#include "station/main_status_bar.h"
#include "station/main_top_bar.h"
#include "tests/station/test_main_support.h"
#include "tests/support/log_mark.h"
#include "tests/support/scripted_prompter.h"
#include "update/upgrade_controller.h"

#include <QTemporaryDir>
#include <QToolButton>

using namespace MainWindowTest;

namespace {

QString softLibOptionFile() {
    return TestEnv::servicesDir() + QStringLiteral("/softlib/softlib.cnf");
}

// Records each progress message the window receives, with whether the window was enabled then.
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(QWidget* window) : m_window(window) { window->installEventFilter(this); }
    QList<int> percents;
    QList<bool> enabled;
    std::function<void()> onFirst;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == WM_PROGRESS) {
            percents << static_cast<TProgressEvent*>(event)->percent;
            enabled << m_window->isEnabled();
            if (percents.size() == 1 && onFirst)
                onFirst();
        }
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

class TestUpgradeWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TfmDM m_dm;
    std::unique_ptr<TFileSerevrManager> m_library;
    std::unique_ptr<TSelfUpdate> m_update;
    // The program's own surface of the main window; it outlives the window and so the controller.
    std::unique_ptr<TStationUpgradeSurface> m_surface;
    std::unique_ptr<TfmMain> m_window;
    TUpgradeController* m_controller = nullptr; // the window's child

    QToolButton* upgradeButton() const { return m_window->topBar()->sbtUpgradeSelf; }

    void uploadVersion(const QString& version) {
        QString error;
        auto signer = TReleaseSigner::fromKeyFile(TestEnv::buildDir() + QStringLiteral("/release-keys/release.key"), error);
        QVERIFY2(signer, qPrintable(error));
        QVERIFY2(m_library->Upload(AppIdentity::executablePath(), AppIdentity::TargetSystem, nullptr, error,
                                   QStringLiteral("test"), version, signer.get()),
                 qPrintable(error));
        const int before = m_library->refreshCount();
        m_library->refreshNow();
        QTRY_VERIFY_WITH_TIMEOUT(m_library->refreshCount() > before, 20000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(softLibOptionFile()), "the softlib service is not running");
        qputenv(SoftLibConnection::OptionFileVariable, softLibOptionFile().toLocal8Bit());
        QString error = useFixtureDatabase(QStringLiteral("upgrade_window"), m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_library = std::make_unique<TFileSerevrManager>();
        m_window = readyWindow({QStringLiteral("--no-print"), QStringLiteral("--admin")}, {});
        QVERIFY(m_window);
        m_update = std::make_unique<TSelfUpdate>(
            *m_library, TSelfUpdate::Program{AppIdentity::executablePath(), AppIdentity::VersionText(),
                                             AppIdentity::TargetSystem, {}});
        // Put together as the program does; the window is ready already, so the one-second check runs.
        m_surface = std::make_unique<TStationUpgradeSurface>(*m_window);
        m_controller = new TUpgradeController(*m_surface, *m_update, m_window.get());
        startUpgradesWithStation(*m_window, *m_controller);
    }
    void cleanupTestCase() {
        m_window.reset();
        m_surface.reset();
        m_update.reset();
        m_library.reset();
    }

    void laterVersionShowsTheButtonAndItBlinks() {
        upgradeButton()->hide();
        uploadVersion(AppIdentity::VersionText());
        m_controller->tmNewVerTimer();
        QVERIFY(upgradeButton()->isHidden()); // the same version is no upgrade

        uploadVersion(QStringLiteral("2099-01-01 00:00:00"));
        // The window's own one-second timer finds it.
        QTRY_VERIFY_WITH_TIMEOUT(!upgradeButton()->isHidden(), 5000);
        QStringList colours;
        for (int tick = 0; tick < 4; ++tick) {
            m_controller->tmNewVerTimer();
            colours << upgradeButton()->styleSheet();
        }
        QCOMPARE(colours.at(0), colours.at(2));
        QCOMPARE(colours.at(1), colours.at(3));
        QVERIFY(colours.at(0) != colours.at(1));
        QVERIFY(colours.join(QString()).contains(QStringLiteral("red")));
    }

    void uploadDisablesTheWindowAndACloseEndsIt() {
        ScriptedPrompter prompts;
        qputenv(ReleaseKeyVariable, (TestEnv::buildDir() + QStringLiteral("/release-keys/release.key")).toLocal8Bit());
        m_window->topBar()->sbtUploadSelf->show();
        ProgressWatch watch(m_window.get());
        // Closing the window while the transfer runs ends the program at once: the action gives the
        // transfer up without waiting for it and without a message.
        watch.onFirst = [&] { m_window->close(); };
        QVERIFY_THROWS_EXCEPTION(EProgramEnding, m_controller->sbtUploadSelfClick());
        qunsetenv(ReleaseKeyVariable);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(watch.percents.first(), 0);
        QCOMPARE(m_window->mainStatusBar()->progress(), -1);
        QVERIFY(m_window->isEnabled());
        QVERIFY(m_window->topBar()->sbtUploadSelf->isHidden());
        QVERIFY(prompts.messages().isEmpty());
        // The thread given up finishes on its own; nothing of it reaches the window any more.
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->transferThreadRunning(), 30000);
        setProgramRunning();
        m_window->show();
    }

    void failedTransfersSayWhyAndTakeTheBarAway() {
        ScriptedPrompter prompts;
        qunsetenv(ReleaseKeyVariable);
        m_controller->sbtUploadSelfClick();
        QCOMPARE(prompts.messages(), QStringList{TUpgradeController::UploadFailedText.arg(TSelfUpdate::NoKeyText)});
        QCOMPARE(m_window->mainStatusBar()->progress(), -1);
        QVERIFY(m_window->isEnabled());

        // A library that cannot be reached: the download fails with the client library's reason.
        prompts.clear();
        TFileSerevrManager::Options nowhere;
        nowhere.configure = [](TSQLConnection& c) {
            SoftLibConnection::configure(c);
            c.OptionFile.clear();
            c.Port = 1;
        };
        TFileSerevrManager unreachable(nowhere);
        TSelfUpdate update(unreachable, m_update->program());
        TStationUpgradeSurface surface(*m_window);
        TUpgradeController controller(surface, update, m_window.get());
        startUpgradesWithStation(*m_window, controller);
        controller.sbtUpgradeSelfClick();
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY2(prompts.messages().first().startsWith(QStringLiteral("下载失败：")), qPrintable(prompts.lastMessage()));
        QVERIFY(prompts.messages().first().size() > QStringLiteral("下载失败：").size());
        QCOMPARE(m_window->mainStatusBar()->progress(), -1);
        QVERIFY(m_window->isEnabled());
        QVERIFY(m_window->isVisible()); // a failed download leaves the program running
    }

    void upgradeThatCannotStartTheHandOffKeepsTheProgram() {
        // The library holds a later, signed build of this program (uploaded above).
        uploadVersion(QStringLiteral("2099-01-01 00:00:00"));
        ScriptedPrompter prompts;
        QStringList startedWith;
        m_update->setStarter([&](const QString& program, const QStringList& args, QString& error) {
            startedWith = QStringList{program} + args;
            error = QStringLiteral("Exec format error");
            return false;
        });
        m_controller->sbtUpgradeSelfClick();
        QCOMPARE(prompts.messages(), (QStringList{TUpgradeController::DownloadDoneText,
                                                  TUpgradeController::UpgradeFailedText.arg(QStringLiteral("Exec format error"))}));
        // The hand-off would have been "-u <this program> <its arguments>".
        QCOMPARE(startedWith.mid(1, 2), (QStringList{QStringLiteral("-u"), AppIdentity::executablePath()}));
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->isEnabled());
        QCOMPARE(m_window->mainStatusBar()->progress(), -1);
    }

    // The button downloads whatever the library holds now; only a signed version later than the
    // running one is started. An older release put back, the same one, or a version that is no
    // date-time ends with the reason, in the log too, and leaves no file in the download folder.
    void onlyALaterSignedVersionIsStarted_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("refusal");
        const QString running = AppIdentity::VersionText();
        QTest::newRow("later") << "2099-01-01 00:00:00" << QString();
        QTest::newRow("earlier") << "2020-01-01 00:00:00"
                                 << TSelfUpdate::NotLaterText.arg(QStringLiteral("2020-01-01 00:00:00"),
                                                                  running);
        QTest::newRow("equal") << running << TSelfUpdate::NotLaterText.arg(running, running);
        QTest::newRow("no date-time") << "9999" << TSelfUpdate::BadVersionText.arg(QStringLiteral("9999"));
    }
    void onlyALaterSignedVersionIsStarted() {
        QFETCH(QString, version);
        QFETCH(QString, refusal);
        uploadVersion(version);
        QString error;
        const QString folder = TSelfUpdate::downloadFolder(error);
        QVERIFY2(!folder.isEmpty(), qPrintable(error));
        const QString downloaded =
            folder + QLatin1Char('/') + QFileInfo(AppIdentity::executablePath()).fileName();
        QFile::remove(downloaded);

        ScriptedPrompter prompts;
        const LogMark log;
        QStringList started;
        m_update->setStarter([&](const QString& program, const QStringList&, QString& startError) {
            started << program;
            startError = QStringLiteral("not started in this test");
            return false;
        });
        m_controller->sbtUpgradeSelfClick();
        if (refusal.isEmpty()) {
            QCOMPARE(started, QStringList{downloaded});
            QCOMPARE(prompts.messages().first(), TUpgradeController::DownloadDoneText);
        } else {
            QVERIFY(started.isEmpty());
            QCOMPARE(prompts.messages(), QStringList{TUpgradeController::DownloadFailedText.arg(refusal)});
            QVERIFY2(log.text().contains(QStringLiteral("[ERROR] 下载新版本失败：") + refusal),
                     qPrintable(log.text()));
            QVERIFY(!QFile::exists(downloaded));
        }
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->isEnabled());
    }

    // Uploading this program is the administrator's: the controller shows "上传本软件" for the admin
    // switch only.
    void uploadButtonOnlyWithTheAdminSwitch() {
        const QStringList options = AppOptions::current().arguments();
        QToolButton* upload = m_window->topBar()->sbtUploadSelf;
        upload->hide();
        AppOptions::setCurrent({QStringLiteral("--no-print")});
        {
            TStationUpgradeSurface surface(*m_window);
            TUpgradeController controller(surface, *m_update, m_window.get());
            QVERIFY(upload->isHidden());
        }
        AppOptions::setCurrent({QStringLiteral("--no-print"), QStringLiteral("--admin")});
        {
            TStationUpgradeSurface surface(*m_window);
            TUpgradeController controller(surface, *m_update, m_window.get());
            QVERIFY(!upload->isHidden());
        }
        AppOptions::setCurrent(options);
    }
};

QTEST_MAIN(TestUpgradeWindow)
#include "test_upgrade_window.moc"
