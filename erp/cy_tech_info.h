#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <limits>

class TSQLQuery;

// A tube colour as the technology sheet names it ("A12红色"), held as its code (the leading run of
// ASCII letters and digits, "A12") and its name (the rest, "红色").
struct TTubeColor {
    QString code;
    QString name;

    static TTubeColor split(const QString& text);
    QString text() const { return code + name; }
    void clear() {
        code.clear();
        name.clear();
    }
};

// A row of the rewinding table (yt_rewind_cy_info): a rewound batch, the batches it was rewound from
// (as the ERP writes them, see firstCommaTextItem), and the tube colour and weight of each twist.
struct TRewindRow {
    QString cyNo;
    QString sources;
    QString codeS;
    QString weightS;
    QString codeZ;
    QString weightZ;
};

// One technology sheet of the ERP (table ct_technology), as the label station uses it: the yarn,
// and for each of the two layer sets its twist, material, tube colour and named tube weight.
// Lookups run on the main thread over fmDM's connection.
class TCyTechInfo {
public:
    // The id of a sheet made up for a rewound batch.
    static constexpr qint64 RewoundId = std::numeric_limits<qint64>::max();

    qint64 id = 0; // 0: no sheet held
    QString spec;
    QString batch_num;
    bool is_double_covered = false;
    QString mCoreSpec;

    QString twist1; // "S", "Z", "无" (double covered) or empty
    QString mSpec1;
    QString mType1;
    QString mFeatures1;
    QString mShine1;
    TTubeColor tube_color1;
    int named_tube_weight1 = 0;

    QString twist2;
    QString mSpec2;
    QString mType2;
    QString mFeatures2;
    QString mShine2;
    TTubeColor tube_color2;
    int named_tube_weight2 = 0;

    QString weight_ranges;

    bool isLoaded() const { return id != 0; }
    void invalidate() { id = 0; }

    // Reads the first sheet matching the condition (a fixed WHERE clause over ct_technology t, whose
    // named parameters take the values given; values never go into the condition's text); without one
    // the sheet is invalidated.
    // Database errors are raised. Every load reads the whole sheet before it takes it over, so after
    // an error the sheet held is exactly the one held before, never a mix of the two; the held
    // sheet is what loadTechById and loadTechByBatchNum answer from.
    bool loadTechInfo(const QString& condition, const QList<QPair<QString, QString>>& textParams = {});
    // Answer from the sheet held when it already matches, else read it.
    bool loadTechById(qint64 sheetId);
    bool loadTechByBatchNum(const QString& batch);
    // The sheet of a rewound batch: that of its first source batch, with the tube colours and
    // weights of the rewinding table; a set without a tube colour there is emptied.
    bool loadRewoundBatch(const QString& batch);
    // What loadRewoundBatch makes of the sheet of the first source batch and the rewinding row.
    static TCyTechInfo rewoundFrom(const TCyTechInfo& source, const TRewindRow& row);

    // The layer set whose twist equals the given one answers, set 1 first; else empty or 0.
    QString materialAttrForTwist(const QString& twist) const;
    QString tubeColorForTwist(const QString& twist) const;
    int namedTubeWeightForTwist(const QString& twist) const;

    // The SQL lines of loadTechInfo before its WHERE line.
    static QStringList techInfoSelect();
    // The sheet in the current row of a query over techInfoSelect().
    static TCyTechInfo fromRow(const TSQLQuery& q);

private:
    // loadTechInfo with parameters of any type, set by bind.
    bool loadWhere(const QString& condition, const std::function<void(TSQLQuery&)>& bind);
};

// The first item of a comma-separated list as the ERP writes source batches: items are separated by
// commas or blanks, double quotes group ("a b",c gives a b).
QString firstCommaTextItem(const QString& text);
