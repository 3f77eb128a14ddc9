#include "app/app_cfg.h"

#include "app/app_identity.h"
#include "app/app_logger.h"
#include "app/private_files.h"
#include "app/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <memory>

namespace {

QStringView nameOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QStringView() : QStringView(line).left(eq);
}

std::unique_ptr<TAppConfig>& globalConfig() {
    static std::unique_ptr<TAppConfig> config;
    return config;
}

} // namespace

TAppConfig::TAppConfig(const QString& fileName, bool autoSave) : AutoSave(autoSave), FileName(fileName) {
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    Load();
}

std::unique_ptr<TAppConfig> TAppConfig::fromText(const QByteArray& text) {
    std::unique_ptr<TAppConfig> cfg(new TAppConfig);
    cfg->m_inMemory = true;
    cfg->m_text = text;
    cfg->Load();
    return cfg;
}

TAppConfig::~TAppConfig() {
    if (Modified)
        Save();
}

void TAppConfig::Load() {
    m_lines.clear();
    Modified = false;
    m_loadFailed = false;
    if (m_inMemory) {
        parse(m_text);
        return;
    }
    QFile file(FileName);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Keep going with an empty store, and leave the unreadable file alone so that
        // nothing the operator had configured is overwritten by defaults.
        m_loadFailed = true;
        AppLog().ErrorFmt("读取配置文件[%s]失败：%s", FileName, file.errorString());
        return;
    }
    parse(file.readAll());
}

void TAppConfig::parse(QByteArray data) {
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    if (text.isEmpty())
        return;
    m_lines = text.split(QStringLiteral("\n"));
    // A final line break ends the last line; it does not start another one.
    if (m_lines.last().isEmpty())
        m_lines.removeLast();
    for (QString& line : m_lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
}

void TAppConfig::Save() {
    if (!Modified || m_loadFailed)
        return;
    const QByteArray data = sortedText();
    if (m_inMemory) {
        m_savedText = data;
        Modified = false;
        return;
    }
    // Written through a temporary file, so a failed write never leaves half a file behind.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Owner-only, also when an earlier file had other rights.
    file.setPermissions(PrivateFiles::FileRights);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return;
    }
    if (commitWhole(file))
        Modified = false;
}

QByteArray TAppConfig::sortedText() {
    // By whole line, letter case ignored; lines of one name stay in their order, so that the first of
    // them still counts once the file is read again. Those lines begin with the same "name=" and so
    // are neighbours in this order anyway.
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const QString& a, const QString& b) {
        const QStringView nameA = nameOf(a);
        const QStringView nameB = nameOf(b);
        if (!nameA.isNull() && !nameB.isNull() && nameA.compare(nameB, Qt::CaseInsensitive) == 0)
            return false;
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    QByteArray data;
    for (const QString& line : m_lines) {
        data += line.toUtf8();
        data += "\r\n";
    }
    return data;
}

int TAppConfig::indexOfName(const QString& name) const {
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString& line = m_lines.at(i);
        if (!line.contains(QLatin1Char('=')))
            continue;
        if (nameOf(line).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TAppConfig::GetValue(const QString& name) const {
    const int i = indexOfName(name);
    if (i < 0)
        return QString();
    const QString& line = m_lines.at(i);
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

void TAppConfig::SetValue(const QString& name, const QString& value) {
    const QString line = name + QLatin1Char('=') + value;
    const int i = indexOfName(name);
    if (i >= 0)
        m_lines[i] = line;
    else
        m_lines.append(line);
    Modified = true;
    if (AutoSave)
        Save();
}

QString TAppConfig::GetValueDef(const QString& name, const QString& defaultValue) {
    const QString value = GetValue(name);
    if (!value.isEmpty())
        return value;
    SetValue(name, defaultValue);
    Save();
    return defaultValue;
}

double TAppConfig::GetFloat(const QString& name, double defaultValue) {
    const QString text = GetValueDef(name, QString());
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : defaultValue;
}

int TAppConfig::GetInt(const QString& name, int defaultValue) const {
    bool ok = false;
    const int value = GetValue(name).trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

QString TAppConfig::GetCardReaderDevice() {
    QString value = GetValue(CardReaderKey);
    if (value.isEmpty()) {
        value = DefaultCardReader;
        SetValue(CardReaderKey, value);
    }
    return value;
}

TAppConfig& AppConfig() {
    auto& config = globalConfig();
    if (!config)
        config = std::make_unique<TAppConfig>(AppIdentity::userFolder() + QLatin1Char('/') +
                                              AppIdentity::ApplicationName + QStringLiteral(".cfg"));
    return *config;
}

void FinalizeAppConfig() {
    auto& config = globalConfig();
    if (!config)
        return;
    config->Save();
    config.reset();
}
