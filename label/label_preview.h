#pragma once

#include "label/label_content.h"
#include "label/label_sheet.h"

#include <QScrollArea>
#include <QVector>

#include <functional>

class QPaintEvent;

// The label preview: a scroll box (sbxLabelPreview) holding the paint box (pb) on which the sheets
// of the current batch are drawn as they will be printed. The sheet and the print options are asked
// for again at every layout and paint, so the picture always follows the current settings; by
// default the sheet is previewSheet() and the options are the defaults until a source is set.
class TLabelPreview : public QScrollArea {
    Q_OBJECT
public:
    using SheetSource = std::function<LabelSheet()>;
    using OptionsSource = std::function<LabelPrintOptions()>;

    explicit TLabelPreview(QWidget* parent = nullptr);

    // The sheet as the program previews it: reloaded from the settings with the geometry its printer
    // and paper are described with (203 dpi when they are not there or not yet described), or the
    // built-in sheet in no-print mode. No printer object is touched and the print service is never
    // waited for: a description is asked for in the background, and the preview lays itself out and
    // paints again when it comes (loadPreviewSheet).
    static LabelSheet previewSheet();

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
