#pragma once

#include <QString>

class TUserInfo;

// Who performs the action that passed the latest permission check.
struct TOperatorIdentity {
    QString OperatorCardNo;
    QString OperatorName;
};

inline const QString AdminOperatorName = QStringLiteral("管理员");
// The width of worker_name in yt_worker and yt_inside_labels, in characters.
inline constexpr int OperatorNameMaxLength = 32;

// The permission check of every guarded action: the bound user when it holds the permission, else
// the admin switch, else a name asked through the prompt seam ("请输入操作人的姓名" / "姓名"),
// trimmed of blanks and control characters at both ends. An empty, blank or cancelled name shows
// "姓名不能为空" and returns false: the caller abandons the action without a further message;
// OperatorName is then empty and OperatorCardNo as it was. Never refuses for lack of a permission.
bool checkPrivilege(int privilege, const TUserInfo* boundUser, bool adminSwitch, TOperatorIdentity& op);
