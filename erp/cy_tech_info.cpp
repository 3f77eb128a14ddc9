#include "erp/cy_tech_info.h"

#include "erp/DM.h"

#include <QStringList>

namespace {

bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

int toIntOrZero(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

TTubeColor TTubeColor::split(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isAsciiAlnum(text[i]))
        ++i;
    return {text.left(i), text.mid(i)};
}

QString firstCommaTextItem(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].unicode() <= ' ')
        ++i;
    if (i >= n)
        return QString();
    QString item;
    if (text[i] == QLatin1Char('"')) {
        ++i;
        while (i < n) {
            if (text[i] == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    item += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                break;
            }
            item += text[i++];
        }
        return item;
    }
    while (i < n && text[i] != QLatin1Char(',') && text[i].unicode() > ' ')
        item += text[i++];
    return item;
}

QStringList TCyTechInfo::techInfoSelect() {
    return {
        QStringLiteral("SELECT t.id, t.batch_num, t.spec"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p302') <> 0 AS is_double_covered"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p21') AS mCoreSpec"),
        QStringLiteral("\t, ELT(fnJsonValue(t.parameters_json, 'p294'), 'S', 'Z') AS twist1"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p14') AS mSpec1"),
        QStringLiteral("\t, fnConfigStr('工艺原料类型', fnJsonValue(t.parameters_json, 'p328')) AS mType1"),
        QStringLiteral("\t, fnConfigStr('原料类型', fnJsonValue(t.parameters_json, 'p303')) AS mFeatures1"),
        QStringLiteral("\t, fnConfigStr('原料特性', fnJsonValue(t.parameters_json, 'p304')) AS mShine1"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p29') AS tube_color1"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p320') AS named_tube_weight1"),
        QStringLiteral("\t, ELT(fnJsonValue(t.parameters_json, 'p300'), 'S', 'Z') AS twist2"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p131') AS mSpec2"),
        QStringLiteral("\t, fnConfigStr('工艺原料类型', fnJsonValue(t.parameters_json, 'p329')) AS mType2"),
        QStringLiteral("\t, fnConfigStr('原料类型', fnJsonValue(t.parameters_json, 'p305')) AS mFeatures2"),
        QStringLiteral("\t, fnConfigStr('原料特性', fnJsonValue(t.parameters_json, 'p306')) AS mShine2"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p299') AS tube_color2"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p321') AS named_tube_weight2"),
        QStringLiteral("\t, fnJsonValue(t.parameters_json, 'p319') AS weight_ranges"),
        QStringLiteral("FROM ct_technology t"),
    };
}

bool TCyTechInfo::loadTechInfo(const QString& condition, const QList<QPair<QString, QString>>& textParams) {
    // The query's own transaction (when the caller has none) ends, committing, when it is freed,
    // also on the way out of an error.
    auto q = fmDM->NewQuery();
    q->setSQL(techInfoSelect() << QStringLiteral("WHERE ") + condition);
    for (const auto& p : textParams)
        q->ParamByName(p.first).setText(p.second);
    q->Open();
    if (q->eof()) {
        id = 0;
        return false;
    }
    id = q->fieldByName(QStringLiteral("id")).asLargeInt();
    batch_num = q->fieldByName(QStringLiteral("batch_num")).asString();
    spec = q->fieldByName(QStringLiteral("spec")).asString();
    mCoreSpec = q->fieldByName(QStringLiteral("mCoreSpec")).asString();
    is_double_covered = q->fieldByName(QStringLiteral("is_double_covered")).asBoolean();
    twist1 = is_double_covered ? QStringLiteral("无") : q->fieldByName(QStringLiteral("twist1")).asString();
    mSpec1 = q->fieldByName(QStringLiteral("mSpec1")).asString();
    mType1 = q->fieldByName(QStringLiteral("mType1")).asString();
    mFeatures1 = q->fieldByName(QStringLiteral("mFeatures1")).asString();
    mShine1 = q->fieldByName(QStringLiteral("mShine1")).asString();
    tube_color1 = TTubeColor::split(q->fieldByName(QStringLiteral("tube_color1")).asString());
    named_tube_weight1 = toIntOrZero(q->fieldByName(QStringLiteral("named_tube_weight1")).asString());
    twist2 = is_double_covered ? QStringLiteral("无") : q->fieldByName(QStringLiteral("twist2")).asString();
    mSpec2 = q->fieldByName(QStringLiteral("mSpec2")).asString();
    mType2 = q->fieldByName(QStringLiteral("mType2")).asString();
    mFeatures2 = q->fieldByName(QStringLiteral("mFeatures2")).asString();
    mShine2 = q->fieldByName(QStringLiteral("mShine2")).asString();
    tube_color2 = TTubeColor::split(q->fieldByName(QStringLiteral("tube_color2")).asString());
    named_tube_weight2 = toIntOrZero(q->fieldByName(QStringLiteral("named_tube_weight2")).asString());
    weight_ranges = q->fieldByName(QStringLiteral("weight_ranges")).asString();
    return isLoaded();
}

bool TCyTechInfo::loadTechById(qint64 sheetId) {
    if (isLoaded() && id == sheetId)
        return true;
    return loadTechInfo(QStringLiteral("`id`=%1").arg(sheetId));
}

bool TCyTechInfo::loadTechByBatchNum(const QString& batch) {
    if (isLoaded() && batch_num == batch)
        return true;
    // Whatever the operator typed reaches the server as a value, never as SQL.
    return loadTechInfo(QStringLiteral("`batch_num`=:batch_num"), {{QStringLiteral("batch_num"), batch}});
}

bool TCyTechInfo::loadRewoundBatch(const QString& batch) {
    id = 0;
    QString source;
    {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT ori_cy_no FROM yt_rewind_cy_info R WHERE R.cy_no = :cy_no"));
        q->ParamByName(QStringLiteral("cy_no")).setText(batch);
        q->Open();
        if (q->eof())
            return false;
        const QString sources = q->fieldByName(QStringLiteral("ori_cy_no")).asString();
        if (sources.isEmpty())
            return false;
        source = firstCommaTextItem(sources);
    }
    if (!loadTechInfo(QStringLiteral("batch_num=:batch_num"), {{QStringLiteral("batch_num"), source}}))
        return false;

    auto q = fmDM->NewQuery();
    q->setSQL(QStringLiteral("SELECT * FROM yt_rewind_cy_info WHERE cy_no = :cy_no"));
    q->ParamByName(QStringLiteral("cy_no")).setText(batch);
    q->Open();
    if (!q->eof()) {
        id = RewoundId;
        batch_num = batch;
        const QString codeS = q->fieldByName(QStringLiteral("pt_code_s")).asString();
        if (!codeS.isEmpty()) {
            tube_color1 = TTubeColor::split(codeS);
            named_tube_weight1 = toIntOrZero(q->fieldByName(QStringLiteral("pt_weight_s")).asString());
        } else {
            twist1.clear();
            mSpec1.clear();
            mType1.clear();
            mFeatures1.clear();
            mShine1.clear();
            tube_color1.clear();
            named_tube_weight1 = 0;
        }
        const QString codeZ = q->fieldByName(QStringLiteral("pt_code_z")).asString();
        if (!codeZ.isEmpty()) {
            tube_color2 = TTubeColor::split(codeZ);
            named_tube_weight2 = toIntOrZero(q->fieldByName(QStringLiteral("pt_weight_z")).asString());
        } else {
            twist2.clear();
            mSpec2.clear();
            mType2.clear();
            mFeatures2.clear();
            mShine2.clear();
            tube_color2.clear();
            named_tube_weight2 = 0;
        }
        weight_ranges.clear();
    }
    return isLoaded();
}

QString TCyTechInfo::materialAttrForTwist(const QString& twist) const {
    if (twist == twist1)
        return twist1.isEmpty() ? QString() : mFeatures1 + mShine1;
    if (twist == twist2)
        return twist2.isEmpty() ? QString() : mFeatures2 + mShine2;
    return QString();
}

QString TCyTechInfo::tubeColorForTwist(const QString& twist) const {
    if (twist == twist1)
        return tube_color1.text();
    if (twist == twist2)
        return tube_color2.text();
    return QString();
}

int TCyTechInfo::namedTubeWeightForTwist(const QString& twist) const {
    if (twist == twist1)
        return named_tube_weight1;
    if (twist == twist2)
        return named_tube_weight2;
    return 0;
}
