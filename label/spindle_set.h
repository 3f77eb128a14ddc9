#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The spindles of one machine and the three forms a group of them takes on a label and in the print
// record: the identifier of each spindle, the spindle text and the 50-byte spindle bitmap.
//
// A covering-machine identifier is the machine text, the side letter (L/R), the section as two
// digits, the layer letter (S upper, X lower) and the spindle within its section as two digits:
// BF8001L01S01. The machine-number pattern is a setting, so the parts are always read from the end
// of the identifier, never from fixed positions at its start.
namespace SpindleSet {

// Layout of a machine by its nominal spindle count N (256, 288, 312 or 192; a 190-spindle machine is
// nominally 192 with one spindle fewer in the last section of each side).
struct Layout {
    int spindles = 0;        // N
    int sections = 0;        // per side
    int layers = 0;          // 2, or 1 (lower layer only) for 192
    int perSectionLayer = 0; // spindles of one section, side and layer: N / sections / layers / 2
    bool valid() const { return sections > 0; }
};
// The layout of a nominal count; an invalid (all zero) layout for any other count.
Layout layoutOf(int nominalSpindles);

inline constexpr int BitmapBytes = 50;

// "BF8001" + side + section + layer + spindle.
QString spindleId(const QString& machineText, QChar side, int section, QChar layer, int spindle);
// Node text of the tree: "第%d锭 " followed by the identifier.
QString spindleNodeText(const QString& machineText, QChar side, int section, QChar layer, int spindle);

// Parts of an identifier read from its end; a null QChar / 0 when the text is too short or the
// part is not what it should be.
QChar sideLetter(const QString& id);  // sixth-last character
int sectionOf(const QString& id);     // fifth- and fourth-last characters
QChar layerLetter(const QString& id); // third-last character
int spindleOf(const QString& id);     // last two characters
// The last six characters (side, section, layer, spindle): "L01S01".
QString idTail(const QString& id);

// Ordinal of a covering spindle on a machine of nominal count N:
// 2 × (side offset + (section − 1) × Q + spindle − 1) + layer bit, P = N / layers / 2, Q = P / sections,
// side offset 0 for L and P for R, layer bit 0 for S and 1 for X. -1 when the identifier is malformed
// or N has no layout.
int spindleOrdinal(const QString& id, int nominalSpindles);

// Kinds of a spindle text; 0 to 3 count in the statistics, 5 does not.
enum TextKind { AllSpindles = 0, AllUpper = 1, AllLower = 2, AllOfSide = 3, Runs = 5 };
struct Text {
    QString text;
    int kind = Runs;
    bool counts() const { return kind != Runs; }
};

// The spindle text of a group of covering-spindle identifiers in batch order, on a machine of nominal
// count N and actual count typeSpindles (190 for the short 192-spindle machines). See .cpp for how
// the one-layer and 190-spindle machines are described.
Text spindleText(const QStringList& ids, int nominalSpindles, int typeSpindles);

// Bitmap of covering spindles: the bits of their ordinals. Throws AppError, before anything is
// written, when an ordinal is malformed or falls outside the 400 bits.
QByteArray spindleBitmap(const QStringList& ids, int nominalSpindles);
// Bitmap of a rewinding range: bits low − 1 to high − 1. Throws AppError outside 1..400.
QByteArray rangeBitmap(int low, int high);

} // namespace SpindleSet
