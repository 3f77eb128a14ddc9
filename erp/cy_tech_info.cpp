/*
 * Turns rows of the technology table into sheets and answers questions about their two layer sets
 * by twist. techInfoSelect() names the columns that fromRow() reads, and loadWhere() joins the two
 * for every lookup by id, batch number or free condition. A rewound batch takes a longer path: its
 * first source batch is found, that batch's sheet is loaded into a separate object, and
 * rewoundFrom() lays the rewinding row over it. Each load replaces the held sheet by one
 * assignment at its end.
 */
#include "erp/cy_tech_info.h"

#include "erp/DM.h"

#include <QStringList>

namespace {

// Limited to ASCII on purpose: QChar's own letter test also accepts Chinese characters, and
// TTubeColor::split() would then take the colour name into the code.
bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Text that is empty, not a whole number or too large for an int gives 0: " 850 " gives 850,
// "12.5" gives 0.
int toIntOrZero(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

// Nothing is dropped, so text() gives back the original. Without a leading letter or digit the
// code is empty and everything is name; "A-12" splits into "A" and "-12".
TTubeColor TTubeColor::split(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isAsciiAlnum(text[i]))
        ++i;
    return {text.left(i), text.mid(i)};
}

QString firstCommaTextItem(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Blanks here are all characters up to the space, tabs and line ends included. Text of nothing
    // else gives an empty string.
    while (i < n && text[i].unicode() <= ' ')
        ++i;
    if (i >= n)
        return QString();
    QString item;
    if (text[i] == QLatin1Char('"')) {
        ++i;
        while (i < n) {
            // A doubled quote inside quotes stands for one quote character, so "a""b",c gives a"b.
            // A single one ends the item; if none follows, the item runs to the end of the text.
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
    // B1,B2 gives B1. A leading comma gives an empty item, which loadRewoundBatch() treats as
    // having no source.
    while (i < n && text[i] != QLatin1Char(',') && text[i].unicode() > ' ')
        item += text[i++];
    return item;
}

// The aliases must stay the same as the names fromRow() asks for, and conditions may rely on the
// table alias t. ELT picks by position: 1 gives S, 2 gives Z, and any other number gives NULL.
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

// The query must stand on a row; loadWhere() checks eof() first.
TCyTechInfo TCyTechInfo::fromRow(const TSQLQuery& q) {
    TCyTechInfo t;
    t.id = q.fieldByName(QStringLiteral("id")).asLargeInt();
    t.batch_num = q.fieldByName(QStringLiteral("batch_num")).asString();
    t.spec = q.fieldByName(QStringLiteral("spec")).asString();
    t.mCoreSpec = q.fieldByName(QStringLiteral("mCoreSpec")).asString();
    t.is_double_covered = q.fieldByName(QStringLiteral("is_double_covered")).asBoolean();
    // A double covered yarn gets the same twist text in both sets. The lookups by twist try set 1
    // first, so for such a sheet they never reach set 2.
    t.twist1 =
        t.is_double_covered ? QStringLiteral("无") : q.fieldByName(QStringLiteral("twist1")).asString();
    t.mSpec1 = q.fieldByName(QStringLiteral("mSpec1")).asString();
    t.mType1 = q.fieldByName(QStringLiteral("mType1")).asString();
    t.mFeatures1 = q.fieldByName(QStringLiteral("mFeatures1")).asString();
    t.mShine1 = q.fieldByName(QStringLiteral("mShine1")).asString();
    t.tube_color1 = TTubeColor::split(q.fieldByName(QStringLiteral("tube_color1")).asString());
    t.named_tube_weight1 = toIntOrZero(q.fieldByName(QStringLiteral("named_tube_weight1")).asString());
    t.twist2 =
        t.is_double_covered ? QStringLiteral("无") : q.fieldByName(QStringLiteral("twist2")).asString();
    t.mSpec2 = q.fieldByName(QStringLiteral("mSpec2")).asString();
    t.mType2 = q.fieldByName(QStringLiteral("mType2")).asString();
    t.mFeatures2 = q.fieldByName(QStringLiteral("mFeatures2")).asString();
    t.mShine2 = q.fieldByName(QStringLiteral("mShine2")).asString();
    t.tube_color2 = TTubeColor::split(q.fieldByName(QStringLiteral("tube_color2")).asString());
    t.named_tube_weight2 = toIntOrZero(q.fieldByName(QStringLiteral("named_tube_weight2")).asString());
    t.weight_ranges = q.fieldByName(QStringLiteral("weight_ranges")).asString();
    return t;
}

namespace {

// A layer set that the rewinding table gives no tube colour is emptied, its twist included.
void takeRewoundSet(const QString& code, const QString& weightText, QString& twist, QString& spec,
                    QString& type, QString& features, QString& shine, TTubeColor& color, int& weight) {
    // With a colour code, only colour and weight are replaced; twist, spec and material stay those
    // of the source sheet. Without one the weight text is ignored, and the cleared twist keeps the
    // set from matching "S" or "Z" later.
    if (!code.isEmpty()) {
        color = TTubeColor::split(code);
        weight = toIntOrZero(weightText);
        return;
    }
    twist.clear();
    spec.clear();
    type.clear();
    features.clear();
    shine.clear();
    color.clear();
    weight = 0;
}

} // namespace

bool TCyTechInfo::loadTechInfo(const QString& condition, const QList<QPair<QString, QString>>& textParams) {
    return loadWhere(condition, [&textParams](TSQLQuery& q) {
        for (const auto& p : textParams)
            q.ParamByName(p.first).setText(p.second);
    });
}

bool TCyTechInfo::loadWhere(const QString& condition, const std::function<void(TSQLQuery&)>& bind) {
    TCyTechInfo loaded;
    {
        // The query's own transaction (when the caller has none) ends, committing, when it is freed,
        // also on the way out of an error.
        auto q = fmDM->NewQuery();
        // The + binds before the <<, so the WHERE line is appended as one entry. The text has to
        // be set before bind runs, as the parameters are looked up by the names in it.
        q->setSQL(techInfoSelect() << QStringLiteral("WHERE ") + condition);
        bind(*q);
        q->Open();
        // Only the first row counts. Without a row, loaded keeps its default id 0, and assigning
        // it below drops the sheet held before.
        if (!q->eof())
            loaded = fromRow(*q);
    }
    *this = loaded;
    return isLoaded();
}

bool TCyTechInfo::loadTechById(qint64 sheetId) {
    // isLoaded() is needed as well: with no sheet held, id is 0 and would match a request for
    // sheet 0. A match is answered without a query, so changes on the server stay unseen until
    // invalidate() or another load.
    if (isLoaded() && id == sheetId)
        return true;
    return loadWhere(QStringLiteral("`id`=:id"),
                     [sheetId](TSQLQuery& q) { q.ParamByName(QStringLiteral("id")).setInteger(sheetId); });
}

bool TCyTechInfo::loadTechByBatchNum(const QString& batch) {
    // invalidate() resets only the id and leaves batch_num standing, so the number alone does not
    // prove that a sheet is held. A rewound sheet carries its own batch number and answers here
    // too.
    if (isLoaded() && batch_num == batch)
        return true;
    // Whatever the operator typed reaches the server as a value, never as SQL.
    return loadTechInfo(QStringLiteral("`batch_num`=:batch_num"), {{QStringLiteral("batch_num"), batch}});
}

// Always queries, even when the held sheet is already that of this batch. An unknown batch, an
// empty source or a source without a sheet ends with no sheet held and false.
bool TCyTechInfo::loadRewoundBatch(const QString& batch) {
    QString source;
    {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT ori_cy_no FROM yt_rewind_cy_info R WHERE R.cy_no = :cy_no"));
        q->ParamByName(QStringLiteral("cy_no")).setText(batch);
        q->Open();
        if (!q->eof())
            source = firstCommaTextItem(q->fieldByName(QStringLiteral("ori_cy_no")).asString());
    }
    TCyTechInfo loaded;
    if (!source.isEmpty() && loaded.loadTechInfo(QStringLiteral("batch_num=:batch_num"),
                                                 {{QStringLiteral("batch_num"), source}})) {
        auto q = fmDM->NewQuery();
        q->setSQL(QStringLiteral("SELECT * FROM yt_rewind_cy_info WHERE cy_no = :cy_no"));
        q->ParamByName(QStringLiteral("cy_no")).setText(batch);
        q->Open();
        // The sources field is passed empty because rewoundFrom() does not read it.
        if (!q->eof())
            loaded = rewoundFrom(loaded, TRewindRow{batch, QString(),
                                                    q->fieldByName(QStringLiteral("pt_code_s")).asString(),
                                                    q->fieldByName(QStringLiteral("pt_weight_s")).asString(),
                                                    q->fieldByName(QStringLiteral("pt_code_z")).asString(),
                                                    q->fieldByName(QStringLiteral("pt_weight_z")).asString()});
    }
    *this = loaded;
    return isLoaded();
}

// Set 1 takes the S columns and set 2 the Z columns. With codeS "B7蓝色", weightS "850" and an empty
// codeZ, set 1 becomes B7, 蓝色 and 850 while set 2 is emptied. The yarn's spec, core and double
// covered mark carry over; the weight ranges do not. RewoundId is not 0, so the result counts as
// loaded.
TCyTechInfo TCyTechInfo::rewoundFrom(const TCyTechInfo& source, const TRewindRow& row) {
    TCyTechInfo t = source;
    t.id = RewoundId;
    t.batch_num = row.cyNo;
    takeRewoundSet(row.codeS, row.weightS, t.twist1, t.mSpec1, t.mType1, t.mFeatures1, t.mShine1,
                   t.tube_color1, t.named_tube_weight1);
    takeRewoundSet(row.codeZ, row.weightZ, t.twist2, t.mSpec2, t.mType2, t.mFeatures2, t.mShine2,
                   t.tube_color2, t.named_tube_weight2);
    t.weight_ranges.clear();
    return t;
}

QString TCyTechInfo::materialAttrForTwist(const QString& twist) const {
    // The inner test matters when an empty twist is asked for: it equals the twist of a set that
    // has none, whose material must not be given out.
    if (twist == twist1)
        return twist1.isEmpty() ? QString() : mFeatures1 + mShine1;
    if (twist == twist2)
        return twist2.isEmpty() ? QString() : mFeatures2 + mShine2;
    return QString();
}

// Unlike materialAttrForTwist(), an empty twist has no special case here: the first set without a
// twist answers with its colour, which is empty if takeRewoundSet() cleared it.
QString TCyTechInfo::tubeColorForTwist(const QString& twist) const {
    if (twist == twist1)
        return tube_color1.text();
    if (twist == twist2)
        return tube_color2.text();
    return QString();
}

// 0 can mean that no set has this twist or that the matching set has no readable weight; the
// caller cannot tell these apart.
int TCyTechInfo::namedTubeWeightForTwist(const QString& twist) const {
    if (twist == twist1)
        return named_tube_weight1;
    if (twist == twist2)
        return named_tube_weight2;
    return 0;
}
