#pragma once

#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

#include <vector>

class TDept;
class TUserGrid;

// Paints and edits the user-management grid: rows marked for deletion in grey italics with a red
// strike line and a red delete button, modified rows in bold with a green restore button; the two
// button columns and the check boxes act on a click; the department is picked from the tree's lines.
class TUserGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TUserGridDelegate(TUserGrid* grid, QObject* parent = nullptr);

    // The department lines (indented names) and the node of each line.
    void setPickList(const QStringList& lines, const std::vector<TDept*>& nodes);
    const QStringList& pickLines() const { return m_lines; }

    // Writes what an open editor holds into the grid and closes it.
    void commitOpenEditor();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void paintFixedCell(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const;
    void paintCheckBox(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintButton(QPainter* painter, const QStyleOptionViewItem& option, const QString& text) const;

    TUserGrid* m_grid;
    QStringList m_lines;
    std::vector<TDept*> m_nodes;
    mutable QPointer<QWidget> m_openEditor;
};
