// The main window against the ERP fixture: caption, settings lock, start-up and connection, the
// bound card, keys, page switch, the batch pick list and the progress panel.

#include "app/app_cfg.h"
#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/dialog_prompter.h"
#include "app/window_messages.h"
#include "devices/scale_config.h"
#include "devices/win_rawinput.h"
#include "erp/background_erp_db.h"
#include "station/label_input_panel.h"
#include "label/label_preview.h"
#include "label/label_sheet.h"
#include "station/machine_panel.h"
#include "station/main_status_bar.h"
#include "station/spindle_tree.h"
#include "tests/station/test_main_support.h"
#include "tests/support/scripted_prompter.h"
#include "users/user_info.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace MainWindowTest;

namespace {

// Used twice over: as the schema of the fixture copy and, in useFixtureDatabase, as the base name
// of its option file, here tubrika_main_window.cnf in m_dir. The unreachable-server case keeps
// this schema name and changes the port instead.
const QString Database = QStringLiteral("tubrika_main_window");

// A printer and a scale port are set, so no settings dialog opens on the first activation.
TestEnv::Settings configured() {
    return {{LabelSheetKeys::Printer, QStringLiteral("TubrikaLabel")},
            {ScaleConfig::PortKey, QStringLiteral("/dev/null")}};
}

// ModalWatch stores "class title", so the part before the first space is the class name.
// "TdlgWeighting 纸管称重" gives "TdlgWeighting", and spaces inside a title do no harm.
QStringList dialogClasses(const QStringList& seen) {
    QStringList classes;
    for (const QString& s : seen)
        classes.append(s.section(QLatin1Char(' '), 0, 0));
    return classes;
}

} // namespace

// Each case builds its own TfmMain, but the data module, the stored settings, the option list and
// the fixture database belong to the whole process. A case that points fmDM elsewhere has to put
// the option file back before it ends, or the next window connects to the wrong place.
class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Created once in initTestCase and kept until the test object goes. The windows are locals of
    // the cases, so they are gone before the data module they work with.
    std::unique_ptr<TfmDM> m_dm;

    // The controls that chbLockSettings enables and disables as a group. They are found by object
    // name; child returns null for a name that does not exist, and the callers dereference the
    // result at once, so a renamed widget must be renamed here too.
    QList<QWidget*> settingsControls(const TfmMain& window) {
        return {child<QWidget>(&window, "sbtPrintSettings"), child<QWidget>(&window, "sbtWeightingSettings"),
                child<QWidget>(&window, "rbStrictMode"), child<QWidget>(&window, "rbFreeMode")};
    }

