/*
 * Lets the operator choose the printer, the label paper and the layout of labels on it, with a
 * schematic of the sheet, and stores the choice in the settings on OK. Questions to the print
 * service go to the print worker, and their answers come back as queued calls on the window's
 * thread, so the dialog stays usable meanwhile. The printer names are asked for on construction;
 * the stored printer is selected once the names are there and the dialog has been shown. A choice
 * of printer leads to its papers, taken from those already answered or asked for, and the paper
 * then decides the size shown, the resolution warning, the schematic and whether OK is enabled.
 */
#include "label/print_settings.h"

#include "app/app_cfg.h"
#include "label/label_draw.h"
#include "label/label_sheet.h"
#include "label/print_worker.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

const QColor Silver(0xC0, 0xC0, 0xC0);
// When the operator picks a printer, the first of its papers whose name contains this text is
// preselected; case counts.
const QString LabelPaperMark = QStringLiteral("Zemrath内标签");
const QString ReadingPrinters = QStringLiteral("正在读取打印机列表……");
const QString ReadingPapers = QStringLiteral("正在读取纸张列表……");

// The dialogs open now, by serial; window's thread only.
QHash<quint64, TdlgPrintSettings*>& openDialogs() {
    // Holds the dialogs without owning them: the constructor enters a dialog and the destructor
    // takes it out.
    static QHash<quint64, TdlgPrintSettings*> dialogs;
    return dialogs;
}

// Asks the print worker; the answer is handed to the dialog of that serial on the window's thread,
// if it is still open. The work holds nothing of the dialog.
template <typename Answer>
void askService(quint64 serial, std::function<Answer()> question,
                std::function<void(TdlgPrintSettings&, const Answer&)> use) {
    // The queued call needs a receiver that outlives the dialog: the dialog may be closed and
    // destroyed while the worker still waits for the service.
    QObject* answerTo = &TPrinterDescriptions::instance();
    // Everything the work needs is captured by value or moved in, since askService returns long
    // before the worker runs it.
    printWorker().post([serial, question = std::move(question), use = std::move(use), answerTo] {
        const Answer answer = question();
        QMetaObject::invokeMethod(
            answerTo,
            [serial, answer, use] {
                // A serial that is no longer listed gives null and the answer is dropped. Dialogs
                // are destroyed on this same thread, so the one found cannot vanish while use
                // runs.
                if (TdlgPrintSettings* dialog = openDialogs().value(serial))
                    use(*dialog, answer);
            },
            Qt::QueuedConnection);
    });
}

// The settings store decimals in the pattern "0.0".
QString oneDecimal(double value) {
    // A small negative value such as -0.04 rounds to "-0.0", which is stored as plain "0.0".
    const QString text = QString::number(value, 'f', 1);
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

// Parses with a decimal point whatever the locale, so "1.5" and "-1.5" keep their value while
// "1,5", "abc" and an empty text give 0. The check for finite values is needed because "inf" and
// "nan" parse successfully.
float numberOrZero(const QString& text) {
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(value) ? value : 0.0f;
}

QLineEdit* makeMillimetreEdit(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(QStringLiteral("0"), parent);
    edit->setObjectName(name);
    return edit;
}

// The range is set before the value: a new spin box goes from 0 to 99 and would cut a value of
// 100. Values set later, such as those from the settings, are brought into 1 to 100 as well.
QSpinBox* makeCountEdit(const QString& name, int value, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(1, 100);
    spin->setValue(value);
    return spin;
}

} // namespace

