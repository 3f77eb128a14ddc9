/*
 * Keystrokes of the card reader are taken from Windows raw input, and the ordinary key messages
 * they also cause are kept from the widgets. A message-only window receives WM_INPUT;
 * handleRawInput() finds the reader object by device name, notes the key in m_keystrokes and
 * passes it to processKey(). nativeEventFilter() later asks m_keystrokes whether a key message
 * belongs to such a key and drops it if so. The first attach() starts this and the last detach()
 * stops it.
 */
#include "devices/rawinput_card_input.h"

#include "app/app_logger.h"

#include <QCoreApplication>

#include <algorithm>
#include <cwchar>
#include <vector>

#include <windows.h>

namespace {

// Page and usage together select keyboards; stop() must name the same pair as start() to undo the
// registration.
constexpr USHORT GenericDesktopPage = 1;
constexpr USHORT KeyboardUsage = 6;
// 0xFF is no key: the fake key of an escape sequence (E1 prefix of Pause, the fake Shift around
// numeric-pad navigation keys) that makes no key message of its own.
constexpr USHORT NoKey = 0xFF;
constexpr UINT RawInputFailed = UINT(-1);

// To be called right after the failing call, before another one replaces the error code.
QString lastErrorText() {
    return qt_error_string(int(GetLastError()));
}

// The result has the form of ReaderKey::scanCode, so the two can be compared: an lParam of
// 0x011C0001, the keypad Enter, gives 0xE01C.
int scanCodeOf(LPARAM lParam) {
    // Bits 16-23 of a key message are the scan code, bit 24 marks an extended (E0) key.
    return int((lParam >> 16) & 0xFF) | ((lParam & (LPARAM(1) << 24)) ? 0xE000 : 0);
}

} // namespace

// The message-only window that raw keyboard input is registered for. Its procedure sees WM_INPUT
// whichever message loop runs, Qt's or a native dialog's.
class RawInputWindow {
public:
    static HWND create(QString& error) {
        // The class is registered once and outlives the window, so a later start reuses it. After
        // a failure it stays 0 and the next call tries again.
        static ATOM windowClass = 0;
        const HINSTANCE module = GetModuleHandleW(nullptr);
        if (windowClass == 0) {
            WNDCLASSEXW wc = {};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = procedure;
            wc.hInstance = module;
            wc.lpszClassName = ClassName;
            windowClass = RegisterClassExW(&wc);
            if (windowClass == 0) {
                error = lastErrorText();
                return nullptr;
            }
        }
        const HWND window =
            CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
        if (!window)
            error = lastErrorText();
        return window;
    }

private:
    static constexpr const wchar_t* ClassName = L"TubrikaCardReaderInput";

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_INPUT:
            // RIM_INPUT means the program was in the foreground when the key was struck; otherwise
            // the record came because of RIDEV_INPUTSINK.
            RawInputCardInput::instance().readRawInput(qintptr(lParam),
                                                       GET_RAWINPUT_CODE_WPARAM(wParam) == RIM_INPUT);
            break; // DefWindowProc frees what the system keeps of the record
        case WM_INPUT_DEVICE_CHANGE:
            RawInputCardInput::instance().handleDeviceChange(quintptr(wParam),
                                                             reinterpret_cast<void*>(lParam));
            return 0;
        default:
            break;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

// Letter case is ignored, and an empty fragment matches nothing.
bool matchesRawInputReader(const QString& deviceName, const QString& fragment) {
    return !fragment.isEmpty() && deviceName.contains(fragment, Qt::CaseInsensitive);
}

std::optional<ReaderKey> readerKeyFromRawInput(const RAWINPUT& input, const QString& deviceName,
                                               const QString& fragment) {
    if (input.header.dwType != RIM_TYPEKEYBOARD || !matchesRawInputReader(deviceName, fragment))
        return std::nullopt;
    const RAWKEYBOARD& keyboard = input.data.keyboard;
    // Leaves out records that stand for no real key, including the one a keyboard sends when too
    // many keys are held.
    if (keyboard.VKey == 0 || keyboard.VKey >= NoKey || keyboard.MakeCode == KEYBOARD_OVERRUN_MAKE_CODE)
        return std::nullopt;
    ReaderKey key;
    key.vkey = keyboard.VKey;
    // Auto-repeat has no mark of its own and counts as another press.
    key.down = (keyboard.Flags & RI_KEY_BREAK) == 0;
    // Built like scanCodeOf(): make code 0x1C with the E0 flag gives 0xE01C.
    key.scanCode = int(keyboard.MakeCode & 0xFF) | ((keyboard.Flags & RI_KEY_E0) ? 0xE000 : 0);
    return key;
}

// The clock has to count milliseconds and must not run backwards, since ages are unsigned
// differences compared with MaxAgeMs.
ReaderKeystrokes::ReaderKeystrokes(TickClock clock) : m_clock(std::move(clock)) {}

void ReaderKeystrokes::add(const ReaderKey& key) {
    const quint64 now = m_clock();
    dropOld(now);
    m_entries.push_back({key, now});
    // Bounds the list when the key messages do not come; the oldest entries go first.
    while (m_entries.size() > std::size_t(MaxEntries))
        m_entries.pop_front();
}

// True when the message was caused by a noted reader key. Each entry accounts for one key message:
// a struck 5 leaves a press and a release, WM_KEYDOWN uses up the first, character messages may
// follow it, and WM_KEYUP uses up the second. The key must have been added before its message gets
// here, or the message passes.
bool ReaderKeystrokes::swallow(unsigned message, quintptr wParam, qintptr lParam) {
    const quint64 now = m_clock();
    switch (message) {
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
        // A key may make more than one (a character outside the basic plane); all come before the
        // next key message.
        return m_charMayFollow && now - m_charTick <= MaxAgeMs;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
        break;
    default:
        return false;
    }

    // Every key message ends the run of characters, so what an ordinary keyboard types next is not
    // taken for the reader's.
    m_charMayFollow = false;
    dropOld(now);
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const int vkey = int(wParam);
    const int scanCode = scanCodeOf(LPARAM(lParam));
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        // The scan code catches a key whose virtual-key code the raw input reports otherwise than
        // the key message (the numeric pad with NumLock).
        return e.key.down == down &&
               (e.key.vkey == vkey || ((scanCode & 0xFF) != 0 && e.key.scanCode == scanCode));
    });
    if (entry == m_entries.end())
        return false;
    // Removed at once, so the same key struck on another keyboard afterwards still gets through.
    m_entries.erase(entry);
    m_charMayFollow = true;
    m_charTick = now;
    return true;
}

