/*
 * Builds the three panels of the status bar and paints the progress one by hand. setProgress
 * stores the percentage and repaints the panel, which reads the value back from the bar and passes
 * it to the static drawing routine. The offline label is shown or hidden by whether its text is
 * empty.
 */
#include "station/main_status_bar.h"

#include <QLabel>
#include <QPainter>

namespace {

// Keeps no value of its own, so the bar's m_progress is the single source for each paint.
class ProgressPanel : public QWidget {
public:
    explicit ProgressPanel(TMainStatusBar* bar) : QWidget(bar), m_bar(bar) {
        setObjectName(QStringLiteral("sbProgressPanel"));
        setFixedWidth(TMainStatusBar::ProgressPanelWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter canvas(this);
        TMainStatusBar::drawProgressPanel(canvas, rect(), m_bar->progress(),
                                          m_bar->palette().color(QPalette::Window));
    }

private:
    TMainStatusBar* m_bar;
};

} // namespace

TMainStatusBar::TMainStatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("sb"));
    setSizeGripEnabled(false);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("sbTextPanel"));
    m_text->setFixedWidth(TextPanelWidth);
    addWidget(m_text);
    m_progressPanel = new ProgressPanel(this);
    addWidget(m_progressPanel);
    m_offline = new QLabel(this);
    m_offline->setObjectName(QStringLiteral("sbOfflinePanel"));
    m_offline->setStyleSheet(QStringLiteral(
        "QLabel { background: #FFB300; color: #8B0000; font-weight: bold; padding: 0 8px; }"));
    m_offline->hide();
    addWidget(m_offline);
}

void TMainStatusBar::setOfflineText(const QString& text) {
    m_offline->setText(text);
    m_offline->setVisible(!text.isEmpty());
}

QString TMainStatusBar::offlineText() const {
    // isVisible() is also false while the bar's window is not shown, and the result is then empty.
    return m_offline->isVisible() ? m_offline->text() : QString();
}

void TMainStatusBar::setStatusText(const QString& text) {
    m_text->setText(text);
}

QString TMainStatusBar::statusText() const {
    return m_text->text();
}

void TMainStatusBar::setProgress(int percent) {
    m_progress = percent;
    // repaint() draws at once instead of waiting for the event loop, so the bar moves even during
    // a transfer that keeps this thread busy.
    m_progressPanel->repaint();
}

void TMainStatusBar::drawProgressPanel(QPainter& canvas, const QRect& panel, int progress,
                                       const QColor& background) {
    canvas.fillRect(panel, background);
    if (progress < 0)
        return;
    // Integer division rounds down: in a 50 px panel 30 gives 15 px, while 1 gives 0 px and only
    // the text appears. From 100 on the width is capped at the panel, so 120 fills it without a
    // percentage.
    int done = 0;
    if (progress >= 100)
        done = panel.width();
    else if (progress > 0)
        done = panel.width() * progress / 100;
    if (done > 0)
        canvas.fillRect(QRect(panel.left(), panel.top(), done, panel.height()),
                        QColor::fromRgb(ProgressColor));
    if (progress <= 100) {
        canvas.setPen(Qt::black);
        canvas.drawText(panel, Qt::AlignCenter, QStringLiteral("%1%").arg(progress));
    }
}
