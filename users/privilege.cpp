#include "users/privilege.h"

#include "app/prompter.h"
#include "users/user_info.h"

namespace {

bool isTrimmed(QChar c) {
    const QChar::Category category = c.category();
    return c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format;
}

// Blanks (the ideographic space of a Chinese input method among them) and control characters at
// either end are not part of a name.
QString trimOperatorName(const QString& name) {
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isTrimmed(name.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(name.at(end - 1)))
        --end;
    return name.mid(begin, end - begin);
}

} // namespace

bool checkPrivilege(int privilege, const TUserInfo* boundUser, bool adminSwitch, TOperatorIdentity& op) {
    if (boundUser && boundUser->has(privilege)) {
        op.OperatorCardNo = boundUser->CardNo;
        op.OperatorName = boundUser->WorkerName;
        return true;
    }
    if (adminSwitch) {
        op.OperatorCardNo.clear();
        op.OperatorName = AdminOperatorName;
        return true;
    }
    op.OperatorName.clear();
    QString name;
    if (!prompter().inputQuery(QStringLiteral("请输入操作人的姓名"), QStringLiteral("姓名"), name,
                               OperatorNameMaxLength))
        name.clear();
    name = trimOperatorName(name);
    if (name.isEmpty()) {
        showMessage(QStringLiteral("姓名不能为空"));
        return false;
    }
    // The dialog already stops at the limit; a longer name would be cut or refused by the database
    // only when the print record is written, after the labels have been printed.
    if (name.toUcs4().size() > OperatorNameMaxLength) {
        showMessage(QStringLiteral("姓名不能超过%1个字").arg(OperatorNameMaxLength));
        return false;
    }
    op.OperatorCardNo.clear();
    op.OperatorName = name;
    return true;
}
