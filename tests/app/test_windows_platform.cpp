// The Windows side of the program's platform seams: the per-user pipe of the single instance and its
// peer check, owner-only access lists of the per-user folders, flushing to the disk, and the end of
// the session. Runs as a Windows program (under Wine on the build machine).

#include "app/disk_sync.h"
#include "app/peer_credentials.h"
#include "app/private_files.h"
#include "app/quit_on_signal.h"
#include "app/save_file.h"
#include "app/single_instance.h"
#include "app/window_wait.h"
#include "app/windows_user.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

namespace {

constexpr char SecondInstanceMode[] = "--second-instance";

// The access list of a file or folder: whether it is protected (nothing inherited from the parent)
// and the string forms of the users its allowing entries name.
struct AccessList {
    bool read = false;
    bool isProtected = false;
    QStringList allowed;
};

AccessList accessListOf(const QString& path) {
    AccessList result;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return result;
    result.read = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (::GetSecurityDescriptorControl(descriptor, &control, &revision))
        result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        LPSTR text = nullptr;
        if (::ConvertSidToStringSidA(sid, &text)) {
            result.allowed << QString::fromLatin1(text);
            ::LocalFree(text);
        }
    }
    ::LocalFree(descriptor);
    return result;
}

// Wine keeps no access lists of files (it maps them to the Unix rights and back, approximately);
// what the system reads back is checked on Windows only.
bool underWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

} // namespace

class TestWindowsPlatform : public QObject {
    Q_OBJECT

private slots:
    void userIdentityIsTheSecurityIdentifier() {
        const QByteArray sid = currentUserIdentity();
        QVERIFY2(sid.startsWith("S-1-5-"), sid.constData());
        QCOMPARE(currentUserIdentity(), sid);
        // The pipe name is this user's: the identifier and the executable's name, hashed.
        const QString expected =
            QStringLiteral("Tubrika-") +
            QString::fromLatin1(
                QCryptographicHash::hash(sid + "/Tubrika", QCryptographicHash::Sha1).toHex().left(16));
        QCOMPARE(SingleInstance::keyFor(QStringLiteral("Tubrika")), expected);
        QVERIFY(SingleInstance::keyFor(QStringLiteral("Tubrika")) !=
                SingleInstance::keyFor(QStringLiteral("Tubrika-next")));
    }

