#pragma once

#include <QByteArray>
#include <QString>

// Text in the system's ANSI code page, as the reader's Alt codes produce it. On Windows that is the
// workstation's code page; elsewhere it is taken to be GBK, the code page of the mill's systems.
QString ansiCodePageToText(const QByteArray& bytes);

// GBK through the C library's converter. Bytes that do not form a character become U+FFFD.
QString gbkToTextWithIconv(const QByteArray& bytes);
