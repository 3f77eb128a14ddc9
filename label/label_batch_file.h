#pragma once

#include "label/label_content.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

// The labels of a batch file for tubrika-print-batch: a JSON array of objects, or tab-separated text
// with a header line, both keyed by the label record's field names. A field a label leaves out keeps
// the value of blankBatchLabel(). Bad content raises AppError naming the label and the field.
QVector<TInsideLabelContent> readLabelBatchJson(const QByteArray& data);
QVector<TInsideLabelContent> readLabelBatchTsv(const QByteArray& data);

// The label record's field names, as the files use them.
const QStringList& labelBatchFields();

// What a label of a batch file starts from: a covering label of today without an operator.
TInsideLabelContent blankBatchLabel();
