#pragma once

#include "label/label_content.h"

#include <QDate>
#include <QString>
#include <QStringList>

// How many tube layers the yarn on the screen has; each row sets the layer captions and what of the
// lower layer is shown.
enum class LayerMode {
    // Covering machine, its two twists differ (also after every reset on the covering page): both
    // layers shown, each weighed on its own.
    TwoLayers = 0,
    // Covering machine, its two twists are equal: the lower layer shown, weighed with the upper one
    // (its weighing button hidden).
    TwoLayersWeighedTogether = 1,
    // Double covered (also after every reset on the rewinding page): one layer, the lower one hidden.
    OneLayer = 2,
};

// A snapshot of everything the operator can see and change in the label area of the main window.
// The label-input panel fills it from its controls and writes it back; the text rules, the
// composition of the batch, the sheet application and the print checks work on it alone, so they are
// tested without widgets.
struct TLabelInputs {
    // Page and mode.
    bool coveringPage = true; // "包覆机", else "倒筒机"
    bool strictMode = true;

    // Print options (check boxes) and language.
    bool chinese = true; // rbChinese, else rbEnglish
    QString corpName = QStringLiteral("Zemrath");
    bool printCorpName = false;
    bool printCyNoAndTwist = true;
    bool printCySpec = true;
    bool printMaterialAttr = true;
    bool printTubeColor = true;
    bool includeFibers = true; // chbIncludeFibers: always ticked in the window
    bool printSpindle = true;
    bool printQL = true;
    bool printProdDate = true;

    // Label facts.
    QString cyNo;   // edCyNo as typed
    QString cySpec; // edCySpec as typed
    // The selected twist button of each layer by caption: "无", "S", "Z", or empty when none.
    QString upperTwist;
    QString lowerTwist;
    QString upperMaterial, lowerMaterial;             // nylon characteristic
    QString upperTubeColor, lowerTubeColor;           // tube colour
    int upperNamedWeight = 0, lowerNamedWeight = 0;   // 0 = none
    int upperActualWeight = 0, lowerActualWeight = 0; // 0 = not weighed
    int qualityLevel = 1;                             // 1 rbQL1, 2 rbQL2, 3 neither
    QDate prodDate;
    LayerMode layerMode = LayerMode::TwoLayers;

    // Machine and spindles.
    QString bfMachineNum; // leBFMachineNum as typed (without "BF")
    QString dtMachineNum; // leDTMachineNum as typed (without "DT")
    int dtSource = 0;     // index of rgpDTSrc
    bool tooManyKnots = false;
    QStringList upperSpindleIds; // chosen covering spindles, tree order
    QStringList lowerSpindleIds;
    QStringList dtSpindles; // ticked entries of clbDTSpindles ("01".."60")
    int dtLow = 1, dtHigh = 60;

    QString operatorName; // OperatorName of the last permission check

    bool lowerPanelVisible() const { return layerMode != LayerMode::OneLayer; }
};

// The items of rgpDTSrc, in order; the last one is "二次倒筒".
const QStringList& dtSources();
