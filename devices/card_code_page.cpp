#include "devices/card_code_page.h"

#ifdef Q_OS_WIN
#include <QStringDecoder>
#endif

#ifndef Q_OS_WIN
#include <cerrno>
#include <iconv.h>
#endif

QString gbkToTextWithIconv(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    Q_UNUSED(bytes);
    return QString();
#else
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1))
        return QString(bytes.size(), QChar::ReplacementCharacter);
    QByteArray in = bytes;
    char* inPtr = in.data();
    size_t inLeft = size_t(in.size());
    QByteArray out(in.size() * 4 + 4, '\0');
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    QString text;
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        // An invalid or cut-off sequence: keep what came before, mark the byte and go on.
        text += QString::fromUtf8(out.constData(), out.size() - qsizetype(outLeft));
        text += QChar::ReplacementCharacter;
        outPtr = out.data();
        outLeft = size_t(out.size());
        ++inPtr;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    text += QString::fromUtf8(out.constData(), out.size() - qsizetype(outLeft));
    iconv_close(cd);
    return text;
#endif
}

QString ansiCodePageToText(const QByteArray& bytes) {
#ifdef Q_OS_WIN
    // On Windows the system converter is the ANSI code page.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
#else
    // Qt decodes GBK only when built with ICU, and then drops a cut-off lead byte without a trace;
    // the C library's converter is always there and marks it.
    return gbkToTextWithIconv(bytes);
#endif
}
