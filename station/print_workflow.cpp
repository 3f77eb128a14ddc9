#include "station/print_workflow.h"

#include "app/app_error.h"
#include "app/prompter.h"
#include "app/window_wait.h"
#include "label/label_draw.h"
#include "label/label_sheet.h"
#include "label/print_run.h"
#include "label/print_service.h"
#include "records/print_recorder.h"
#include "station/station_data.h"
#include "station/station_model.h"
#include "users/user_info.h"

#include <QDateTime>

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
    QString outcome; // what the print service's end of the job was, for the operator
    int serviceJob = 0;
    QString serviceQueue;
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
    // The journal entry goes to the disk on the database worker; it is there before anything is
    // drawn, and its name goes with the job to the print service.
    data.post([carried] {
        try {
            carried->entry = carried->records->recorder.beforePrint(carried->job);
        } catch (...) {
            carried->journalError = std::current_exception();
        }
    });
    // The sheet is reloaded for every run and bound to a printer of this run alone.
    TPrintRunRequest request;
    request.noPrint = noPrint;
    if (noPrint)
        setDefaultLabelSheet(request.sheet);
    else
        readLabelSheet(request.sheet);
    request.labels = print.job.labels;
    request.options = print.options;
    data.runWaiting([] {}, RecordWaitText); // the entry is written (or failed) before this returns
    if (carried->journalError)
        std::rethrow_exception(carried->journalError);
    request.title = printJobTitle(carried->entry);

    TPrintRunResult result;
    try {
        result = runPrint(request);
    } catch (...) {
        data.runWaiting([carried] { carried->records->recorder.printRefused(carried->entry); }, RecordWaitText);
        throw;
    }
    if (result.programEnding) {
        // Nothing more is waited for. An entry whose job never went out goes, if the worker gets to
        // it before the end; any other stays, and the next start asks the print service about it.
        if (result.end == TPrintRunResult::End::Refused)
            data.post([carried] { carried->records->recorder.printRefused(carried->entry); });
        throw EProgramEnding();
    }
    carried->serviceJob = result.job;
    carried->serviceQueue = result.queue;
    carried->outcome = result.text;
    switch (result.end) {
    case TPrintRunResult::End::NotBound:
    case TPrintRunResult::End::Refused:
        // Nothing of it is left to print: its entry goes again.
        data.runWaiting([carried] { carried->records->recorder.printRefused(carried->entry); }, RecordWaitText);
        if (result.end == TPrintRunResult::End::NotBound) {
            showMessage(result.text); // the printer's own reason
            return false;
        }
        throw AppError(result.text);
    case TPrintRunResult::End::Uncertain:
        // It may print: the entry stays, for the supervisor, and the operator hears where.
        data.runWaiting([carried] { carried->records->recorder.printUncertain(carried->entry, carried->outcome); },
                        RecordWaitText);
        showPrintNotices(records->recorder);
        return false;
    case TPrintRunResult::End::Failed:
        data.runWaiting([carried] { carried->records->recorder.printFailed(carried->entry, carried->outcome); },
                        RecordWaitText);
        showPrintNotices(records->recorder);
        return false;
    case TPrintRunResult::End::Following:
        // The service holds the job and has not finished it: the record waits for its end.
        data.runWaiting(
            [carried] {
                carried->records->recorder.printAccepted(carried->entry, carried->serviceJob, carried->serviceQueue);
                carried->records->recorder.afterPrint(carried->entry);
            },
            RecordWaitText);
        break;
    case TPrintRunResult::End::Printed:
        data.runWaiting(
            [carried] {
                carried->records->recorder.printCompleted(carried->entry, carried->serviceJob);
                carried->records->recorder.afterPrint(carried->entry);
            },
            RecordWaitText);
        break;
    }
    showPrintNotices(records->recorder);

    station.setStrict(true);
    station.endAction();
    return true;
}
