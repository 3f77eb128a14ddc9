#pragma once

#include <QStatusBar>

class QLabel;
class QPainter;

// The main window's status bar `sb`: panel 0 (300 px) for texts, panel 1 (50 px) for the progress
// of a download or upload, drawn by hand, and after them the offline mark: shown only while the
// station works without the server, in dark red on amber so that it is seen from the scale.
class TMainStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TMainStatusBar(QWidget* parent = nullptr);

    static constexpr int TextPanelWidth = 300;
    static constexpr int ProgressPanelWidth = 50;
    static constexpr QRgb ProgressColor = 0xFF00FF00;

    void setStatusText(const QString& text);
    QString statusText() const;

    // The offline mark's text; empty hides it.
    void setOfflineText(const QString& text);
    QString offlineText() const;
    QLabel* offlinePanel() const { return m_offline; }

    // Percent; -1 takes the bar away.
    void setProgress(int percent);
    int progress() const { return m_progress; }

    // The progress panel: filled with the background; from 0 on, a lime bar of the done part and,
    // up to 100, the percentage in black in the middle.
    static void drawProgressPanel(QPainter& canvas, const QRect& panel, int progress,
                                  const QColor& background);

    QLabel* textPanel() const { return m_text; }
    QWidget* progressPanel() const { return m_progressPanel; }

private:
    QLabel* m_text = nullptr;
    QWidget* m_progressPanel = nullptr;
    QLabel* m_offline = nullptr;
    int m_progress = -1;
};
