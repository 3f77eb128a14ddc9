#pragma once

#include <QString>

class TUserInfo;

// Who performs the action that passed the latest permission check.
struct TOperatorIdentity {
    QString OperatorCardNo;
    QString OperatorName;
};

inline const QString AdminOperatorName = QStringLiteral("管理员");

// The permission check of every guarded action: the bound user when it holds the permission, else
// the admin switch, else a name asked through the prompt seam ("请输入操作人的姓名" / "姓名"). An
// empty or blank name shows "姓名不能为空" and returns false: the caller abandons the action
// without a further message. Never refuses for lack of a permission.
bool checkPrivilege(int privilege, const TUserInfo* boundUser, bool adminSwitch, TOperatorIdentity& op);
