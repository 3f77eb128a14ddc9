#pragma once

#include <QObject>

#include <memory>

class QEvent;
class QWidget;
class TBackgroundErpDB;
class TRawInputKeyboard;
class TUserInfo;

// The main window's way from its first activation to a working station, and back out: the card
// reader, the connection to the ERP database, the bound card, the background batch lists and the
// timers. created → connecting (first activation) → ready, or failed, which ends the run loop with
// exit code 1. Destroying it frees the bound user, the card reader and the loader, in that order.
class TMainConnection : public QObject {
    Q_OBJECT
public:
    enum class State { Created, Connecting, Ready, Failed };

    explicit TMainConnection(QWidget* window);
    ~TMainConnection() override;

    State state() const { return m_state; }
    const TUserInfo* boundUser() const { return m_boundUser.get(); }
    const TRawInputKeyboard* cardReader() const { return m_cardReader.get(); }
    TBackgroundErpDB* loader() const { return m_loader.get(); }

    // The window became active; only the first time counts.
    void windowActivated();
    // The window's private messages and the ERP module's; true when the event was one of them.
    bool handleMessage(QEvent* event);
    // The window closes: no more keep-alive.
    void windowClosed();

    static constexpr int LoaderEndWaitMs = 300;

signals:
    // What the window does at each step. First activation, with the window disabled: maximise,
    // production date, focus.
    void prepareWindow();
    // After connecting has begun: a fresh workstation is led through its settings.
    void firstRunSettings();
    void statusText(const QString& text);
    // Connected and bound: buttons for the bound user, focus.
    void ready();
    void keepAlive();
    // The server answers again after an outage: the copy is being read anew.
    void backOnline();
    void progress(int percent);

private:
    void FormActivate();
    void afterShow();
    void dbConnecting();
    void dbConnected();
    void dbConnectFailed();
    void bindCard();
    // The keep-alive's look at the server: the loader finding it gone takes the station offline
    // before an operator waits for it; the loader reaching it again after that has the data
    // module try the station's own connection.
    void watchServer();

    QWidget* m_window;
    State m_state = State::Created;
    bool m_activated = false;
    bool m_windowClosed = false;
    std::unique_ptr<TUserInfo> m_boundUser;
    std::unique_ptr<TRawInputKeyboard> m_cardReader;
    std::unique_ptr<TBackgroundErpDB> m_loader;
};

// What a failed first connection tells the operator: the client library's error after the fixed
// caption, then the option file the connection was set up from (or looked for: without it the
// built-in defaults were used) and the README section that explains the file, so that a fresh
// workstation says what is missing.
QString connectFailedText(const QString& error, const QString& optionFile, const QString& readme);

// Where the station keeps its copy of the day's production data: "day-copy.cbor" in the per-user folder.
QString dayCopyFile();

// The README installed beside the program in programFolder (<prefix>/bin → <prefix>/share/doc/tubrika/),
// else "README.md" of the source folder.
QString readmeLocation(const QString& programFolder);