TdlgPrintSettings::TdlgPrintSettings(QWidget* parent) : QDialog(parent) {
    // Serials start at 1 and are not reused, so a late answer for a closed dialog cannot reach a
    // newer one that happens to lie at the same address. The counter has no lock, so dialogs must
    // be created on the window's thread.
    static quint64 lastSerial = 0;
    m_serial = ++lastSerial;
    openDialogs().insert(m_serial, this);
    setObjectName(QStringLiteral("dlgPrintSettings"));
    setWindowTitle(QStringLiteral("打印设置"));

    cbxPrinters = new QComboBox(this);
    cbxPrinters->setObjectName(QStringLiteral("cbxPrinters"));
    lbPrinterDPI = new QLabel(this);
    lbPrinterDPI->setObjectName(QStringLiteral("lbPrinterDPI"));
    cbxPapers = new QComboBox(this);
    cbxPapers->setObjectName(QStringLiteral("cbxPapers"));
    lbPaperSize = new QLabel(this);
    lbPaperSize->setObjectName(QStringLiteral("lbPaperSize"));
    // Room for the longest texts these two labels get, which are set only when the dialog shows.
    lbPrinterDPI->setMinimumWidth(
        lbPrinterDPI->fontMetrics().horizontalAdvance(QStringLiteral("打印精度：<尚未选择打印机>")));
    lbPaperSize->setMinimumWidth(
        lbPaperSize->fontMetrics().horizontalAdvance(QStringLiteral("纸张大小：999.9毫米宽 x 999.9毫米高")));
    seLabelCols = makeCountEdit(QStringLiteral("seLabelCols"), LabelSheet::DefaultColumns, this);
    seLabelRows = makeCountEdit(QStringLiteral("seLabelRows"), LabelSheet::DefaultRows, this);
    edGapH = makeMillimetreEdit(QStringLiteral("edGapH"), this);
    edGapV = makeMillimetreEdit(QStringLiteral("edGapV"), this);
    edOffX = makeMillimetreEdit(QStringLiteral("edOffX"), this);
    edOffY = makeMillimetreEdit(QStringLiteral("edOffY"), this);

    // The schematic is placed by hand inside a box of fixed size, so that it can take the
    // paper's proportions around the box's centre.
    auto* viewHost = new QWidget(this);
    viewHost->setObjectName(QStringLiteral("pnView"));
    viewHost->setFixedSize(ViewWidth, ViewHeight);
    pbView = new QWidget(viewHost);
    pbView->setObjectName(QStringLiteral("pbView"));
    pbView->setGeometry(0, 0, ViewWidth, ViewHeight);
    // pbView is a plain widget without painting of its own; its paint events are caught in
    // eventFilter and drawn by pbViewPaint.
    pbView->installEventFilter(this);

    bbtOK = new QPushButton(QStringLiteral("确定(&O)"), this);
    bbtOK->setObjectName(QStringLiteral("bbtOK"));
    bbtOK->setDefault(true);
    bbtCancel = new QPushButton(QStringLiteral("取消"), this);
    bbtCancel->setObjectName(QStringLiteral("bbtCancel"));
    lbPrintService = new QLabel(this);
    lbPrintService->setObjectName(QStringLiteral("lbPrintService"));
    lbPrintService->setWordWrap(true);
    lbPrintService->hide();
    lbResolutionWarning = new QLabel(this);
    lbResolutionWarning->setObjectName(QStringLiteral("lbResolutionWarning"));
    lbResolutionWarning->setWordWrap(true);
    lbResolutionWarning->setStyleSheet(QStringLiteral("color: red"));
    lbResolutionWarning->hide();

    auto addCaption = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        return label;
    };
    auto* grid = new QGridLayout;
    grid->addWidget(addCaption(QStringLiteral("选择打印机"), cbxPrinters), 0, 0);
    grid->addWidget(cbxPrinters, 0, 1, 1, 2);
    grid->addWidget(lbPrinterDPI, 0, 3);
    grid->addWidget(addCaption(QStringLiteral("选择标签纸"), cbxPapers), 1, 0);
    grid->addWidget(cbxPapers, 1, 1, 1, 2);
    grid->addWidget(lbPaperSize, 1, 3);
    grid->addWidget(addCaption(QStringLiteral("标签列数"), seLabelCols), 2, 0);
    grid->addWidget(seLabelCols, 2, 1);
    grid->addWidget(addCaption(QStringLiteral("标签行数"), seLabelRows), 2, 2);
    grid->addWidget(seLabelRows, 2, 3);
    grid->addWidget(addCaption(QStringLiteral("横向间隔(毫米)"), edGapH), 3, 0);
    grid->addWidget(edGapH, 3, 1);
    grid->addWidget(addCaption(QStringLiteral("纵向间隔(毫米)"), edGapV), 3, 2);
    grid->addWidget(edGapV, 3, 3);
    grid->addWidget(addCaption(QStringLiteral("横向整体偏移(毫米)"), edOffX), 4, 0);
    grid->addWidget(edOffX, 4, 1);
    grid->addWidget(addCaption(QStringLiteral("纵向整体偏移(毫米)"), edOffY), 4, 2);
    grid->addWidget(edOffY, 4, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bbtOK);
    buttons->addWidget(bbtCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(lbPrintService);
    layout->addWidget(lbResolutionWarning);
    layout->addWidget(viewHost, 1, Qt::AlignCenter);
    layout->addLayout(buttons);

    // A printer the operator picks takes its first label paper, not the stored one.
    connect(cbxPrinters, &QComboBox::currentIndexChanged, this, [this] {
        // Must be cleared before cbxPrintersChange, which reads it to choose between the stored
        // paper and the marked one. selectStoredPrinter blocks this signal, so the flag it sets is
        // not lost here.
        m_storedPaperDue = false;
        cbxPrintersChange();
    });
    connect(cbxPapers, &QComboBox::currentIndexChanged, this, [this] { cbxPapersChange(); });
    connect(seLabelCols, &QSpinBox::valueChanged, this, [this] { LabelPaperChanged(); });
    connect(seLabelRows, &QSpinBox::valueChanged, this, [this] { LabelPaperChanged(); });
    // The gaps enter the resolution check but not the schematic, so they only refresh the warning.
    // The offsets enter neither and need no connection.
    connect(edGapH, &QLineEdit::textChanged, this, [this] { showResolutionWarning(); });
    connect(edGapV, &QLineEdit::textChanged, this, [this] { showResolutionWarning(); });
    connect(bbtOK, &QPushButton::clicked, this, [this] { bbtOKClick(); });
    // Cancelling leaves the settings as they were, since only bbtOKClick writes them.
    connect(bbtCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_silence.setSingleShot(true);
    m_silence.setInterval(TPrintWorker::SilenceMs);
    connect(&m_silence, &QTimer::timeout, this, [this] { showServiceSilence(); });

    // Comes last because it uses the widgets and starts the silence timer, whose interval and
    // connection must be in place by then.
    FormCreate();
}

TdlgPrintSettings::~TdlgPrintSettings() {
    openDialogs().remove(m_serial);
}

void TdlgPrintSettings::FormCreate() {
    // The full box is remembered once, before any fitting. Fitting from the view's current
    // geometry instead would shrink it further with each change of paper.
    m_viewBounds = pbView->geometry();
    cbxPrinters->setPlaceholderText(ReadingPrinters);
    cbxPrinters->setEnabled(false);
    cbxPapers->setEnabled(false);
    // OK needs a paper, and the papers need the list.
    bbtOK->setEnabled(false);
    askPrinterNames();
}

void TdlgPrintSettings::askPrinterNames() {
    // The leading :: in the question picks the free function that runs on the worker. Without it
    // the name would resolve to this member.
    askService<QStringList>(
        m_serial, [] { return ::askPrinterNames(); },
        [](TdlgPrintSettings& dialog, const QStringList& names) { dialog.printerNamesArrived(names); });
    waitForService();
}

void TdlgPrintSettings::printerNamesArrived(const QStringList& names) {
    // This flag and m_shown let the names and the first showing come in either order: whichever is
    // second calls selectStoredPrinter, because the stored paper is read only in FormShow.
    m_printersKnown = true;
    {
        // Taking the placeholder away from a list without a choice would choose its first entry.
        const QSignalBlocker blocker(cbxPrinters);
        cbxPrinters->setPlaceholderText(QString());
        cbxPrinters->addItems(names);
        cbxPrinters->setCurrentIndex(-1);
    }
    cbxPrinters->setEnabled(true);
    lbPrintService->hide();
    if (m_shown)
        selectStoredPrinter();
}

void TdlgPrintSettings::askPrinterPapers(const QString& printer) {
    // One question per printer: a silent service must not collect a pile of them. One asked long
    // enough ago is said to be unanswered at once.
    if (m_papersAsked.contains(printer)) {
        if (!m_silence.isActive())
            showServiceSilence();
        return;
    }
    // The entry stays until the answer arrives. Picking A, then B, then A again therefore asks
    // about A only once, however long the service is silent.
    m_papersAsked.insert(printer);
    askService<PrinterPapers>(
        m_serial, [printer] { return ::askPrinterPapers(printer); },
        [printer](TdlgPrintSettings& dialog, const PrinterPapers& papers) {
            // The printer's name travels with the answer, because another printer may have been
            // chosen by the time it arrives.
            dialog.printerPapersArrived(printer, papers);
        });
    waitForService();
}

void TdlgPrintSettings::printerPapersArrived(const QString& printer, const PrinterPapers& papers) {
    m_papersAsked.remove(printer);
    // Kept even when another printer is chosen by now, so that going back to this one later shows
    // its papers without a new question.
    m_papersOf.insert(printer, papers);
    // An answer for a printer that is no longer chosen must not replace the list shown, or the
    // operator could pair one printer with another's paper.
    if (cbxPrinters->currentIndex() >= 0 && cbxPrinters->currentText() == printer) {
        lbPrintService->hide();
        showPrinterPapers(papers);
        // showPrinterPapers fills the list with its signals blocked, so the size, the warning and
        // OK have to be refreshed by hand.
        cbxPapersChange();
    }
}

void TdlgPrintSettings::waitForService() {
    // Restarts a running timer, so the silence is measured from the latest question.
    m_silence.start();
}

void TdlgPrintSettings::showServiceSilence() {
    QString what;
    if (!m_printersKnown)
        what = QStringLiteral("打印机列表");
    else if (cbxPrinters->currentIndex() >= 0 && !m_papersOf.contains(cbxPrinters->currentText()))
        what = QStringLiteral("这台打印机的纸张列表");
    // Answers do not stop the timer. When it runs out with nothing outstanding for the current
    // choice, there is nothing to say and no note appears.
    if (what.isEmpty())
        return;
    lbPrintService->setText(
        QStringLiteral("打印服务没有回应，暂时读不到%1。请检查打印服务，或者取消，稍后再打开打印设置。")
            .arg(what));
    lbPrintService->show();
}

void TdlgPrintSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Loading the settings then would overwrite what the operator has entered.
    if (!event->spontaneous())
        FormShow();
}

