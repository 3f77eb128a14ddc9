#pragma once

#include <QDate>
#include <QString>

// The printable facts of one inner label. A plain value, copied freely.
struct TInsideLabelContent {
    QString Title;               // "包覆内标签" or "倒筒内标签"
    QString CorpNameCn;          // "Zemrath"
    QString CorpNameEn;          // "ZMR"
    QString BatchText;           // batch as printed; may hold two blanks before a suffix
    QString Twist;               // "S", "Z" or "无"
    QString YarnSpec;            // specification as entered
    QString PrintedSpec;         // specification as printed
    QString MaterialAttr;        // nylon characteristic as entered
    QString MaterialDesc;        // material description from the sheet, or MaterialAttr
    qint32 ActualTubeWeight = 0; // weighed average, whole grams; 0 = not weighed
    qint32 NamedTubeWeight = 0;  // the sheet's tube weight, whole grams; 0 = none
    QString MachineText;         // "BF" or "DT" and the machine number
    QString SpindleText;         // spindle designation
    QString TubeColor;
    QDate ProdDate;
    qint32 QualityLevel = 3; // 1 = 优等, 2 = 等外品, 3 = neither
    QString PrintedBy;       // operator's name, or "<打印人>"

    inline static const QString CoveringTitle = QStringLiteral("包覆内标签");
    inline static const QString RewindingTitle = QStringLiteral("倒筒内标签");
    inline static const QString NoOperator = QStringLiteral("<打印人>");

    bool isWeighed() const { return ActualTubeWeight != 0; }
};

// A batch never holds more labels than this.
constexpr int MaxLabelCount = 1025;

// What is drawn on every label of a batch; read from the main window when a label is drawn.
struct LabelPrintOptions {
    bool English = false;
    bool PrintCorpName = false;
    QString CorpName = QStringLiteral("Zemrath");
    bool PrintCyNoAndTwist = true;
    bool PrintCySpec = true;
    bool PrintMaterialAttr = true;
    bool PrintTubeColor = true;
    bool PrintSpindle = true;
    bool PrintQL = true;
    bool PrintProdDate = true;
};