// Expired entries are dropped before counting, so the number covers only keys that can still
// match.
int ReaderKeystrokes::size() {
    dropOld(m_clock());
    return int(m_entries.size());
}

void ReaderKeystrokes::clear() {
    m_entries.clear();
    m_charMayFollow = false;
}

// Entries are in order of time, so the search stops at the first young one. An entry exactly
// MaxAgeMs old still counts.
void ReaderKeystrokes::dropOld(quint64 now) {
    while (!m_entries.empty() && now - m_entries.front().tick > MaxAgeMs)
        m_entries.pop_front();
}

RawInputCardInput& RawInputCardInput::instance() {
    // Never destroyed: nothing of it may run after the application object is gone; the window and
    // the registration end with the process.
    static RawInputCardInput* const input = new RawInputCardInput;
    return *input;
}

void RawInputCardInput::attach(TRawInputKeyboard* reader) {
    const QString& fragment = reader->deviceName();
    if (fragment.isEmpty()) {
        AppLog().Error(QStringLiteral("读卡器设备名称为空，不使用读卡器"));
        return;
    }
    // Kept even when start() fails below, so a later attach() that succeeds serves this reader
    // too.
    if (!m_readers.contains(reader))
        m_readers.append(reader);
    // Tried again with every reader while it fails.
    if (!m_registered)
        start();
    listKeyboards(fragment);
}

void RawInputCardInput::detach(TRawInputKeyboard* reader) {
    m_readers.removeAll(reader);
    // stop() checks each part before undoing it, so it may also run when nothing was started.
    if (m_readers.isEmpty())
        stop();
}

QStringList RawInputCardInput::deviceNames() const {
    QStringList names = m_names.values();
    names.sort();
    return names;
}

// deviceName() looks here first, so a name put in by hand is used without asking the system.
void RawInputCardInput::rememberDeviceName(void* device, const QString& name) {
    m_names.insert(device, name);
}

