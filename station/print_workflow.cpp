#include "station/print_workflow.h"

#include "app/prompter.h"
#include "erp/DM.h"
#include "erp/cy_tech_info.h"
#include "label/label_draw.h"
#include "label/label_sheet.h"
#include "records/print_journal.h"
#include "label/print_service.h"
#include "users/user_info.h"

#include <QDateTime>
#include <QPrinter>

namespace {

// The permission check, then the checks of the inputs and the batch they give.
bool checkBeforePrint(const TPrintStation& station, TOperatorIdentity& op) {
    const int privilege = station.inputs().coveringPage ? privPrintBF : privPrintDT;
    if (!checkPrivilege(privilege, station.boundUser, station.adminSwitch, op))
        return false;
    const TLabelInputs in = station.inputs();
    const QString problem =
        LabelCompose::checkLabels(in, *station.sheet, station.loadedMachineNumber, station.range,
                                  LabelCompose::composeLabels(in, *station.sheet));
    if (!problem.isEmpty()) {
        showMessage(problem);
        return false;
    }
    return true;
}

TPrintJob printJobOf(const TPrintStation& station, const TLabelInputs& in, const TOperatorIdentity& op) {
    TPrintJob job;
    job.labels = LabelCompose::composeLabels(in, *station.sheet);
    job.rewinding = !in.coveringPage;
    job.strictMode = in.strictMode;
    job.dtLow = in.dtLow;
    job.dtHigh = in.dtHigh;
    job.nominalSpindles = station.nominalSpindles;
    job.typeSpindles = station.typeSpindles;
    job.cardNo = op.OperatorCardNo;
    job.workerName = op.OperatorName;
    job.printTime = QDateTime::currentDateTime();
    return job;
}

// The recorder's journal writes and database statements run on the ERP worker: the window's thread
// waits for them without freezing (and its time-outs bound the wait).
void onRecorderThread(const std::function<void()>& work) {
    if (fmDM)
        fmDM->run(work, RecordWaitText);
    else
        work();
}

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

bool runPrintWorkflow(const TPrintStation& station, TOperatorIdentity& op, TPrintRecorder& recorder) {
    if (!checkBeforePrint(station, op))
        return false;
    if (!station.inputs().strictMode &&
        !prompter().confirmWarning(QStringLiteral("操作确认"), freeModePrintQuestion()))
        return false;
    station.refreshPreview();

    // The sheet is reloaded for every run and bound to a printer of this run alone.
    LabelSheet sheet;
    QPrinter printer(QPrinter::HighResolution);
    if (station.noPrint)
        setDefaultLabelSheet(sheet);
    else if (!loadLabelSheet(sheet, printer, false))
        return false;

    const TLabelInputs in = station.inputs();
    const TPrintJob job = printJobOf(station, in, op);
    QString entry;
    onRecorderThread([&] { entry = recorder.beforePrint(job); });
    int serviceJob = 0;
    try {
        if (station.noPrint)
            printLabelSheets(printer, sheet, job.labels, LabelCompose::printOptionsOf(in));
        else
            serviceJob = printLabelJob(printer, sheet, job.labels, LabelCompose::printOptionsOf(in),
                                       printJobTitle(entry));
    } catch (const EPrintUncertain& e) {
        // It may print: the entry stays, for the supervisor, and the operator hears where.
        const QString reason = e.text();
        onRecorderThread([&] { recorder.printUncertain(entry, reason); });
        showPrintNotices(recorder);
        return false;
    } catch (...) {
        onRecorderThread([&] { recorder.printRefused(entry); });
        throw;
    }
    onRecorderThread([&] {
        recorder.printAccepted(entry, serviceJob);
        recorder.afterPrint(entry);
    });
    showPrintNotices(recorder);

    station.returnToStrictMode();
    if (op.OperatorName != AdminOperatorName)
        op.OperatorName.clear();
    return true;
}
