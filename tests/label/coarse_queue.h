#pragma once

#include "tests/support/private_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

// A queue of the private CUPS whose driver reports 20 dpi, as Wine's reading of "*Resolution 203dpi"
// (20 x 3) gives: the fixture's label PPD with its only resolution changed. Like PrivateQueue::create
// it prints into a PDF file beside the fixture's output; the PrivateQueue removes queue and file.
inline bool createCoarseQueue(PrivateQueue& queue) {
    const QString folder =
        QFileInfo(TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("output"))).path();
    QFile fixture(TestEnv::serviceValue(QStringLiteral("cups"), QStringLiteral("ppd")));
    if (!fixture.open(QIODevice::ReadOnly))
        return false;
    QString ppd = QString::fromUtf8(fixture.readAll());
    ppd.replace(QStringLiteral("*DefaultResolution: 203dpi"), QStringLiteral("*DefaultResolution: 20dpi"));
    ppd.replace(QStringLiteral("*Resolution 203dpi/203 DPI: \"<</HWResolution[203 203]>>setpagedevice\""),
                QStringLiteral("*Resolution 20dpi/20 DPI: \"<</HWResolution[20 20]>>setpagedevice\""));
    const QString ppdPath = QDir(folder).filePath(queue.name + QStringLiteral(".ppd"));
    QFile out(ppdPath);
    if (!ppd.contains(QStringLiteral("20dpi")) || ppd.contains(QStringLiteral("203dpi")) ||
        !out.open(QIODevice::WriteOnly))
        return false;
    out.write(ppd.toUtf8());
    out.close();
    queue.output = QDir(folder).filePath(queue.name + QStringLiteral(".pdf"));
    QProcess p;
    p.start(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), queue.name, QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("file://") + queue.output, QStringLiteral("-P"), ppdPath});
    const bool created =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // The scheduler keeps its own copy of the driver.
    QFile::remove(ppdPath);
    return created;
}

// What a print to such a queue is refused with.
inline QString coarseQueueRefusal(const QString& queue) {
    return QStringLiteral("打印机\"%1\"的打印精度是20dpi，低于100dpi，打印出的二维码无法识别。"
                          "请在打印机驱动中设置正确的打印精度，或者重新设置打印机")
        .arg(queue);
}
