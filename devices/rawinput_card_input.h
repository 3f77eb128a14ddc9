#pragma once

#include "devices/win_rawinput.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// The platform's raw-input record (RAWINPUT of <windows.h>), kept out of this header.
struct tagRAWINPUT;

// One key event of the reader as the raw keyboard input reports it.
struct ReaderKey {
    int vkey = 0;      // Windows virtual-key code
    bool down = false; // make (also auto-repeat) or break
    int scanCode = 0;  // the make code, 0xE000 added for a key with the E0 prefix
};

// Whether the device with that name is the configured reader: the fragment occurs in it, letter case
// not counting (Windows spells the same device path in either case). An empty fragment names no device.
bool matchesRawInputReader(const QString& deviceName, const QString& fragment);

// The reader's key in a raw-input record of the device with that name, or nothing when the record is
// not a keyboard's, the device is not the configured reader, or the record carries no real key (the
// fake key 0xFF of an escape sequence, a keyboard overrun). No call into the platform.
std::optional<ReaderKey> readerKeyFromRawInput(const tagRAWINPUT& input, const QString& deviceName,
                                               const QString& fragment);

// The reader's keystrokes that the program's windows will still receive as ordinary key messages.
//
// Raw input does not take a key away from the focused control: the system first posts WM_INPUT for a
// key and then, as it comes to it in the thread's input, the usual WM_KEYDOWN / WM_KEYUP (or the
// WM_SYS... ones while Alt is down). Each reader key seen in a WM_INPUT of the foreground program is
// noted here; the key message that matches the oldest noted key (same direction, same virtual-key
// code or same scan code) is the reader's and is swallowed, and the note is consumed. A key message
// with no note is the ordinary keyboard's and passes.
//
// A swallowed key message produces no character: the native event filter runs before the event
// dispatcher's TranslateMessage, so no WM_CHAR is made of it. Where a message loop of its own (a
// native dialog's) translates before the filter sees the message, the WM_CHAR / WM_SYSCHAR /
// WM_DEADCHAR / WM_SYSDEADCHAR that follows a swallowed key message is swallowed too: it comes before
// any later key message, so any key message ends that allowance.
//
// Notes older than MaxAgeMs are dropped: a key message that never came (the focus went elsewhere in
// between) must not make an ordinary key vanish later. Key messages carry no device, so a key of the
// ordinary keyboard pressed in the same moment as the same key of the reader may be swallowed in its
// place; the count of swallowed keys stays right.
class ReaderKeystrokes {
public:
    static constexpr quint64 MaxAgeMs = 500;
    // More than a card number with its modifiers and releases; the oldest notes go first.
    static constexpr int MaxEntries = 128;

    explicit ReaderKeystrokes(TickClock clock = systemTickMs);

    // A reader key seen in a WM_INPUT while the program was in the foreground.
    void add(const ReaderKey& key);
    // Whether the keyboard message (WM_KEYDOWN .. WM_SYSDEADCHAR) is the reader's and is to be
    // swallowed. Other messages are never swallowed.
    bool swallow(unsigned message, quintptr wParam, qintptr lParam);
    // Notes still waiting for their key message.
    int size();
    void clear();

private:
    struct Entry {
        ReaderKey key;
        quint64 tick = 0;
    };
    void dropOld(quint64 now);

    TickClock m_clock;
    std::deque<Entry> m_entries;
    // A character message made of the last swallowed key message may still come, until this time.
    bool m_charMayFollow = false;
    quint64 m_charTick = 0;
};

// The Windows side of the card reader: raw keyboard input tells the reader's keystrokes apart from the
// ordinary keyboard's by the device that typed them.
//
// One process-wide instance. While some reader is attached, a message-only window of the GUI thread
// is registered for raw keyboard input (usage page 1, usage 6) with RIDEV_INPUTSINK, so that a swipe
// also reaches the reader while another program is in the foreground, and RIDEV_DEVNOTIFY, so that
// plugging the reader in or out is seen; the window's own procedure reads WM_INPUT, also in the
// message loops of native dialogs. A key of a device whose name contains a reader's fragment goes to
// the latest live reader naming it (a dialog's reader takes the card from the main window's while it
// lives). The registration is dropped when the last reader goes.
//
// The same instance is a native event filter of the application while a reader is attached: it
// swallows the key messages of the reader's keystrokes (see ReaderKeystrokes), so that a card number
// is not also typed into the focused control. What it cannot catch: a swipe while another program has
// the focus sends that program the reader's key messages, which never pass through this process (the
// WM_INPUT comes to us with RIM_INPUTSINK and there is nothing to swallow here); and a key message
// that reaches a window without passing the event dispatcher or a Qt window's procedure.
//
// Raw keyboard input is registered once per process: another registration of keyboards in the process
// would take the input from this window. When the window cannot be created or the registration is
// refused, the reason goes to the log and the program goes on without a reader.
class RawInputCardInput : public QAbstractNativeEventFilter {
public:
    static RawInputCardInput& instance();

    void attach(TRawInputKeyboard* reader);
    void detach(TRawInputKeyboard* reader);

    // Whether raw keyboard input is registered for the message-only window now.
    bool registered() const { return m_registered; }
    // Names of the keyboards met so far (device handles still present), sorted.
    QStringList deviceNames() const;
    // Puts a device's name where a lookup finds it first; tests give recorded devices their names.
    void rememberDeviceName(void* device, const QString& name);

    // One raw-input record; foreground: it came with RIM_INPUT rather than RIM_INPUTSINK.
    void handleRawInput(const tagRAWINPUT& input, bool foreground);
    // WM_INPUT_DEVICE_CHANGE: change is GIDC_ARRIVAL or GIDC_REMOVAL.
    void handleDeviceChange(quintptr change, void* device);

    ReaderKeystrokes& keystrokes() { return m_keystrokes; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    RawInputCardInput() = default;
    ~RawInputCardInput() override = default;

    void start();
    void stop();
    friend class RawInputWindow;
    // Reads the record of a WM_INPUT and handles it; a record that cannot be read is logged.
    void readRawInput(qintptr rawInputHandle, bool foreground);
    // The device's name: from the cache, else from the system (then cached); empty when unknown.
    QString deviceName(void* device);
    // Logs the keyboards present and whether the reader is among them.
    void listKeyboards(const QString& fragment);
    TRawInputKeyboard* target(const QString& deviceName) const;

    QList<TRawInputKeyboard*> m_readers;
    void* m_window = nullptr;
    bool m_registered = false;
    bool m_filtering = false;
    QHash<void*, QString> m_names;
    ReaderKeystrokes m_keystrokes;
};