// Each step has its own mark: when registration fails the window is kept, and the next attempt
// goes on from there.
void RawInputCardInput::start() {
    if (!m_window) {
        QString error;
        m_window = RawInputWindow::create(error);
        if (!m_window) {
            AppLog().ErrorFmt(QStringLiteral("无法创建读卡器的消息窗口：%s，读卡器不可用"), error);
            return;
        }
    }
    RAWINPUTDEVICE device = {};
    device.usUsagePage = GenericDesktopPage;
    device.usUsage = KeyboardUsage;
    // RIDEV_INPUTSINK delivers input while another program is in front and needs a target window;
    // RIDEV_DEVNOTIFY brings WM_INPUT_DEVICE_CHANGE.
    device.dwFlags = RIDEV_INPUTSINK | RIDEV_DEVNOTIFY;
    device.hwndTarget = HWND(m_window);
    if (!RegisterRawInputDevices(&device, 1, sizeof device)) {
        AppLog().ErrorFmt(QStringLiteral("无法注册原始键盘输入：%s，读卡器不可用"), lastErrorText());
        return;
    }
    m_registered = true;
    if (!m_filtering) {
        // Without an application object raw input is still read, but key messages are not
        // filtered.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->installNativeEventFilter(this);
            m_filtering = true;
        }
    }
}

void RawInputCardInput::stop() {
    if (m_filtering) {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        m_filtering = false;
    }
    if (m_registered) {
        RAWINPUTDEVICE device = {};
        device.usUsagePage = GenericDesktopPage;
        device.usUsage = KeyboardUsage;
        device.dwFlags = RIDEV_REMOVE;
        // Windows rejects RIDEV_REMOVE together with a target window.
        device.hwndTarget = nullptr;
        if (!RegisterRawInputDevices(&device, 1, sizeof device))
            AppLog().ErrorFmt(QStringLiteral("无法注销原始键盘输入：%s"), lastErrorText());
        // Cleared even after a failed removal, so the next attach() registers again with its new
        // window.
        m_registered = false;
    }
    if (m_window) {
        DestroyWindow(HWND(m_window));
        m_window = nullptr;
    }
    // Keys noted so far must not swallow messages after a new start.
    m_keystrokes.clear();
    // Handles of devices unplugged meanwhile would go unnoticed.
    m_names.clear();
}

void RawInputCardInput::readRawInput(qintptr rawInputHandle, bool foreground) {
    const HRAWINPUT handle = reinterpret_cast<HRAWINPUT>(rawInputHandle);
    // The first call only asks for the size, which is then rounded up to whole elements: on 64-bit
    // Windows a keyboard record takes 40 bytes and a RAWINPUT 48, so (40 + 47) / 48 = 1.
    UINT size = 0;
    if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 || size == 0)
        return;
    // Whole records, so that the header and the keyboard part are aligned.
    std::vector<RAWINPUT> buffer((size + sizeof(RAWINPUT) - 1) / sizeof(RAWINPUT));
    const UINT read = GetRawInputData(handle, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER));
    // A failed call returns UINT(-1), which differs from the size too, so one test covers both
    // cases.
    if (read != size) {
        AppLog().Error(QStringLiteral("GetRawInputData returned a wrong size data."));
        return;
    }
    handleRawInput(buffer.front(), foreground);
}

void RawInputCardInput::handleRawInput(const RAWINPUT& input, bool foreground) {
    if (input.header.dwType != RIM_TYPEKEYBOARD)
        return;
    const QString name = deviceName(input.header.hDevice);
    // The reader attached last comes first. The key is noted before processKey() runs, so its
    // message is already known if it is fetched during that call.
    for (auto it = m_readers.crbegin(); it != m_readers.crend(); ++it) {
        const std::optional<ReaderKey> key = readerKeyFromRawInput(input, name, (*it)->deviceName());
        if (!key)
            continue;
        // In the background the reader's key messages go to another program.
        if (foreground)
            m_keystrokes.add(*key);
        (*it)->processKey(key->vkey, key->down);
        // One keystroke goes to one reader, even if several name the device.
        return;
    }
}

