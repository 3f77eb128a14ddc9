#pragma once

class QAbstractButton;

// What the self-update controller drives in the window it serves: its two buttons, the progress of a
// transfer, the window's busy state and the end of the station. The program hands the controller one
// made from its main window; everything here is called on the window's thread.
class TUpgradeSurface {
public:
    virtual ~TUpgradeSurface() = default;

    // "发现新版本，点击升级": hidden until the software library holds a later version, then blinking.
    virtual QAbstractButton* upgradeButton() const = 0;
    // "上传本软件": shown for the administrator's switch, hidden again after an upload.
    virtual QAbstractButton* uploadButton() const = 0;

    // Progress of a transfer in percent; -1 takes the progress away.
    virtual void showProgress(int percent) = 0;
    // While a transfer runs the window takes no input (nothing is printed or pressed twice) but keeps
    // painting.
    virtual void setBusy(bool busy) = 0;
    // Closes the station, which ends the program (after a download has been handed off).
    virtual void closeStation() = 0;
};