void TdlgPrintSettings::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

bool TdlgPrintSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pbView && event->type() == QEvent::Paint) {
        pbViewPaint();
        // Returning true ends the handling of the event here. Painting on pbView from outside its
        // class works because the filter runs while its paint event is being delivered.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TdlgPrintSettings::FormShow() {
    TAppConfig& cfg = AppConfig();
    m_shown = true;
    // Read before selectStoredPrinter, which may use it at once when the printer's papers are
    // already known.
    m_storedPaper = cfg.GetValue(LabelSheetKeys::PaperName);
    if (m_printersKnown)
        selectStoredPrinter();

    // Changes to these fields emit their signals, which refresh the warning and the schematic, so
    // the order relative to the printer's selection does not matter.
    seLabelCols->setValue(cfg.GetInt(LabelSheetKeys::Columns, LabelSheet::DefaultColumns));
    seLabelRows->setValue(cfg.GetInt(LabelSheetKeys::Rows, LabelSheet::DefaultRows));

    const QString zero = QStringLiteral("0.0");
    edGapH->setText(cfg.GetValueDef(LabelSheetKeys::GapH, zero));
    edGapV->setText(cfg.GetValueDef(LabelSheetKeys::GapV, zero));
    edOffX->setText(cfg.GetValueDef(LabelSheetKeys::OffsetX, zero));
    edOffY->setText(cfg.GetValueDef(LabelSheetKeys::OffsetY, zero));
}