void RawInputCardInput::handleDeviceChange(quintptr change, void* device) {
    if (change == GIDC_ARRIVAL) {
        // Registration announces the keyboards already present, which listKeyboards() has logged.
        const bool known = m_names.contains(device);
        // Asked only after the test above, because this call itself puts the name into m_names.
        const QString name = deviceName(device);
        if (!known && target(name))
            AppLog().InfoFmt(QStringLiteral("读卡器设备[%s]已连接"), name);
    } else if (change == GIDC_REMOVAL) {
        // The system no longer names a removed device; the handle may come back for another one.
        const QString name = m_names.take(device);
        // A device whose name was never stored gives an empty string here, which matches no
        // reader, so nothing is logged.
        if (target(name))
            AppLog().ErrorFmt(QStringLiteral("读卡器设备[%s]已断开"), name);
    }
}

// Names are kept per handle, so the system is not asked at each keystroke. A failure gives an
// empty name, which matches no reader, and is not stored, so the next call asks again.
QString RawInputCardInput::deviceName(void* device) {
    const auto known = m_names.constFind(device);
    if (known != m_names.constEnd())
        return *known;
    UINT length = 0;
    if (GetRawInputDeviceInfoW(HANDLE(device), RIDI_DEVICENAME, nullptr, &length) != 0 || length == 0)
        return QString();
    // One zeroed character more than reported, so wcslen() below always finds an end.
    std::vector<wchar_t> buffer(length + 1, L'\0');
    const UINT copied = GetRawInputDeviceInfoW(HANDLE(device), RIDI_DEVICENAME, buffer.data(), &length);
    if (copied == RawInputFailed || copied == 0)
        return QString();
    const QString name = QString::fromWCharArray(buffer.data(), qsizetype(std::wcslen(buffer.data())));
    m_names.insert(device, name);
    return name;
}

// Writes the log and fills m_names but opens nothing: the reader is matched anew at each
// keystroke, so one plugged in later works without another call.
void RawInputCardInput::listKeyboards(const QString& fragment) {
    std::vector<RAWINPUTDEVICELIST> devices;
    UINT count = 0;
    UINT listed = RawInputFailed;
    // A device plugged in between the two calls makes the list longer; ask again.
    for (int attempt = 0; attempt < 3 && listed == RawInputFailed; ++attempt) {
        if (GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) == RawInputFailed)
            break;
        devices.resize(count);
        // An empty list is a valid answer and must not count as a failure.
        listed = count == 0 ? 0 : GetRawInputDeviceList(devices.data(), &count, sizeof(RAWINPUTDEVICELIST));
    }
    if (listed == RawInputFailed) {
        AppLog().ErrorFmt(QStringLiteral("无法列出键盘设备：%s"), lastErrorText());
        return;
    }
    // The list may also have become shorter between the two calls.
    devices.resize(listed);
    bool found = false;
    for (const RAWINPUTDEVICELIST& device : devices) {
        if (device.dwType != RIM_TYPEKEYBOARD)
            continue;
        const QString name = deviceName(device.hDevice);
        if (name.isEmpty())
            continue;
        AppLog().InfoFmt(QStringLiteral("HID Keyboard device name: %s"), name);
        found = found || matchesRawInputReader(name, fragment);
    }
    if (!found)
        AppLog().ErrorFmt(QStringLiteral("未找到读卡器设备[%s]，插入读卡器后即可使用"), fragment);
}

// Same order as in handleRawInput(), the last attached reader first; null when none names the
// device.
TRawInputKeyboard* RawInputCardInput::target(const QString& deviceName) const {
    for (auto it = m_readers.crbegin(); it != m_readers.crend(); ++it) {
        if (matchesRawInputReader(deviceName, (*it)->deviceName()))
            return *it;
    }
    return nullptr;
}

bool RawInputCardInput::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    if (!message || (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG"))
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    // This range holds exactly the eight key and character messages that swallow() handles; others
    // leave without a look at the clock.
    if (msg->message < WM_KEYDOWN || msg->message > WM_SYSDEADCHAR)
        return false;
    if (!m_keystrokes.swallow(msg->message, quintptr(msg->wParam), qintptr(msg->lParam)))
        return false;
    if (result)
        *result = 0;
    // True ends the handling of the message, so the focused widget never sees the key.
    return true;
}
