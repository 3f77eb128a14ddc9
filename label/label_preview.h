#pragma once

#include "label/label_content.h"
#include "label/label_sheet.h"

#include <QScrollArea>
#include <QVector>

#include <functional>

class QPaintEvent;

// The label preview: a scroll box (sbxLabelPreview) holding the paint box (pb) on which the sheets
// of the current batch are drawn as they will be printed. The sheet and the print options are asked
// for again at every layout and paint, so the picture always follows the current settings.
class TLabelPreview : public QScrollArea {
    Q_OBJECT
public:
    using SheetSource = std::function<LabelSheet()>;
    using OptionsSource = std::function<LabelPrintOptions()>;

    explicit TLabelPreview(QWidget* parent = nullptr);

    void setSheetSource(SheetSource source);
    void setOptionsSource(OptionsSource source);
    void setLabels(const QVector<TInsideLabelContent>& labels);
    const QVector<TInsideLabelContent>& labels() const { return m_labels; }

    // Sizes the paint box for the current batch.
    void layoutPreview();
    // Lays out again and repaints.
    void refresh();

    QWidget* paintBox() const { return pb; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class LabelPreviewBox;
    void paintPreview(QPaintEvent* event);

    QWidget* pb = nullptr;
    SheetSource m_sheetSource;
    OptionsSource m_optionsSource;
    QVector<TInsideLabelContent> m_labels;
};