void TdlgPrintSettings::selectStoredPrinter() {
    const QString printer = AppConfig().GetValue(LabelSheetKeys::Printer).trimmed();
    {
        // With signals let through, the handler for a pick by the operator would run first, clear
        // m_storedPaperDue and select the marked paper. Blocked, the change is handled once, by
        // the call below, after the flag is set. A stored printer that is not in the list gives
        // index -1, that is, no choice.
        const QSignalBlocker blocker(cbxPrinters);
        cbxPrinters->setCurrentIndex(
            printer.isEmpty() ? -1
                              : cbxPrinters->findText(printer, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    m_storedPaperDue = true;
    cbxPrintersChange();
}

void TdlgPrintSettings::cbxPrintersChange() {
    // What the note said concerned the printer chosen before.
    lbPrintService->hide();
    if (cbxPrinters->currentIndex() < 0) {
        lbPrinterDPI->setText(QStringLiteral("打印精度：<尚未选择打印机>"));
        // The stored paper of a printer that is not there is not chosen.
        if (m_storedPaperDue) {
            m_storedPaperDue = false;
            const QSignalBlocker blocker(cbxPapers);
            cbxPapers->setCurrentIndex(
                cbxPapers->findText(m_storedPaper, Qt::MatchExactly | Qt::MatchCaseSensitive));
        }
    } else {
        const QString printer = cbxPrinters->currentText();
        const auto known = m_papersOf.constFind(printer);
        if (known != m_papersOf.constEnd()) {
            showPrinterPapers(*known);
        } else {
            lbPrinterDPI->setText(QStringLiteral("打印精度："));
            const QSignalBlocker blocker(cbxPapers);
            // The previous printer's papers must not stay selectable while this one's are awaited.
            // m_storedPaperDue is left as it is, so a stored paper is still chosen when the answer
            // arrives.
            cbxPapers->clear();
            cbxPapers->setPlaceholderText(ReadingPapers);
            cbxPapers->setEnabled(false);
            askPrinterPapers(printer);
        }
    }
    // Runs for every branch, as the changes to the paper list above had their signals blocked.
    // While the papers are awaited nothing is chosen, so this also disables OK.
    cbxPapersChange();
}

void TdlgPrintSettings::showPrinterPapers(const PrinterPapers& papers) {
    // The unit is dots per inch: "203dpi", not the "203pi" a bare "%d" before "pi" would give. The
    // first figure is the horizontal one, which the labels are drawn at.
    const QString resolution = papers.verticalDpi == papers.dpi
                                   ? QStringLiteral("%1dpi").arg(papers.dpi)
                                   : QStringLiteral("%1×%2dpi").arg(papers.dpi).arg(papers.verticalDpi);
    lbPrinterDPI->setText(papers.installed ? QStringLiteral("打印精度：") + resolution
                                           : QStringLiteral("打印精度：<找不到这台打印机>"));
    QStringList names;
    for (const PrinterPapers::Paper& paper : papers.papers)
        names << paper.name;
    // The first name with the mark wins; -1 means that no paper is preselected.
    int chosen = -1;
    for (int i = 0; i < names.size() && chosen < 0; ++i)
        if (names.at(i).contains(LabelPaperMark, Qt::CaseSensitive))
            chosen = i;
    if (m_storedPaperDue) {
        m_storedPaperDue = false;
        // The stored paper replaces the marked one even when it is not found: indexOf then gives
        // -1 and the operator has to choose, rather than silently getting a different paper. The
        // flag is used up, so this happens once per selection of the stored printer.
        chosen = int(names.indexOf(m_storedPaper));
    }
    const QSignalBlocker blocker(cbxPapers);
    cbxPapers->clear();
    cbxPapers->setPlaceholderText(QString());
    cbxPapers->addItems(names);
    // Filling an empty list without a placeholder selects its first entry; setting -1 here undoes
    // that.
    cbxPapers->setCurrentIndex(chosen);
    cbxPapers->setEnabled(true);
}

void TdlgPrintSettings::cbxPapersChange() {
    if (cbxPapers->currentIndex() < 0) {
        m_paperName.clear();
        // A width of 0 stands for "no paper" in fitPaperView and pbViewPaint.
        m_paperWidth = 0;
        m_paperHeight = 0;
        lbPaperSize->setText(QStringLiteral("纸张大小："));
        bbtOK->setEnabled(false);
    } else {
        m_paperName = cbxPapers->currentText();
        // The papers shown are those of the printer chosen, and their answer is kept.
        const PrinterPapers papers = m_papersOf.value(cbxPrinters->currentText());
        const PrinterPapers::Paper* paper = papers.paper(m_paperName);
        const QRect printable = paper ? paper->printable : QRect();
        const int dpi = papers.dpi;
        // Both sides are converted with the horizontal resolution.
        m_paperWidth = dotsToMillimetres(printable.width(), dpi);
        m_paperHeight = dotsToMillimetres(printable.height(), dpi);
        lbPaperSize->setText(
            QString::asprintf("纸张大小：%.1f毫米宽 x %.1f毫米高", m_paperWidth, m_paperHeight));
        // Depends on a paper being chosen and on nothing else; the resolution warning informs but
        // does not disable OK.
        bbtOK->setEnabled(true);
    }
    showResolutionWarning();
    fitPaperView();
}

void TdlgPrintSettings::showResolutionWarning() {
    QString refusal;
    const PrinterPapers papers = m_papersOf.value(cbxPrinters->currentText());
    const PrinterPapers::Paper* paper =
        cbxPrinters->currentIndex() >= 0 ? papers.paper(cbxPapers->currentText()) : nullptr;
    if (paper && cbxPapers->currentIndex() >= 0) {
        // The sheet as a print run would bind it with what the dialog shows now.
        LabelSheet sheet;
        sheet.PrinterName = cbxPrinters->currentText();
        sheet.DPI = papers.dpi;
        sheet.PaperRect = paper->printable;
        sheet.setColumns(seLabelCols->value());
        sheet.setRows(seLabelRows->value());
        // The texts are read while they are being typed, so an unfinished entry such as "-" counts
        // as 0 until it becomes a number.
        sheet.GapH = numberOrZero(edGapH->text());
        sheet.GapV = numberOrZero(edGapV->text());
        refusal = sheetResolutionRefusal(sheet, papers.verticalDpi);
    }
    lbResolutionWarning->setText(refusal.isEmpty() ? QString() : QStringLiteral("不能打印标签：") + refusal);
    lbResolutionWarning->setVisible(!refusal.isEmpty());
}

void TdlgPrintSettings::LabelPaperChanged() {
    // Column and row counts move only the lines inside the paper. Its proportions stay, so a
    // repaint is enough and the view need not be fitted again.
    showResolutionWarning();
    pbView->update();
}

void TdlgPrintSettings::FormResize() {
    fitPaperView();
}

// Makes the view as large as the box allows while its inner field has the paper's proportions, and
// keeps it centred. The 40 pixels set aside are the 20-pixel frame on both sides that pbViewPaint
// uses for the dimensions.
void TdlgPrintSettings::fitPaperView() {
    // Proportions of the paper with the schematic's margins of 1.2 mm and 2 mm on each side.
    const double aspect = m_paperWidth == 0 ? 102.4 / 34.0 : (m_paperWidth + 2.4) / (m_paperHeight + 4.0);
    pbView->setGeometry(m_viewBounds);
    const int centreX = m_viewBounds.left() + m_viewBounds.width() / 2;
    const int centreY = m_viewBounds.top() + m_viewBounds.height() / 2;
    int width = m_viewBounds.width();
    int height = m_viewBounds.height();
    // In a box of 440 x 240 the field is at most 400 x 200, a ratio of 2. Paper of 100 x 30 mm has
    // 102.4 / 34 = 3.01, so the width stays and the height becomes 132 + 40 = 172. Paper of 50 x
    // 50 mm has 0.97, so the height stays and the width becomes 194 + 40 = 234.
    const double boxAspect = double(width - 40) / double(height - 40);
    if (aspect < boxAspect)
        width = int(std::trunc((height - 40) * aspect)) + 40;
    else
        height = int(std::trunc((width - 40) / aspect)) + 40;
    pbView->setGeometry(centreX - width / 2, centreY - height / 2, width, height);
    // Needed when the geometry comes out unchanged, which by itself repaints nothing: going from
    // no paper to 100 x 30 mm gives the same proportions but a different picture.
    pbView->update();
}

void TdlgPrintSettings::pbViewPaint() {
    QPainter painter(pbView);
    const int boxWidth = pbView->width();
    const int boxHeight = pbView->height();
    painter.fillRect(0, 0, boxWidth, boxHeight, Qt::black);
    const QRect field(20, 20, boxWidth - 40, boxHeight - 40);
    painter.fillRect(field, Silver);
    if (m_paperWidth == 0 || m_paperHeight == 0)
        return;

    // The margins are scaled like the paper: in a field 400 pixels wide, paper of 100 mm gets 400
    // * 1.2 / 102.4 = 4 pixels on each side. The 2.4 and 4.0 must match those in fitPaperView, or
    // the paper would be drawn out of proportion.
    const int marginX = int(std::trunc(field.width() * 1.2 / (m_paperWidth + 2.4)));
    const int marginY = int(std::trunc(field.height() * 2 / (m_paperHeight + 4.0)));
    const QRect paper = field.adjusted(marginX, marginY, -marginX, -marginY);
    // Edges as x/y of the first pixel and one past the last, so lines meet like on a plotter.
    const int left = paper.left();
    const int top = paper.top();
    const int right = left + paper.width();
    const int bottom = top + paper.height();
    painter.fillRect(paper, Qt::white);
    painter.setPen(QPen(Qt::blue, 0));
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height, so
    // both are reduced to keep the border on the paper.
    painter.drawRect(paper.adjusted(0, 0, -1, -1));

    painter.setPen(QPen(Silver, 0));
    const int columns = seLabelCols->value();
    const int rows = seLabelRows->value();
    for (int i = 1; i < columns; ++i) {
        // Each line is rounded from the full width, so rounding errors do not add up: three
        // columns on 392 pixels put lines at 131 and 261. The sheet is divided evenly; gaps and
        // offsets are not shown.
        const int x = left + int(std::lround(double(i) * paper.width() / columns));
        painter.drawLine(x, top, x, bottom - 1);
    }
    for (int i = 1; i < rows; ++i) {
        const int y = top + int(std::lround(double(i) * paper.height() / rows));
        painter.drawLine(left, y, right - 1, y);
    }

    // Dimension lines: each line stops one pixel short of its end so crossings do not cancel out.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // White combined by XOR inverts what lies beneath, so the lines stand out on the black frame
    // as well as on the silver margin they cross.
    painter.setPen(QPen(Qt::white, 0));
    painter.drawLine(left, 0, left, top - 1);
    painter.drawLine(right, 0, right, top - 1);
    painter.drawLine(left + 1, 10, right - 1, 10);
    painter.drawLine(0, top, left - 1, top);
    painter.drawLine(0, bottom, left - 1, bottom);
    painter.drawLine(10, top + 1, 10, bottom - 1);
    // Still in XOR mode, the white text that follows would turn black where it crosses the white
    // dimension lines.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(QRect(left, 0, paper.width(), 20), Qt::AlignCenter,
                     QString::asprintf("标签纸宽度%.1fmm", m_paperWidth));
    // Moves the origin to the middle of the paper's left edge strip and turns it, so the height
    // reads from bottom to top within the 20-pixel frame. It comes after the width text because
    // the transformation stays in force for later drawing.
    painter.translate(10, top + paper.height() / 2);
    painter.rotate(-90);
    painter.drawText(QRect(-paper.height() / 2, -10, paper.height(), 20), Qt::AlignCenter,
                     QString::asprintf("标签纸高度%.1fmm", m_paperHeight));
}

void TdlgPrintSettings::bbtOKClick() {
    TAppConfig& cfg = AppConfig();
    cfg.SetValue(LabelSheetKeys::Printer, cbxPrinters->currentText());
    cfg.SetValue(LabelSheetKeys::PaperName, m_paperName);
    // The size measured from the printable area is stored beside the paper's name, in millimetres
    // with one decimal.
    cfg.SetValue(LabelSheetKeys::PaperWidth, oneDecimal(m_paperWidth));
    cfg.SetValue(LabelSheetKeys::PaperHeight, oneDecimal(m_paperHeight));
    cfg.SetValue(LabelSheetKeys::Columns, QString::number(seLabelCols->value()));
    cfg.SetValue(LabelSheetKeys::Rows, QString::number(seLabelRows->value()));
    // Typed texts are normalised before they are stored: "2.37" becomes "2.4", and a text that is
    // no number becomes "0.0".
    cfg.SetValue(LabelSheetKeys::GapH, oneDecimal(numberOrZero(edGapH->text())));
    cfg.SetValue(LabelSheetKeys::GapV, oneDecimal(numberOrZero(edGapV->text())));
    cfg.SetValue(LabelSheetKeys::OffsetX, oneDecimal(numberOrZero(edOffX->text())));
    cfg.SetValue(LabelSheetKeys::OffsetY, oneDecimal(numberOrZero(edOffY->text())));
    // A printer or paper set up again since it was described is asked about afresh.
    dropPrinterDescriptions();
    // Closes the dialog only after the settings are set and the old descriptions dropped, so code
    // that continues once it is accepted works with the new choice.
    accept();
}
