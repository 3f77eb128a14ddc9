#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// The per-user settings file: name=value lines, held in memory in file order.
//
// Names compare case-insensitively and the first of two equal names wins; a line without "="
// is kept but never matches. The file is UTF-8 with CR LF after every line and is sorted just
// before each write. Write failures are silent: Modified stays set and the next Save retries.
class TAppConfig {
public:
    explicit TAppConfig(const QString& fileName, bool autoSave = false);
    // A store without a file: read from text as Load() reads the file, and Save() keeps what it would
    // write in savedText() instead. The same reading, sorting and writing, in memory.
    static std::unique_ptr<TAppConfig> fromText(const QByteArray& text);
    ~TAppConfig();

    TAppConfig(const TAppConfig&) = delete;
    TAppConfig& operator=(const TAppConfig&) = delete;

    void Load();
    void Save();

    QString GetValue(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    // Returns the stored value; an absent or empty one is replaced by the default, saved at once.
    QString GetValueDef(const QString& name, const QString& defaultValue);
    // The number under the name, or the default when the text is empty or not a number.
    // An absent key is stored with an empty value (through GetValueDef).
    double GetFloat(const QString& name, double defaultValue);
    // Integer keys: read with a fallback that is not written back.
    int GetInt(const QString& name, int defaultValue) const;
    QString GetCardReaderDevice();

    bool Modified = false;
    bool AutoSave = false;
    QString FileName;

    // The lines in memory, in their current order.
    const QStringList& lines() const { return m_lines; }
    // True when the file existed at start but could not be read; it is then never overwritten.
    bool loadFailed() const { return m_loadFailed; }
    // A store without a file: the bytes of its last save (empty before the first).
    const QByteArray& savedText() const { return m_savedText; }

    inline static const QString CardReaderKey = QStringLiteral("读卡器设备");
    inline static const QString DefaultCardReader = QStringLiteral("\\\\?\\HID#VID_FFFF&PID_0035");

private:
    TAppConfig() = default;
    int indexOfName(const QString& name) const;
    // The lines of the file's bytes.
    void parse(QByteArray data);
    // Sorts the lines as the file has them and returns the bytes the file gets.
    QByteArray sortedText();

    QStringList m_lines;
    bool m_loadFailed = false;
    bool m_inMemory = false;
    QByteArray m_text;      // without a file: the text it was read from
    QByteArray m_savedText; // without a file: the text of the last save
};

// The process-wide store in the per-user folder, created on first use.
TAppConfig& AppConfig();
// Saves the process-wide store when modified and frees it; called at program end.
void FinalizeAppConfig();
