#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QColor>
#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStaticText>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <vector>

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

// A trailing action icon of every card (unless the row hides it).
struct CardAction
{
    QString id;    // handed to CardListView::actionTriggered
    QString icon;  // icon-font name ("delete", "print")
    QString name;  // what it does, for tool tips and screen readers ("Delete")
    QColor color;
    int key = 0;   // a key that triggers it on the current card (Qt::Key_Delete), 0 for none
    QString text;  // drawn instead of the icon when set ("Add")
};

class CardListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CardListDelegate(QObject *parent = nullptr);

    void setActions(QList<CardAction> actions);
    const QList<CardAction> &actions() const { return m_actions; }
    // Every card has room for this many subtitle lines, so all cards are equally tall.
    void setSubtitleLines(int lines);
    void setAvatarVisible(bool visible);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Geometry, from the item's rectangle.
    QRect cardRect(const QRect &itemRect) const;
    QRect actionRect(const QRect &itemRect, int slot) const; // slot 0 is the rightmost
    // Indices into actions() shown on this row, left to right.
    QList<int> visibleActions(const QModelIndex &index) const;
    // The action under `pos`, or -1.
    int actionAt(const QRect &itemRect, const QModelIndex &index, const QPoint &pos) const;

    // Forgets the pictures and texts kept ready for painting; the view calls it whenever its
    // model is reset, so nothing of a replaced list (another account's) is kept.
    void dropCaches();

    static constexpr int kMarginX = 10; // around each card
    static constexpr int kMarginY = 5;

private:
    enum FontSlot : quint8 { titleFont, subtitleFont, trailingFont, initialsFont, chipFont, actionTextFont, fontCount };
    enum class Sprite : quint8 { icon, disc, corners, picture, chip };
    struct SpriteKey
    {
        Sprite kind;
        QRgb color;
        QString name;    // icon name or chip text
        qint64 detail;   // the picture's cacheKey; a disc's opacity in thousandths
        qreal dpr;
        bool operator==(const SpriteKey &) const = default;
        friend size_t qHash(const SpriteKey &k, size_t seed = 0)
        {
            return qHashMulti(seed, quint8(k.kind), k.color, k.name, k.detail, k.dpr);
        }
    };
    struct TextKey
    {
        QString text;
        int width; // elided to this width; -1: never elided
        FontSlot font;
        bool operator==(const TextKey &) const = default;
        friend size_t qHash(const TextKey &k, size_t seed = 0) { return qHashMulti(seed, k.text, k.width, quint8(k.font)); }
    };

    QPixmap cachedIcon(const QString &name, const QColor &color, qreal dpr) const;
    // The avatar disc in the tint at that opacity, with the icon on it when `icon` is set.
    QPixmap cachedDisc(const QString &icon, const QColor &tint, qreal dpr, qreal opacity = 0.15) const;
    // A picture cropped to fill the avatar disc, cut round.
    QPixmap cachedPicture(const QPixmap &picture, qreal dpr) const;
    QPixmap cachedSprite(const SpriteKey &key, const std::function<QImage()> &draw) const;
    // The text laid out once in that font, elided to `width` unless it is -1.
    QStaticText shapedText(FontSlot font, const QString &text, int width) const;
    void paintCardBackground(QPainter *painter, const QRect &card, const QColor &color, qreal dpr) const;
    // Paints the chip with its right edge at `right`; returns its left edge.
    int paintChip(QPainter *painter, const QString &text, const QColor &color, int right, int centreY, qreal dpr) const;

    QList<CardAction> m_actions;
    int m_subtitleLines = 1;
    bool m_avatarVisible = true;
    QFont m_fonts[fontCount];
    int m_fontHeights[fontCount] = {};
    // Large antialiased fills go through the raster engine's thread pool, which costs more than
    // a 40-pixel disc itself, and text shaping is the dearest part of a card: both are done once
    // and kept, bounded, for the cards on and near the screen.
    mutable QCache<SpriteKey, QPixmap> m_sprites{512};
    mutable QCache<TextKey, QStaticText> m_texts{1024};
};

// The list view for card lists: uniform item sizes, the card delegate, and the mouse and
// keyboard handling described above.
class CardListView : public QListView
{
    Q_OBJECT

public:
    explicit CardListView(QWidget *parent = nullptr);

    CardListDelegate *cardDelegate() const { return m_delegate; }

    // Which part of the current card has keyboard focus: -1 the card, else an action index.
    int focusedAction() const { return m_focusedAction; }
    // Whether the keyboard focus is drawn: after keyboard use, not after a click.
    bool showsFocus() const { return hasFocus() && m_keyboardFocus; }
    // The card and action under the mouse (-1: none).
    QModelIndex hoveredIndex() const { return m_hovered; }
    int hoveredAction() const { return m_hoveredAction; }

    // Empty space kept below the last card (the container's navigation bar floats there).
    void setBottomClearance(int pixels);

    // Takes the source's list again when it was replaced (CardListModel::sync) and keeps the
    // reader's place: scroll position, current card and keyboard focus. True when it did.
    bool syncKeepingPlace();

    // Does what a click would: the action with that index of the delegate's actions (a hidden
    // one does nothing), or -1 for the card itself. Screen readers press through this.
    void activate(const QModelIndex &index, int action);

    void reset() override;

Q_SIGNALS:
    void rowActivated(const QModelIndex &index);
    void actionTriggered(const QModelIndex &index, const QString &actionId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void setHover(const QModelIndex &index, int action);
    void trigger(const QModelIndex &index, int action);
    void announceFocus();

    CardListDelegate *m_delegate;
    QPersistentModelIndex m_pressed;
    int m_pressedAction = -1;
    QPersistentModelIndex m_hovered;
    int m_hoveredAction = -1;
    int m_focusedAction = -1;
    bool m_keyboardFocus = false;
};
