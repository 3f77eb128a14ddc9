/*
 * Shows a batch of labels in a scroll area, painting only through a child box as high as the
 * sheets need. The sheet and the print options are not stored but asked from callbacks at each
 * layout or paint, so a changed setting shows after refresh. Setting labels or callbacks repaints
 * nothing by itself; refresh must follow.
 */
#include "label/label_preview.h"

#include "app/app_options.h"
#include "label/label_preview_paint.h"
#include "label/printer_descriptions.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

// The paint box hands its painting to the preview, which knows the band the scroll box shows.
class LabelPreviewBox : public QWidget {
public:
    explicit LabelPreviewBox(TLabelPreview* owner) : QWidget(nullptr), m_owner(owner) {
        setObjectName(QStringLiteral("pb"));
        // Qt does not clear the box before painting, so paintPreview has to cover the area itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override { m_owner->paintPreview(event); }

private:
    TLabelPreview* m_owner;
};

LabelSheet TLabelPreview::previewSheet() {
    LabelSheet sheet;
    // Under this option the default sheet is used and loadPreviewSheet is not called.
    if (AppOptions::current().has(AppOptions::NoPrint))
        setDefaultLabelSheet(sheet);
    else
        loadPreviewSheet(sheet);
    return sheet;
}

TLabelPreview::TLabelPreview(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("sbxLabelPreview"));
    // A scroll bar that came and went with the height would change the width the height depends on.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    pb = new LabelPreviewBox(this);
    // The scroll area takes ownership of the box, which was made without a parent.
    setWidget(pb);
    viewport()->installEventFilter(this);
    verticalScrollBar()->setSingleStep(20);
    // Defaults that make the preview usable before the setters are called. A source is called
    // unchecked, so an empty function must not be set.
    m_sheetSource = [] { return previewSheet(); };
    m_optionsSource = [] { return LabelPrintOptions(); };
    // The sheet's description comes from the print worker after the first paint that needed it.
    connect(&TPrinterDescriptions::instance(), &TPrinterDescriptions::changed, this, &TLabelPreview::refresh);
}

void TLabelPreview::setSheetSource(SheetSource source) {
    m_sheetSource = std::move(source);
}

void TLabelPreview::setOptionsSource(OptionsSource source) {
    m_optionsSource = std::move(source);
}

void TLabelPreview::setLabels(const QVector<TInsideLabelContent>& labels) {
    m_labels = labels;
}

void TLabelPreview::layoutPreview() {
    const LabelSheet sheet = m_sheetSource();
    // Updates are held so that moving and resizing do not paint half-finished states.
    pb->setUpdatesEnabled(false);
    const int width = viewport()->width();
    pb->move(0, 0);
    pb->resize(width, LabelPreviewPaint::boxHeight(sheet, int(m_labels.size()), width, viewport()->height()));
    pb->setUpdatesEnabled(true);
}

void TLabelPreview::refresh() {
    layoutPreview();
    pb->update();
}

bool TLabelPreview::eventFilter(QObject* watched, QEvent* event) {
    // The box's size follows the viewport's width and height. The event is passed on, so the
    // scroll area still handles it.
    if (watched == viewport() && event->type() == QEvent::Resize)
        layoutPreview();
    return QScrollArea::eventFilter(watched, event);
}

void TLabelPreview::paintPreview(QPaintEvent*) {
    const LabelSheet sheet = m_sheetSource();
    QPainter canvas(pb);
    const QScrollBar* bar = verticalScrollBar();
    // The bar's value and page step give the top and height of the visible band.
    LabelPreviewPaint::paint(canvas, pb->width(), bar->value(), bar->pageStep(), sheet, m_labels,
                             m_optionsSource());
}
