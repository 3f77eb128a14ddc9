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
// exit code 1. A first connection that fails because the server cannot be reached is ready offline
// instead when the per-user folder holds a copy of the current production day: the station then
// works from the copy, with the bound card's user as the last online start kept it, until the
// server answers. Destroying it frees the bound user, the card reader and the loader, in that order.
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
    // How long a start without the server waits for the loader to take up the copy in the file.
    static constexpr int CopyFileWaitMs = 5000;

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
    // The bound card's user was read anew (back online); boundUser() may be another object now.
    void boundUserChanged();
    void progress(int percent);

private:
    void FormActivate();
    void afterShow();
    void dbConnecting();
    void dbConnected();
    void dbConnectFailed();
    // The start without the server: the loader takes up the copy in the file, then copyFileChecked
    // decides between offline and failed.
    void lookForDayCopy();
    void copyFileChecked();
    void startOffline();
    void failStart();
    // From the server; a lookup that fails keeps whom the station had. What the server said is kept
    // for a start without it.
    void bindCard();
    // The user the last online start kept for the bound card, for a start without the server.
    void bindKeptUser();
    // The keep-alive's look at the server: the loader finding it gone takes the station offline
    // before an operator waits for it; the loader reaching it again after that has the data
    // module try the station's own connection.
    void watchServer();

    QWidget* m_window;
    State m_state = State::Created;
    bool m_activated = false;
    bool m_windowClosed = false;
    bool m_copyFileChecked = false;
    std::unique_ptr<TUserInfo> m_boundUser;
    std::unique_ptr<TRawInputKeyboard> m_cardReader;
    std::unique_ptr<TBackgroundErpDB> m_loader;
};

// What a failed first connection tells the operator: the client library's error after the fixed
// caption, then the option file the connection was set up from (or looked for: without it the
// built-in defaults were used) and the README section that explains the file, so that a fresh
// workstation says what is missing. A file that was named (optionFileMayBeAbsent false) and is not
// there was not replaced by the defaults: the error says so.
QString connectFailedText(const QString& error, const QString& optionFile, const QString& readme,
                          bool optionFileMayBeAbsent = true);

// Where the station keeps its copy of the day's production data: "day-copy.cbor" in the per-user folder.
QString dayCopyFile();
// Where the bound card's user is kept for a start without the server: "bound-user.cbor" there too.
QString boundUserFile();

// The README installed beside the program in programFolder (<prefix>/bin → <prefix>/share/doc/tubrika/),
// else "README.md" of the source folder.
QString readmeLocation(const QString& programFolder);
