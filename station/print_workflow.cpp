#include "station/print_workflow.h"

#include "app/prompter.h"
#include "label/label_draw.h"
#include "label/label_sheet.h"
#include "label/print_service.h"
#include "records/print_recorder.h"
#include "station/station_data.h"
#include "station/station_model.h"
#include "users/user_info.h"

#include <QDateTime>
#include <QPrinter>

#include <exception>
#include <memory>

namespace {

TPrintJob printJobOf(const TStationModel& station, const TLabelInputs& in, QVector<TInsideLabelContent> labels) {
    TPrintJob job;
    job.labels = std::move(labels);
    job.rewinding = !in.coveringPage;
    job.strictMode = in.strictMode;
    job.dtLow = in.dtLow;
    job.dtHigh = in.dtHigh;
    job.nominalSpindles = station.machine().Spindles;
    job.typeSpindles = station.machine().TypeSpindles;
    job.cardNo = station.actionOperator().OperatorCardNo;
    job.workerName = station.actionOperator().OperatorName;
    return job;
}

// One print between the station's thread and the database worker: the work on the worker holds it,
// so it stays while that work runs, also past the end of the action that started it.
struct TCarriedPrint {
    std::shared_ptr<TPrintRecords> records;
    TPrintJob job;
    QString entry;
    std::exception_ptr journalError; // what writing the entry raised
    QString uncertainty;
    int serviceJob = 0;
};

} // namespace

void showPrintNotices(TPrintRecorder& recorder) {
    for (const QString& notice : recorder.takeNotices())
        prompter().showMessage(notice, Prompter::Kind::Warning);
}

QString freeModePrintQuestion() {
    return QStringLiteral("当前的输入模式是自由模式。在这种模式下，系统不检查打印内容是否正确。\n"
                          "因此需要操作者自己负责核对要打印的信息。\n"
                          "确定要打印吗？");
}

std::optional<TPreparedPrint> preparePrint(TStationModel& station, TLabelInputs snapshot,
                                           const LabelCompose::DeviationRange& range) {
    if (!station.checkOperator(snapshot.coveringPage ? privPrintBF : privPrintDT))
        return std::nullopt;
    snapshot.operatorName = station.actionOperator().OperatorName;
    QVector<TInsideLabelContent> labels = LabelCompose::composeLabels(snapshot, station.sheet());
    const QString problem =
        LabelCompose::checkLabels(snapshot, station.sheet(), station.loadedMachineNumber(), range, labels);
    if (!problem.isEmpty()) {
        showMessage(problem);
        return std::nullopt;
    }
    if (!snapshot.strictMode && !prompter().confirmWarning(QStringLiteral("操作确认"), freeModePrintQuestion()))
        return std::nullopt;
    TPreparedPrint print;
    print.job = printJobOf(station, snapshot, std::move(labels));
    print.options = LabelCompose::printOptionsOf(snapshot);
    print.inputs = std::move(snapshot);
    return print;
}

bool carryOutPrint(TStationModel& station, const TPreparedPrint& print,
                   const std::shared_ptr<TPrintRecords>& records, bool noPrint) {
    auto carried = std::make_shared<TCarriedPrint>();
    carried->records = records;
    carried->job = print.job;
    carried->job.printTime = QDateTime::currentDateTime();
    TStationData& data = station.data();
    // The journal entry goes to the disk on the worker while this thread binds the printer (both ask
    // others and wait); the entry is on the disk before anything is drawn.
    data.post([carried] {
        try {
            carried->entry = carried->records->recorder.beforePrint(carried->job);
        } catch (...) {
            carried->journalError = std::current_exception();
        }
    });

    // The sheet is reloaded for every run and bound to a printer of this run alone.
    LabelSheet sheet;
    QPrinter printer(QPrinter::HighResolution);
    bool bound = true;
    if (noPrint)
        setDefaultLabelSheet(sheet);
    else
        bound = loadLabelSheet(sheet, printer, false);
    data.runWaiting([] {}, RecordWaitText); // the entry is written (or failed) before this returns
    if (carried->journalError)
        std::rethrow_exception(carried->journalError);
    if (!bound) {
        // The printer said why; the entry of a print that never began goes again.
        data.runWaiting([carried] { carried->records->recorder.printRefused(carried->entry); }, RecordWaitText);
        return false;
    }
    try {
        if (noPrint)
            printLabelSheets(printer, sheet, print.job.labels, print.options);
        else
            carried->serviceJob =
                printLabelJob(printer, sheet, print.job.labels, print.options, printJobTitle(carried->entry));
    } catch (const EPrintUncertain& e) {
        // It may print: the entry stays, for the supervisor, and the operator hears where.
        carried->uncertainty = e.text();
        data.runWaiting(
            [carried] { carried->records->recorder.printUncertain(carried->entry, carried->uncertainty); },
            RecordWaitText);
        showPrintNotices(records->recorder);
        return false;
    } catch (...) {
        data.runWaiting([carried] { carried->records->recorder.printRefused(carried->entry); }, RecordWaitText);
        throw;
    }
    data.runWaiting(
        [carried] {
            carried->records->recorder.printAccepted(carried->entry, carried->serviceJob);
            carried->records->recorder.afterPrint(carried->entry);
        },
        RecordWaitText);
    showPrintNotices(records->recorder);

    station.setStrict(true);
    station.endAction();
    return true;
}