private slots:
    // Runs once before all cases, and the order matters: the server is checked first, then the
    // data module is created, and only then can useFixtureDatabase close fmDM's connection and
    // give it the new option file. If a check fails here, Qt Test runs none of the cases.
    void initTestCase() {
        AppIdentity::registerIdentity();
        QVERIFY2(ErpTestServer::port() > 0, "the mariadb fixture is not running");
        m_dm = std::make_unique<TfmDM>();
        const QString error = useFixtureDatabase(Database, m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Qt Test calls this before every case and every data row. Without it an -admin or -no-print
    // left by an earlier case would reach the cases that build TfmMain directly and set no
    // options. The stored settings are not touched here; each case resets what it needs.
    void init() { AppOptions::setCurrent({}); }

    void freshConfigurationGivesTheDefaultCaption() {
        TestEnv::resetSettings();
        TfmMain window;
        QCOMPARE(window.windowTitle(),
                 QStringLiteral("ZemrathTubrika(QVKelvaro版)【版本：2023-06-13 15:35:03】"));
        QFile file(AppConfig().FileName);
        // Opened without QIODevice::Text on purpose: text mode turns CR LF into a lone LF on
        // reading, and the two checks for "\r\n" could then not succeed. The window is still open
        // at this point, so the defaults must have been written during construction and not on
        // closing.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(saved.contains("代工厂.代码=QV\r\n"));
        QVERIFY(saved.contains("代工厂.名称=Kelvaro\r\n"));
    }

    void factoryFromTheConfiguration() {
        // The caption puts the code and the name together without a separator: ZX and 华纶 become
        // "ZX华纶版". The rest of the caption is the same as with the default configuration.
        TestEnv::resetSettings({{QStringLiteral("代工厂.代码"), QStringLiteral("ZX")},
                                {QStringLiteral("代工厂.名称"), QStringLiteral("华纶")}});
        TfmMain window;
        QCOMPARE(window.windowTitle(),
                 QStringLiteral("ZemrathTubrika(ZX华纶版)【版本：2023-06-13 15:35:03】"));
    }

    void toolkitTextsAreChinese() {
        // Installed before the button box is built, because the box looks up the texts of its
        // standard buttons when it creates them.
        QVERIFY(installChineseTranslation());
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }

    void unlockingTheSettingsTakesAName_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name"); // typed into the name prompt
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("empty name") << QStringList() << QString() << false << QStringList{"姓名不能为空"};
        // Three spaces count as no name, with the same message as an empty answer.
        QTest::newRow("blank name") << QStringList() << QStringLiteral("   ") << false
                                    << QStringList{"姓名不能为空"};
        QTest::newRow("typed name") << QStringList() << QStringLiteral("张三") << true << QStringList();
        QTest::newRow("admin switch") << QStringList{"-admin"} << QString() << true << QStringList();
    }
    // The controls are checked in three states: locked after construction, after the first click
    // on the lock, and after the second. The scripted answer is set in every row, but the -admin
    // row must get through without using it.
    void unlockingTheSettingsTakesAName() {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(bool, unlocked);
        QFETCH(QStringList, messages);
        TestEnv::resetSettings(configured());
        AppOptions::setCurrent(options);
        TfmMain window;
        ScriptedPrompter prompts;
        prompts.answerInput(name);
        auto* lock = child<QCheckBox>(&window, "chbLockSettings");
        QVERIFY(lock->isChecked());
        for (QWidget* w : settingsControls(window))
            QVERIFY(!w->isEnabled());

        lock->click();
        // The box ends up unchecked in every row, even when the name was refused. Whether the
        // settings are really open shows in the enabled state of the controls, which is compared
        // below.
        QVERIFY(!lock->isChecked());
        QCOMPARE(prompts.messages(), messages);
        for (QWidget* w : settingsControls(window))
            QCOMPARE(w->isEnabled(), unlocked);

        lock->click(); // locking again needs nobody
        // shown() counts the name prompt as well as the messages. A typed name gives 1 + 0 = 1, an
        // empty name 1 + 1 = 2, and the admin switch 0. As the count is taken after the second
        // click, it also proves that locking asked nothing.
        QCOMPARE(prompts.shown().size(), options.isEmpty() ? 1 + int(messages.size()) : 0);
        for (QWidget* w : settingsControls(window))
            QVERIFY(!w->isEnabled());
    }

    // Starts in strict mode, where the batch field is disabled. With -admin the click on the lock
    // opens the settings without a name prompt, so no scripted prompter is needed.
    void modeChangeRelocksAndAppliesTheMode() {
        TestEnv::resetSettings(configured());
        AppOptions::setCurrent({QStringLiteral("-admin")});
        TfmMain window;
        auto* lock = child<QCheckBox>(&window, "chbLockSettings");
        auto* cyNo = child<QLineEdit>(&window, "edCyNo");
        QVERIFY(!cyNo->isEnabled());
        lock->click();
        child<QRadioButton>(&window, "rbFreeMode")->click();
        // Nobody clicked the lock a second time: choosing the mode checked it again. The other
        // mode is therefore out of reach until the next unlocking, while the fields that free mode
        // opens stay usable.
        QVERIFY(lock->isChecked());
        QVERIFY(!child<QWidget>(&window, "rbStrictMode")->isEnabled());
        QVERIFY(cyNo->isEnabled());
        QVERIFY(child<QWidget>(&window, "rb256")->isEnabled());
    }

    // Fresh configurations lead through the settings, unless nothing is printed here.
    void firstActivation_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("fresh configuration")
            << QStringList() << QStringList{"TdlgPrintSettings", "TdlgWeightingSettings"};
        QTest::newRow("no-print switch") << QStringList{"-no-print"} << QStringList();
    }
    void firstActivation() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, dialogs);
        // Must exist before readyWindow is called. The settings dialogs open while that function
        // waits for the connection, and they are modal; the timer of the watch keeps firing in
        // their event loop and rejects them, so the wait can go on.
        ModalWatch watch;
        ScriptedPrompter prompts;
        const std::unique_ptr<TfmMain> window = readyWindow(options, {});
        QVERIFY(window);
        // Compares the order as well as the classes: print settings come first, then the weighing
        // settings.
        QCOMPARE(dialogClasses(watch.seen), dialogs);
        QVERIFY(window->isEnabled());
        // Tested as a flag, because windowState() is a combination and can carry other bits, such
        // as the active one, next to the maximized one.
        QVERIFY(window->windowState() & Qt::WindowMaximized);
        QCOMPARE(window->mainStatusBar()->statusText(), QStringLiteral("连接服务器成功"));
        QVERIFY(window->loader());
        QVERIFY(fmDM->tmKeepConnection.isActive());
        QVERIFY(window->cardReader());
        QVERIFY(!window->cardReader()->notify());
        // The one row with options is the -no-print row, so a non-empty list stands for that
        // switch here. A new row with another option would need its own column for the expected
        // state of the print buttons.
        QCOMPARE(child<QWidget>(window.get(), "pnPrintFuncBtns")->isHidden(), !options.isEmpty());
        QVERIFY(child<QCheckBox>(window.get(), "chbLockSettings")->isChecked());
        QCOMPARE(window->focusWidget(), child<QWidget>(window.get(), "leBFMachineNum"));
        QVERIFY(prompts.shown().isEmpty());

        // Coming back to the window neither connects again nor takes another reader.
        const TRawInputKeyboard* reader = window->cardReader();
        // A second window has to take the activation away, since activating a window that is
        // already active sends no new event. Activation is asynchronous, so both directions are
        // waited for before anything is compared.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(window->cardReader(), reader);
        // The same pointer alone would not reveal a reader that was registered a second time; the
        // count in the list would then be 2.
        QCOMPARE(Readers().count(reader), 1);
        QVERIFY(watch.seen.size() == dialogs.size());

        window->close();
        // The data module outlives the window, so its keep-alive timer would go on running if
        // closing the window did not stop it.
        QVERIFY(!fmDM->tmKeepConnection.isActive());
    }

    // The stored printer name is a made-up one, so the sheet cannot come from a printer's own
    // setup. With -no-print the preview has to match what setDefaultLabelSheet fills in.
    // previewSheet() is static, so no window is needed.
    void noPrintPreviewsTheBuiltInSheet() {
        TestEnv::resetSettings({{LabelSheetKeys::Printer, QStringLiteral("<not installed>")}});
        AppOptions::setCurrent({QStringLiteral("-no-print")});
        LabelSheet builtIn;
        setDefaultLabelSheet(builtIn);
        const LabelSheet shown = TLabelPreview::previewSheet();
        QCOMPARE(shown.PaperName, builtIn.PaperName);
        QCOMPARE(shown.PaperRect, builtIn.PaperRect);
        QCOMPARE(shown.labelsPerSheet(), builtIn.labelsPerSheet());
    }

    void boundCard_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("boundName");
        QTest::addColumn<bool>("userManShown");
        QTest::addColumn<bool>("statShown");
        QTest::newRow("no card") << QStringList() << "连接服务器成功" << QString() << false << false;
        // A card number that matches nobody is not an error: the window gets ready with the plain
        // status text, exactly as without a card.
        QTest::newRow("card without a row")
            << QStringList{"-bind", "999999999999999999"} << "连接服务器成功" << QString() << false << false;
        // Covers the --bind=value spelling as well; the other rows pass the number as a separate
        // argument after -bind.
        QTest::newRow("every permission")
            << QStringList{"--bind=001234567818824910"} << "连接服务器成功，已绑定[张伟]的卡号"
            << "张伟" << true << true;
        QTest::newRow("statistics only")
            << QStringList{"-bind", "161803398811315684"} << "连接服务器成功，已绑定[陈静]的卡号"
            << "陈静" << false << true;
        // The admin switch shows both buttons although no user is bound, so the name stays empty
        // and the status text has no card part.
        QTest::newRow("admin switch")
            << QStringList{"-admin"} << "连接服务器成功" << QString() << true << true;
    }
    void boundCard() {
        QFETCH(QStringList, options);
        QFETCH(QString, status);
        QFETCH(QString, boundName);
        QFETCH(bool, userManShown);
        QFETCH(bool, statShown);
        const std::unique_ptr<TfmMain> window = readyWindow(options, configured());
        QVERIFY(window);
        QCOMPARE(window->mainStatusBar()->statusText(), status);
        // boundUser() is null when no worker was found for the card, and the expected name is then
        // empty.
        QCOMPARE(window->boundUser() ? window->boundUser()->WorkerName : QString(), boundName);
        // isHidden() tells whether the button itself was hidden. isVisible() would also depend on
        // its parents being on screen.
        QCOMPARE(!child<QWidget>(window.get(), "sbtUserMan")->isHidden(), userManShown);
        QCOMPARE(!child<QWidget>(window.get(), "sbtStat")->isHidden(), statShown);
    }

    // A database error while the card is looked up binds no one, and the window still gets ready; a
    // database error in a handler shows as an error box and the window stays usable.
    void databaseErrorsLeaveTheWindowUsable() {
        const QString saved = fmDM->ErpDB.OptionFile;
        // Whatever happens here, the next window connects to the whole fixture again.
        const std::shared_ptr<void> restore(nullptr, [saved](void*) {
            fmDM->ErpDB.Close();
            fmDM->ErpDB.OptionFile = saved;
        });
        const QString broken = QStringLiteral("tubrika_main_window_broken");
        QString error = useFixtureDatabase(broken, m_dir.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Two faults for two moments: without yt_worker the card lookup fails while the window
        // starts, and without ct_machine the load of a machine fails later. Connecting itself
        // still works. The changes go into a copy of its own, so the shared fixture database stays
        // whole.
        error = ErpTestServer::runAsRoot(
            broken, QStringLiteral("DROP TABLE yt_worker; RENAME TABLE ct_machine TO ct_machine_gone;"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        ScriptedPrompter prompts;
        const std::unique_ptr<TfmMain> window =
            readyWindow({QStringLiteral("-bind"), QStringLiteral("001234567818824910")}, configured());
        QVERIFY(window);
        QVERIFY(!window->boundUser());
        QCOMPARE(window->mainStatusBar()->statusText(), QStringLiteral("连接服务器成功"));
        QVERIFY(window->isEnabled());
        QVERIFY(window->loader());
        // The failed card lookup goes to the log with the card number and opens no box, which the
        // empty prompter below confirms.
        QVERIFY(AppLog().buffer().contains(QStringLiteral("查找绑定的卡号[001234567818824910]失败")));
        QVERIFY(prompts.shown().isEmpty());

        for (int attempt = 1; attempt <= 2; ++attempt) { // the failed load is not taken as done
            enterMachine(*window, QStringLiteral("8003"));
            QCOMPARE(prompts.shown().size(), attempt);
            QCOMPARE(prompts.shown().last().kind, Prompter::Kind::Error);
            // The name of the absent table has to reach the operator's message, which shows that
            // the server's error text is passed on and not replaced by a general one.
            QVERIFY2(prompts.shown().last().text.contains(QStringLiteral("ct_machine")),
                     qPrintable(prompts.shown().last().text));
        }
        QVERIFY(window->isEnabled());
    }

    // The real run loop ends with a non-zero code after the message; the window never works.
    // The real run loop ends with exit code 1 after the message, unless the program was ended while
    // the message was up (a termination signal quits the run and closes the window).
    void unreachableDatabaseEndsTheRun_data() {
        QTest::addColumn<bool>("quitDuringMessage");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("message closed") << false << 1;
        QTest::newRow("quit while the message is up") << true << 0;
    }
    void unreachableDatabaseEndsTheRun() {
        QFETCH(bool, quitDuringMessage);
        QFETCH(int, exitCode);
        const QString saved = fmDM->ErpDB.OptionFile;
        // An open connection would go on working with the old option file. Closing it forces the
        // window to connect with the file written below.
        fmDM->ErpDB.Close();
        // The earlier cases left a copy of today, with which the station would start offline.
        QFile::remove(dayCopyFile());
        QTcpServer probe; // a port nobody listens on
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // listen() without a port lets the system choose a free one. The number has to be read
        // before close(), because serverPort() returns 0 once the server no longer listens.
        const int deadPort = probe.serverPort();
        probe.close();
        fmDM->ErpDB.OptionFile = ErpTestServer::writeRootOptionFile(
            m_dir.filePath(QStringLiteral("dead.cnf")), Database, deadPort);
        TestEnv::resetSettings(configured());
        // Records the message through the base class first and then quits, still inside the call.
        // The window's failure handling thus continues after the run was already told to end, and
        // the exit code must stay 0 instead of becoming 1.
        struct QuittingPrompter : ScriptedPrompter {
            bool quit = false;
            void showMessage(const QString& text, Kind kind) override {
                ScriptedPrompter::showMessage(text, kind);
                if (quit)
                    QCoreApplication::quit();
            }
        } prompts;
        prompts.quit = quitDuringMessage;
        TfmMain window;
        // The window is shown from inside the event loop, because QCoreApplication::exit() has no
        // effect before exec() runs. A connection that failed earlier could not end the run, and
        // the case would wait for the watchdog.
        QTimer::singleShot(0, &window, [&] { window.show(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // 99 is neither of the expected codes 0 and 1, so a run that does not end by itself shows
        // up as a failed comparison after 30 seconds and does not block the test program.
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(30000);
        const int rc = QApplication::exec();
        watchdog.stop();
        // The shared state is put back before the first comparison, since a failing one leaves the
        // function. The error text is copied and then cleared, so that later cases start without
        // it.
        fmDM->ErpDB.OptionFile = saved;
        const QString connectError = fmDM->ConnectError;
        fmDM->ConnectError.clear();

        QCOMPARE(rc, exitCode);
        QCOMPARE(window.connectionState(), TfmMain::ConnectionState::Failed);
        QVERIFY(!window.isEnabled());
        // A failed connection leaves the status text of the attempt in place; the failure is told
        // by the message box alone.
        QCOMPARE(window.mainStatusBar()->statusText(), QStringLiteral("正在连接服务器"));
        QVERIFY(connectError.startsWith(QStringLiteral("数据库[ErpDB]连接失败：")));
        QCOMPARE(prompts.messages(),
                 QStringList{connectFailedText(connectError, m_dir.filePath(QStringLiteral("dead.cnf")),
                                               readmeLocation(QCoreApplication::applicationDirPath()))});
        QCOMPARE(prompts.shown().first().kind, Prompter::Kind::Error);
    }

    // F1 and F12 weigh, F5 refreshes; with Shift, Ctrl or Alt held they do nothing.
    void keys_data() {
        QTest::addColumn<bool>("rewindingPage");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("dialogs");
        // The class and the title together, as ModalWatch records them. The class is the same for
        // both layers, so it is the title that tells upper from lower.
        const QStringList upper{"TdlgWeighting 上层纸管称重"};
        QTest::newRow("F1") << false << int(Qt::Key_F1) << int(Qt::NoModifier) << upper;
        QTest::newRow("Ctrl+F1") << false << int(Qt::Key_F1) << int(Qt::ControlModifier) << QStringList();
        QTest::newRow("Shift+F1") << false << int(Qt::Key_F1) << int(Qt::ShiftModifier) << QStringList();
        QTest::newRow("Alt+F1") << false << int(Qt::Key_F1) << int(Qt::AltModifier) << QStringList();
        QTest::newRow("F12") << false << int(Qt::Key_F12) << int(Qt::NoModifier)
                             << QStringList{"TdlgWeighting 下层纸管称重"};
        QTest::newRow("F12, lower layer hidden")
            << true << int(Qt::Key_F12) << int(Qt::NoModifier) << QStringList();
        // There is a single layer on this page, so the title names none, and F12 in the row above
        // opens nothing.
        QTest::newRow("F1 on the rewinding page")
            << true << int(Qt::Key_F1) << int(Qt::NoModifier) << QStringList{"TdlgWeighting 纸管称重"};
    }
    void keys() {
        QFETCH(bool, rewindingPage);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, dialogs);
        const std::unique_ptr<TfmMain> window = readyWindow({}, configured());
        QVERIFY(window);
        if (rewindingPage)
            child<QTabWidget>(window.get(), "pcMachineSpindles")->setCurrentIndex(1);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ModalWatch watch;
        QTest::keyClick(window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // ModalWatch looks every 20 ms, so 100 ms leaves room for several looks. Rows that expect
        // no dialog need the wait, or one that opened late would go unnoticed.
        QTest::qWait(100);
        QCOMPARE(watch.seen, dialogs);
    }

    void f5RefreshesThePreview() {
        const std::unique_ptr<TfmMain> window = readyWindow({QStringLiteral("-no-print")}, configured());
        QVERIFY(window);
        enterMachine(*window, QStringLiteral("8003"));
        // Entering the machine checked all 256 spindles and filled the preview; toggling the root
        // unchecks them. The preview is now out of date, still with 256 labels, so a refresh
        // becomes visible: Ctrl+F5 leaves 256, plain F5 brings it to 0.
        window->machinePanel()->spindleTree()->toggleNode(window->machinePanel()->spindleTree()->root());
        QCOMPARE(window->preview()->labels().size(), 256);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_F5, Qt::ControlModifier);
        QCOMPARE(window->preview()->labels().size(), 256);
        QTest::keyClick(window.get(), Qt::Key_F5);
        QCOMPARE(window->preview()->labels().size(), 0);
    }

    void machineEntry_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("serverTime");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("checked");
        QTest::addColumn<QString>("countButton");
        QTest::newRow("256 spindles, sheet of the plan") << "8003" << "12:00:00" << QStringList() << 256 << "rb256";
        // One second before the limit, so today's plan still applies and no message appears. A
        // machine with 190 spindles selects the 192 button, while the count shown remains 190.
        QTest::newRow("190 spindles") << "8002" << "21:59:59" << QStringList() << 190 << "rb192";
        // 8002 also has a plan for tomorrow, which counts from 22:00 on.
        QTest::newRow("190 spindles, after 22:00")
            << "8002" << "22:00:00"
            << QStringList{QStringLiteral("请注意，该机台的计划执行日期是明天：%1")
                               .arg(QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd")))}
            << 190 << "rb192";
        // A refused number checks no spindle and leaves an empty preview. The empty button name
        // matches none of the four names, so all four radio buttons must be off.
        QTest::newRow("not the pattern") << "9003" << "12:00:00" << QStringList{"机台号输入错误"} << 0 << QString();
    }
    void machineEntry() {
        QFETCH(QString, number);
        QFETCH(QString, serverTime);
        QFETCH(QStringList, messages);
        QFETCH(int, checked);
        QFETCH(QString, countButton);
        const std::unique_ptr<TfmMain> window = readyWindow({QStringLiteral("-no-print")}, configured());
        QVERIFY(window);
        // SET timestamp holds for one database session, so it has to come after the window has
        // connected and before the number is entered, which is when the plan is looked up.
        setServerTimeOfDay(serverTime);
        ScriptedPrompter prompts;
        enterMachine(*window, number);
        QCOMPARE(prompts.messages(), messages);
        QCOMPARE(window->machinePanel()->spindleTree()->checkedCount(), checked);
        QCOMPARE(child<QLabel>(window.get(), "lbCheckedCount")->text(),
                 QStringLiteral("已选中%1锭").arg(checked));
        for (const char* name : {"rb256", "rb288", "rb312", "rb192"})
            QCOMPARE(child<QRadioButton>(window.get(), name)->isChecked(),
                     countButton == QLatin1String(name));
        QCOMPARE(window->preview()->labels().size(), checked);
    }

    void chosenSpindles() {
        const std::unique_ptr<TfmMain> window = readyWindow({QStringLiteral("-no-print")}, configured());
        QVERIFY(window);
        enterMachine(*window, QStringLiteral("8003"));
        auto* count = child<QLabel>(window.get(), "lbCheckedCount");
        auto* list = child<QListWidget>(window.get(), "lbxSelectedBFSpindles");
        QVERIFY(list->isHidden());
        QTest::mouseClick(count, Qt::LeftButton);
        QVERIFY(!list->isHidden());
        QCOMPARE(list->count(), 256);
        QCOMPARE(list->item(0)->text(), QStringLiteral("BF8003L01S01"));
        QTest::mouseClick(count, Qt::LeftButton);
        QVERIFY(list->isHidden());

        // Each button inverts its own side. From 256 checked, the left one leaves the 128 on the
        // right, so the list starts at R01S01. The right one then leaves 0, and the left one again
        // checks its 128, so the list starts at L01S01.
        child<QToolButton>(window.get(), "sbtAltLeftSide")->click();
        QCOMPARE(count->text(), QStringLiteral("已选中128锭"));
        QCOMPARE(list->item(0)->text(), QStringLiteral("BF8003R01S01"));
        child<QToolButton>(window.get(), "sbtAltRightSide")->click();
        QCOMPARE(count->text(), QStringLiteral("已选中0锭"));
        child<QToolButton>(window.get(), "sbtAltLeftSide")->click();
        QCOMPARE(count->text(), QStringLiteral("已选中128锭"));
        QCOMPARE(list->item(0)->text(), QStringLiteral("BF8003L01S01"));
    }

    void rewindingInputs_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::addColumn<QStringList>("spindles");
        QTest::newRow("one digit") << "7"
                                   << "07" << 1 << 3 << QStringList{"01", "02", "03"};
        // The number in the field is brought to two characters in upper case: 7 becomes 07, a5
        // becomes A5, and 12 stays as it is. The spindles are listed with two digits as well.
        QTest::newRow("two digits") << "12"
                                    << "12" << 58 << 60 << QStringList{"58", "59", "60"};
        QTest::newRow("text") << "a5"
                              << "A5" << 5 << 5 << QStringList{"05"};
        // With the low end at 5 and the high end at 3 the list is not empty but holds the low
        // spindle alone.
        QTest::newRow("range upside down") << "0"
                                           << "00" << 5 << 3 << QStringList{"05"};
    }
    void rewindingInputs() {
        QFETCH(QString, typed);
        QFETCH(QString, number);
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(QStringList, spindles);
        TestEnv::resetSettings(configured());
        TfmMain window;
        auto* knots = child<QCheckBox>(&window, "chbTooManyKonts");
        // Checked beforehand so that the reset can be seen: entering a machine number has to clear
        // this mark, which belongs to the machine before.
        knots->setChecked(true);
        auto* edit = child<QLineEdit>(&window, "leDTMachineNum");
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->text(), number);
        QVERIFY(!knots->isChecked());
        // The high end is set first and the low end second, in every row. The last row therefore
        // passes through 3 and then 5, and the expected list is the state after the second change.
        child<QSpinBox>(&window, "seDTSpindleHigh")->setValue(high);
        child<QSpinBox>(&window, "seDTSpindleLow")->setValue(low);
        auto* list = child<QListWidget>(&window, "clbDTSpindles");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) {
            QCOMPARE(list->item(i)->checkState(), Qt::Checked);
            shown << list->item(i)->text();
        }
        QCOMPARE(shown, spindles);
    }

    // A page switch returns to strict mode with empty inputs; the same machine then loads again.
    void pageSwitchResetsAndTheSameMachineLoadsAgain() {
        const std::unique_ptr<TfmMain> window =
            readyWindow({QStringLiteral("-no-print"), QStringLiteral("-admin")}, configured());
        QVERIFY(window);
        ScriptedPrompter prompts;
        enterMachine(*window, QStringLiteral("8003"));
        QCOMPARE(child<QLineEdit>(window.get(), "edCyNo")->text(), QStringLiteral("B230613-05"));
        child<QCheckBox>(window.get(), "chbLockSettings")->click();
        // Leaves strict mode first, since otherwise the return to it after the page switch would
        // prove nothing. The -admin option spares the name prompt at the unlocking.
        child<QRadioButton>(window.get(), "rbFreeMode")->click();

        auto* pages = child<QTabWidget>(window.get(), "pcMachineSpindles");
        pages->setCurrentIndex(1);
        QVERIFY(child<QRadioButton>(window.get(), "rbStrictMode")->isChecked());
        QVERIFY(child<QLineEdit>(window.get(), "edCyNo")->text().isEmpty());
        QVERIFY(child<QLineEdit>(window.get(), "edCyNo")->isEnabled()); // batches are typed for rewinding
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(window.get(), "leDTMachineNum"));
        QVERIFY(window->preview()->labels().isEmpty());
        // The sheet of the machine is still held, but the weights read as cleared.
        for (const char* name : {"lbActualTubeWeightU", "lbActualTubeWeightL"})
            QCOMPARE(child<QLabel>(window.get(), name)->text(), QStringLiteral("<未称重>"));
        for (const char* name : {"lbNamedTubeWeightU", "lbNamedTubeWeightL"})
            QCOMPARE(child<QLabel>(window.get(), name)->text(), QStringLiteral("工艺单中的纸管克重："));

        pages->setCurrentIndex(0);
        QCOMPARE(window->machinePanel()->spindleTree()->checkedCount(), 0);
        QVERIFY(child<QLineEdit>(window.get(), "leBFMachineNum")->text().isEmpty());
        QVERIFY(child<QListWidget>(window.get(), "lbxSelectedBFSpindles")->count() == 0);
        // The same number as before the switch. If the window still took 8003 as loaded, Enter
        // would change nothing and the tree would stay at 0 spindles.
        enterMachine(*window, QStringLiteral("8003"));
        QCOMPARE(window->machinePanel()->spindleTree()->checkedCount(), 256);
        QCOMPARE(child<QLineEdit>(window.get(), "edCyNo")->text(), QStringLiteral("B230613-05"));
        QVERIFY(prompts.shown().isEmpty());
    }

    // Typing shows the pick list under the field, Escape hides it, a click on a row loads the batch.
    void batchPickList() {
        const std::unique_ptr<TfmMain> window = readyWindow({QStringLiteral("-no-print")}, configured());
        QVERIFY(window);
        // The window can be ready before the background loader has finished its first refresh.
        // Waiting for it keeps the exact row comparison below from depending on timing.
        QVERIFY(QTest::qWaitFor([&] { return window->loader()->refreshCount() > 0; }, 20000));
        ScriptedPrompter prompts;
        child<QTabWidget>(window.get(), "pcMachineSpindles")->setCurrentIndex(1);
        auto* edit = child<QLineEdit>(window.get(), "edCyNo");
        auto* list = child<QListWidget>(window.get(), "lbxCyNo");
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClicks(edit, QStringLiteral("dt230613-0"));
        QCOMPARE(edit->text(), QStringLiteral("DT230613-0"));
        QVERIFY(list->isVisible());
        // One pixel below the lower edge of the field, converted to window coordinates. The
        // geometry of the list is relative to its own parent, so the two agree when that parent
        // covers the window from its origin.
        const QPoint below = edit->mapTo(window.get(), QPoint(0, edit->height() + 1));
        QCOMPARE(list->geometry().topLeft(), below);
        QCOMPARE(list->width(), edit->width());
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows << list->item(i)->text();
        QCOMPARE(rows, (QStringList{"DT230613-01", "DT230613-02", "DT230613-03", "DT230613-04"}));
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(list->isHidden());

        // Escape hid the list but kept the text, so the 2 completes it to DT230613-02. The list
        // comes back with the one batch that matches.
        QTest::keyClick(edit, Qt::Key_2);
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 1);
        const QRect row = list->visualItemRect(list->item(0));
        // visualItemRect() is in viewport coordinates, so the click has to go to the viewport and
        // not to the list widget.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(list->isHidden());
        QCOMPARE(edit->text(), QStringLiteral("DT230613-02"));
        QCOMPARE(child<QLineEdit>(window.get(), "edCySpec")->text(), QStringLiteral("2070/48F+40D"));
        QVERIFY(prompts.shown().isEmpty());

        // Ctrl+Backspace takes the text before the caret, Ctrl+Delete the text after it.
        edit->setCursorPosition(8);
        // "DT230613" has 8 characters, so the caret stands before the hyphen; deleting up to it
        // leaves "-02" with the caret at 0. Below, the caret at 1 stands after the hyphen, and
        // deleting the rest leaves "-".
        QTest::keyClick(edit, Qt::Key_Backspace, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("-02"));
        QCOMPARE(edit->cursorPosition(), 0);
        edit->setCursorPosition(1);
        QTest::keyClick(edit, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("-"));
        QCOMPARE(edit->cursorPosition(), 1);

        // A row chosen with the arrow keys and Enter: the batch loads and the tubes are weighed at once.
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("DT230613-0"));
        QTest::keyClick(edit, Qt::Key_Down);
        // The first Down reaches the first row, DT230613-01, and the second Down reaches
        // DT230613-02.
        QTest::keyClick(edit, Qt::Key_Down);
        // Has to be in place before Enter, because the weighing dialog opens modally while the key
        // is handled and something must close it.
        ModalWatch watch;
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->text(), QStringLiteral("DT230613-02"));
        QVERIFY(list->isHidden());
        QCOMPARE(watch.seen, QStringList{"TdlgWeighting 纸管称重"});
        QVERIFY(prompts.shown().isEmpty());
    }

    // Statistics and user management check the operator first; their windows open through hooks.
    void guardedWindowsCheckTheOperator_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opened"); // the operator the window was opened for; empty: none
        QTest::newRow("admin switch") << QStringList{"-admin"} << QString() << QStringLiteral("管理员");
        // A missing permission does not end the matter: the name prompt follows, and the window
        // opens for the name typed there, not for the bound user. In the next row the prompt gets
        // no name and nothing opens.
        QTest::newRow("bound user without the permission, typed name")
            << QStringList{"-bind", "271828182800545156"} << QStringLiteral("王芳代班")
            << QStringLiteral("王芳代班");
        QTest::newRow("bound user without the permission, no name")
            << QStringList{"-bind", "271828182800545156"} << QString() << QString();
        QTest::newRow("bound user with the permission")
            << QStringList{"-bind", "314159265306458957"} << QString() << QStringLiteral("李娜");
    }
    void guardedWindowsCheckTheOperator() {
        QFETCH(QStringList, options);
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        const std::unique_ptr<TfmMain> window = readyWindow(options, configured());
        QVERIFY(window);
        QStringList openedFor;
        // The signal is the hook, and its argument shows on whose behalf the window would open.
        // The list also reveals a second request, which a single string would hide.
        QObject::connect(window.get(), &TfmMain::statisticsRequested,
                         [&](const TOperatorIdentity& op) { openedFor << op.OperatorName; });
        ScriptedPrompter prompts;
        prompts.answerInput(typed);
        child<QToolButton>(window.get(), "sbtStat")->click();
        QCOMPARE(openedFor, opened.isEmpty() ? QStringList() : QStringList{opened});
    }

    void dateWarning() {
        TestEnv::resetSettings(configured());
        TfmMain window;
        auto* date = child<QDateEdit>(&window, "dtpProdDate");
        auto* warning = child<QLabel>(&window, "lbDateWarning");
        QVERIFY(warning->isHidden());
        // One day back is enough to show the warning and turn the field red. Returning to today
        // must undo both.
        date->setDate(QDate::currentDate().addDays(-1));
        QVERIFY(!warning->isHidden());
        QCOMPARE(date->palette().color(QPalette::Base), QColor(Qt::red));
        date->setDate(QDate::currentDate());
        QVERIFY(warning->isHidden());
        // The normal background of this field is the tooltip colour of the application's palette,
        // not its Base colour, so that is the one to compare with.
        QCOMPARE(date->palette().color(QPalette::Base), QPalette().color(QPalette::ToolTipBase));
    }

    void unknownBatchResetsTheWindow() {
        const std::unique_ptr<TfmMain> window = readyWindow({QStringLiteral("-no-print")}, configured());
        QVERIFY(window);
        ScriptedPrompter prompts;
        child<QTabWidget>(window.get(), "pcMachineSpindles")->setCurrentIndex(1);
        auto* edit = child<QLineEdit>(window.get(), "edCyNo");
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("DT999"));
        // No row was chosen, so Enter looks up the typed text itself. Besides the message, the
        // field is emptied and the pick list put away, ready for the next entry.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(prompts.messages(), QStringList{"批号 DT999 不存在"});
        QVERIFY(edit->text().isEmpty());
        QVERIFY(child<QListWidget>(window.get(), "lbxCyNo")->isHidden());
    }

    void progressPanel_data() {
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("limeColumns");
        QTest::addColumn<bool>("text");
        QTest::newRow("none") << -1 << 0 << false;
        QTest::newRow("0 %") << 0 << 0 << true;
        QTest::newRow("40 %") << 40 << 20 << true;
        QTest::newRow("100 %") << 100 << 50 << true;
        // One lime column stands for 2 %, so 40 gives 20 and 100 gives 50. Above 100 the bar stays
        // at 50 columns and the text is left out; -1 means no progress and gives the bare
        // background.
        QTest::newRow("150 %") << 150 << 50 << false;
    }
    void progressPanel() {
        QFETCH(int, progress);
        QFETCH(int, limeColumns);
        QFETCH(bool, text);
        const QColor background(0xF0, 0xF0, 0xF0);
        QImage image(TMainStatusBar::ProgressPanelWidth, 20, QImage::Format_RGB32);
        // Blue is a colour the panel does not use, so a column the drawing leaves out remains blue
        // and is counted below.
        image.fill(Qt::blue);
        {
            // The painter lives in a block of its own so that it has finished with the image
            // before the pixels are read.
            QPainter canvas(&image);
            TMainStatusBar::drawProgressPanel(canvas, image.rect(), progress, background);
        }
        int lime = 0, dark = 0, blue = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb top = image.pixel(x, 0); // the text stays clear of the top row
            lime += top == QColor(0x00, 0xFF, 0x00).rgb();
            blue += top == QColor(Qt::blue).rgb();
            for (int y = 0; y < image.height(); ++y)
                dark += qGray(image.pixel(x, y)) < 64;
        }
        QCOMPARE(lime, limeColumns);
        QCOMPARE(blue, 0);
        QCOMPARE(dark > 0, text);
    }

    void progressMessageRedrawsThePanel() {
        TestEnv::resetSettings(configured());
        TfmMain window;
        QCOMPARE(window.mainStatusBar()->progress(), -1);
        // Progress arrives as a message to the window, so the new value is waited for while events
        // are processed. Before the first message it is -1, the value for no progress.
        postProgress(&window, 42);
        QTRY_COMPARE(window.mainStatusBar()->progress(), 42);
    }

    void secondStartRestoresAMinimisedWindow() {
        TestEnv::resetSettings(configured());
        TfmMain window;
        window.showMinimized();
        QVERIFY(window.isMinimized());
        // Called directly, in place of a real second process, with the options that start would
        // have been given. The window must be both restored and visible afterwards.
        window.onSecondInstance({QStringLiteral("-no-print")});
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }
};

// Creates the QApplication and runs the private slots as cases. The class with Q_OBJECT is defined
// in a .cpp, so its generated .moc has to be included after it, or the program does not link.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