    // A later start in another process of the same user hands its arguments over through the pipe.
    void secondStartHandsItsArgumentsOver() {
        const QString key = SingleInstance::keyFor(QStringLiteral("test-windows-platform"));
        SingleInstance first(key);
        QCOMPARE(first.start({}), SingleInstance::Role::Server);
        QVERIFY(SingleInstance::isRunning(key));
        QSignalSpy handed(&first, &SingleInstance::secondInstance);

        QProcess second;
        const QStringList args = {QStringLiteral("--机台"), QStringLiteral("A 01"), QString()};
        second.start(QCoreApplication::applicationFilePath(),
                     QStringList{QString::fromLatin1(SecondInstanceMode), key} + args);
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 1, 20000);
        QCOMPARE(handed.at(0).at(0).toStringList(), args);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), int(SingleInstance::Role::Client));

        first.release();
        QVERIFY(!SingleInstance::isRunning(key));
    }

    void peerCheckLooksAtTheClientsUser() {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(QStringLiteral("tubrika-test-peer-%1").arg(QCoreApplication::applicationPid())));
        QLocalSocket client;
        client.connectToServer(server.serverName());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        QLocalSocket* accepted = server.nextPendingConnection();
        QVERIFY(accepted);
        QVERIFY(peerIsSameUser(accepted->socketDescriptor()));
        QCOMPARE(peerProcessId(client.socketDescriptor()), QCoreApplication::applicationPid());

        QVERIFY(!peerIsSameUser(0));
        QVERIFY(!peerIsSameUser(qintptr(INVALID_HANDLE_VALUE)));
        QCOMPARE(peerProcessId(qintptr(INVALID_HANDLE_VALUE)), -1);
    }

    // The list the per-user folders get: this user alone, full control, inherited by everything inside.
    void ownerOnlyListNamesTheUserAlone() {
        PACL acl = WindowsUser::ownerOnlyAccessList(WindowsUser::current());
        QVERIFY(acl);
        QCOMPARE(int(acl->AceCount), 1);
        void* ace = nullptr;
        QVERIFY(::GetAce(acl, 0, &ace));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        QCOMPARE(int(allowed->Header.AceType), ACCESS_ALLOWED_ACE_TYPE);
        QCOMPARE(int(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)),
                 OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        QVERIFY(allowed->Mask == GENERIC_ALL || (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        const auto* sid = reinterpret_cast<const BYTE*>(&allowed->SidStart);
        const WindowsUser::Sid entry(sid, sid + ::GetLengthSid(const_cast<BYTE*>(sid)));
        QVERIFY(WindowsUser::same(entry, WindowsUser::current()));
        ::LocalFree(acl);
        QVERIFY(!WindowsUser::ownerOnlyAccessList({}));
    }

    void privateFolderAdmitsItsUserAlone() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("厂商/Tubrika"));
        QString error;
        QVERIFY2(PrivateFiles::ensureFolder(folder, &error), qPrintable(error));
        QVERIFY(QFileInfo(folder).isDir());
        // Twice is the same as once.
        QVERIFY2(PrivateFiles::ensureFolder(folder, &error), qPrintable(error));
        if (underWine())
            QSKIP("Wine keeps no access lists of files: read back on Windows only");

        const QString user = QString::fromLatin1(currentUserIdentity());
        const AccessList folderList = accessListOf(folder);
        QVERIFY(folderList.read);
        QVERIFY(folderList.isProtected);
        QCOMPARE(folderList.allowed, QStringList{user});

        // What the program writes there inherits the folder's list.
        QSaveFile file(folder + QStringLiteral("/Tubrika.cfg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[设置]\n");
        QVERIFY(commitWhole(file));
        QCOMPARE(accessListOf(file.fileName()).allowed, QStringList{user});
    }

    void linkOrFileInTheFolderPlaceIsRefused() {
        QTemporaryDir dir;
        QString error;
        const QString plainFile = dir.filePath(QStringLiteral("file"));
        QFile f(plainFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(!PrivateFiles::ensureFolder(plainFile, &error));
        QCOMPARE(error, QStringLiteral("%1不是本用户的文件夹").arg(QDir::cleanPath(plainFile)));

        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString link = dir.filePath(QStringLiteral("Tubrika"));
        const std::wstring linkPath = QDir::toNativeSeparators(link).toStdWString();
        const std::wstring target = QDir::toNativeSeparators(elsewhere).toStdWString();
        if (!::CreateSymbolicLinkW(linkPath.c_str(), target.c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
            ::GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES)
            QSKIP("this system makes no links for the user (Wine only pretends to)");
        QVERIFY(!PrivateFiles::ensureFolder(link, &error));
        QCOMPARE(error, QStringLiteral("%1不是本用户的文件夹").arg(QDir::cleanPath(link)));
        // Nothing was changed behind the link.
        QVERIFY(!accessListOf(elsewhere).isProtected);
    }

    void flushToTheDisk() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("journal")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("记录\n"), qint64(QByteArray("记录\n").size()));
        QVERIFY(file.flush());
        QVERIFY(file.handle() >= 0);
        QVERIFY(syncToDisk(file.handle()));
        file.close();
        QVERIFY(!syncToDisk(-1));
    }

    // Log-off and shutdown: the question ends the waits, a called-off end lets the program go on, and
    // the end itself runs inside WM_ENDSESSION, before the system ends the process.
    void sessionEndRunsTheEndInPlace() {
        quitOnTerminationSignals(this);
        int ended = 0;
        setEndInPlace([&] { ++ended; });
        const HWND window = ::FindWindowW(L"TubrikaSessionEnd", nullptr);
        QVERIFY(window);

        QCOMPARE(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), LRESULT(TRUE));
        QVERIFY(programEnding());
        ::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        QVERIFY(!programEnding());
        QCOMPARE(ended, 0);

        ::SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
        ::SendMessageW(window, WM_ENDSESSION, TRUE, 0);
        QCOMPARE(ended, 1);
        setEndInPlace(nullptr);
        setProgramRunning();
    }
};

int main(int argc, char* argv[]) {
    if (argc >= 3 && qstrcmp(argv[1], SecondInstanceMode) == 0) {
        // The later start of secondStartHandsItsArgumentsOver: its role is the exit code.
        QCoreApplication app(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        SingleInstance instance(arguments.at(2));
        return int(instance.start(arguments.mid(3)));
    }
    QCoreApplication app(argc, argv);
    TestWindowsPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_platform.moc"
