#pragma once

#include <QMainWindow>
#include <QStringList>

class QLabel;

// The main window of the label station.
class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // "Zemrath<app>(<code><factory>版)"; the factory's code and name are stored on first use.
    static QString applicationTitle();

public slots:
    // A later start of the program handed its arguments over; they change nothing here.
    void onSecondInstance(const QStringList& args);

private:
    void FormCreate();

    bool NoPrint = false;
    QLabel* lbStatus = nullptr;
};
