#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QPixmap>
#include <QStringList>

#include <memory>
#include <vector>

namespace tolvar {

// The card lists (work logs, clients, expenses, invoices): one model row per card, painted
// by one delegate, no widget per row, so a list stays smooth with tens of thousands of rows.
//
// A card: an optional leading avatar (an icon, a picture or initials on a tinted disc), a
// bold title, a fixed number of subtitle lines, an optional trailing text (an amount), an
// optional chip (a status) and trailing action icons. A click on an icon triggers that
// action; a click anywhere else on the card activates the row. From the keyboard: Up/Down
// choose the card, Left/Right move between the card and its action icons, Enter or Space
// activates what has focus, and each action may have a key of its own (Delete). Screen
// readers see each card as a list item and each of its actions as a button named for what
// it does.

// The data a card reads from its model row.
namespace CardRole {
enum : int {
    Title = Qt::DisplayRole,
    Subtitles = Qt::UserRole + 1, // QStringList, one entry per line
    AvatarIcon,                   // QString: icon name from the icon font
    AvatarText,                   // QString: initials, when there is no icon or picture
    AvatarPixmap,                 // QPixmap: a picture, drawn in the disc
    AvatarColor,                  // QColor: icon and disc tint
    TrailingText,                 // QString: right-aligned before the actions
    TrailingColor,                // QColor of the trailing text
    HiddenActions,                // int: bit i set hides action i on this row
    AvatarBlank,                  // bool: the disc alone, without icon, picture or initials
    ChipText,                     // QString: a small bordered label before the actions
    ChipColor,                    // QColor of the chip's text, border and tinted fill
};
}

// What a model row presents; CardListModel turns it into the roles above.
struct CardRow
{
    QString title;
    QStringList subtitles;
    QString avatarIcon;
    QString avatarText;
    QPixmap avatarPixmap;
    QColor avatarColor;
    QString trailingText;
    QColor trailingColor;
    quint32 hiddenActions = 0;
    bool avatarBlank = false;
    QString chipText;
    QColor chipColor;
    QString accessibleText; // what a screen reader says; empty: title and subtitles
};

// A list model whose rows are presented on demand and cached until the next reload: opening
// a list of 50,000 records costs nothing per row until a row is shown.
class CardListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The presented row (built on first use).
    const CardRow &card(int row) const;

    // Takes the source's list again when it was replaced since the rows were taken (its
    // revision moved on); true when it was. A change that only concerns a loading flag keeps
    // every row, the current card and the scroll position.
    bool sync();

protected:
    virtual int sourceRowCount() const = 0;
    virtual CardRow present(int row) const = 0;
    // Grows every time the source replaces its list.
    virtual quint64 sourceRevision() const { return 0; }
    // Text for the accessibility description (which keys do what); empty by default.
    virtual QString accessibleDescription(int) const { return {}; }

    // Drops every presented row and takes the source's new size.
    void reload();
    // Presents one row again when it is next shown (its picture has arrived) and tells the view.
    void represent(int row);

private:
    int m_count = -1; // -1: not taken yet
    quint64 m_revision = 0; // of the rows taken
    mutable std::vector<std::unique_ptr<CardRow>> m_cache;
};

} // namespace tolvar
