// Release work without the window: make the release key pair, and sign and upload a build of the
// program to the software library, from which the workstations upgrade themselves.
//
//   tubrika-release keygen <private key file> <public key file>
//   tubrika-release upload <program file> --version "yyyy-mm-dd hh:nn:ss"
//                          [--key <private key file>] [--target <tag>] [--note <text>]
//
// The private key comes from --key or $TUBRIKA_RELEASE_KEY and is only read for the signature. The
// library is reached through the same option file as the program ($TUBRIKA_SOFTLIB_CNF, else
// software_lib.cnf in the per-user folder).

#include "app/app_identity.h"
#include "app/process_protection.h"
#include "update/file_server.h"
#include "update/release_signature.h"
#include "update/self_update.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

namespace {

void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

int usage() {
    print(stderr, QStringLiteral("用法：tubrika-release keygen <私钥文件> <公钥文件>\n"
                                 "      tubrika-release upload <程序文件> --version \"yyyy-mm-dd hh:nn:ss\" "
                                 "[--key <私钥文件>] [--target <系统标记>] [--note <说明>]"));
    return 2;
}

int keygen(const QStringList& args) {
    if (args.size() != 2)
        return usage();
    QString error;
    if (!generateReleaseKeyPair(args.at(0), args.at(1), error)) {
        print(stderr, QStringLiteral("生成密钥失败：%1").arg(error));
        return 1;
    }
    print(stdout, QStringLiteral("私钥：%1（只有发布的管理员保存）\n公钥：%2（编译时用 -DTUBRIKA_RELEASE_PUBLIC_KEY=%2）")
                      .arg(args.at(0), args.at(1)));
    return 0;
}

int upload(QCommandLineParser& parser) {
    const QStringList files = parser.positionalArguments().mid(1);
    const QString version = parser.value(QStringLiteral("version"));
    if (files.size() != 1 || version.isEmpty())
        return usage();
    static const QRegularExpression versionPattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    if (!versionPattern.match(version).hasMatch()) {
        print(stderr, QStringLiteral("版本必须是 yyyy-mm-dd hh:nn:ss 格式：%1").arg(version));
        return 2;
    }
    QString keyFile = parser.value(QStringLiteral("key"));
    if (keyFile.isEmpty())
        keyFile = qEnvironmentVariable(ReleaseKeyVariable);
    if (keyFile.isEmpty()) {
        print(stderr, QStringLiteral("没有指定私钥：--key <私钥文件> 或环境变量 %1").arg(QLatin1String(ReleaseKeyVariable)));
        return 2;
    }
    QString error;
    std::unique_ptr<TReleaseSigner> signer = TReleaseSigner::fromKeyFile(keyFile, error);
    if (!signer) {
        print(stderr, QStringLiteral("私钥不可用：%1").arg(error));
        return 1;
    }
    const QString target =
        parser.isSet(QStringLiteral("target")) ? parser.value(QStringLiteral("target")) : AppIdentity::TargetSystem;
    const QString note =
        parser.isSet(QStringLiteral("note")) ? parser.value(QStringLiteral("note")) : TSelfUpdate::UploadNote;

    TFileSerevrManager library;
    int last = -2;
    const bool ok = library.Upload(
        files.first(), target,
        [&last](int percent) {
            if (percent / 10 != last / 10 || percent < 0) {
                std::fprintf(stderr, "%d%%\n", percent < 0 ? 100 : percent);
                last = percent;
            }
        },
        error, note, version, signer.get());
    if (!ok) {
        print(stderr, QStringLiteral("上传失败：%1").arg(error));
        return 1;
    }
    print(stdout, QStringLiteral("上传成功：%1 %2 %3").arg(files.first(), target, version));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // It holds the release key and the library's password: no core file of them.
    protectProcessMemory();
    QCoreApplication app(argc, argv);
    AppIdentity::registerIdentity();
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("version"), QStringLiteral("version text"), QStringLiteral("text")},
                       {QStringLiteral("key"), QStringLiteral("private key file"), QStringLiteral("file")},
                       {QStringLiteral("target"), QStringLiteral("target system tag"), QStringLiteral("tag")},
                       {QStringLiteral("note"), QStringLiteral("note"), QStringLiteral("text")}});
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, parser.errorText());
        return usage();
    }
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usage();
    if (args.first() == QLatin1String("keygen"))
        return keygen(args.mid(1));
    if (args.first() == QLatin1String("upload"))
        return upload(parser);
    return usage();
}
