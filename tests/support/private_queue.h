#pragma once

#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

// A label queue of one test's own in the private CUPS, with the fixture's label PPD, printing into
// a PDF file beside the fixture's output; so tests printing at the same time write elsewhere, and a
// test can take its queue away again. Removed when destroyed.
struct PrivateQueue {
    QString name;
    QString output;

    explicit PrivateQueue(const QString& prefix)
        : name(prefix + QString::number(QCoreApplication::applicationPid())) {}
    ~PrivateQueue() {
        remove();
        QFile::remove(output);
    }

    bool create() {
        const QString folder =
            QFileInfo(TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("output"))).path();
        output = QDir(folder).filePath(name + QStringLiteral(".pdf"));
        QFile::remove(output);
        return lpadmin({QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                        QStringLiteral("file://") + output, QStringLiteral("-P"),
                        TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("ppd"))});
    }
    bool remove() { return lpadmin({QStringLiteral("-x"), name}); }

    // The job is done when the queue holds no job and the file is there.
    bool waitForOutput() const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            if (QFileInfo(output).size() > 0 && lpstatIdle())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Pages of the PDF the queue wrote (pdfinfo); -1 when it cannot be read.
    int pages() const {
        QProcess p;
        p.start(QStringLiteral("pdfinfo"), {output});
        p.waitForFinished(120000);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(QString::fromUtf8(p.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

private:
    static bool lpadmin(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("lpadmin"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool lpstatIdle() const {
        QProcess p;
        p.start(QStringLiteral("lpstat"), {QStringLiteral("-o"), name});
        p.waitForFinished(30000);
        return p.readAllStandardOutput().trimmed().isEmpty();
    }
};
