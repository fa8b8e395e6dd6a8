/*
 * Serves the rows of a card list from a source that subclasses describe. A row is built by
 * present() when first asked for, cut to a length worth drawing, and kept. Row count, revision and
 * cache describe one state of the source and are taken together, at the first rowCount() or in
 * reload(). sync() compares revisions to see whether a reload is due, and represent() discards a
 * single row.
 */
#include "ui/widgets/card_list_model.h"

namespace tolvar {

namespace {

// A card shows one line per text, and no card is wider than this many characters: what a
// record holds beyond them (a name of megabytes) is never measured or shaped, only elided.
constexpr qsizetype kShownChars = 400;

QString shown(const QString &text, qsizetype limit = kShownChars)
{
    const bool longer = text.size() > limit;
    // Steps back one unit when the cut would split a surrogate pair. The ellipsis comes on top of
    // the limit: 20 plain characters with a limit of 16 become 17.
    QString out = longer ? text.left(text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit) : text;
    for (QChar &c : out) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    if (longer)
        out += QChar(0x2026);
    return out;
}

CardRow shown(CardRow row)
{
    row.title = shown(row.title);
    for (QString &line : row.subtitles)
        line = shown(line);
    row.avatarText = shown(row.avatarText);
    // The chip and the trailing text are drawn whole, never elided: short caps.
    row.trailingText = shown(row.trailingText, 32);
    row.chipText = shown(row.chipText, 16);
    // What a screen reader says joins several texts: room for all of them.
    row.accessibleText = shown(row.accessibleText, 4 * kShownChars);
    return row;
}

} // namespace

// ---------------------------------------------------------------- CardListModel

int CardListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // The first call takes the source's size without a model reset, since no view has been given a
    // row count before it.
    if (m_count < 0) {
        auto *self = const_cast<CardListModel *>(this);
        self->m_count = sourceRowCount();
        self->m_revision = sourceRevision();
        self->m_cache.clear();
        self->m_cache.resize(size_t(m_count));
    }
    return m_count;
}

// The rowCount() call sizes the cache first. `row` must be in range; data() checks that before
// calling. The reference lasts until the row is represented or the list reloaded; building other
// rows does not move it.
const CardRow &CardListModel::card(int row) const
{
    rowCount();
    std::unique_ptr<CardRow> &slot = m_cache[size_t(row)];
    if (!slot)
        slot = std::make_unique<CardRow>(shown(present(row)));
    return *slot;
}

QVariant CardListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const CardRow &c = card(index.row());
    switch (role) {
    case CardRole::Title: return c.title;
    case CardRole::Subtitles: return c.subtitles;
    // Unset fields come back as an invalid QVariant, which the delegate tests to choose its
    // fallback, such as the accent colour.
    case CardRole::AvatarIcon: return c.avatarIcon.isEmpty() ? QVariant() : QVariant(c.avatarIcon);
    case CardRole::AvatarText: return c.avatarText.isEmpty() ? QVariant() : QVariant(c.avatarText);
    case CardRole::AvatarPixmap: return c.avatarPixmap.isNull() ? QVariant() : QVariant(c.avatarPixmap);
    case CardRole::AvatarColor: return c.avatarColor.isValid() ? QVariant(c.avatarColor) : QVariant();
    case CardRole::TrailingText: return c.trailingText.isEmpty() ? QVariant() : QVariant(c.trailingText);
    case CardRole::TrailingColor: return c.trailingColor.isValid() ? QVariant(c.trailingColor) : QVariant();
    case CardRole::HiddenActions: return int(c.hiddenActions);
    case CardRole::AvatarBlank: return c.avatarBlank;
    case CardRole::ChipText: return c.chipText.isEmpty() ? QVariant() : QVariant(c.chipText);
    case CardRole::ChipColor: return c.chipColor.isValid() ? QVariant(c.chipColor) : QVariant();
    case Qt::AccessibleTextRole:
        if (!c.accessibleText.isEmpty())
            return c.accessibleText;
        return (QStringList{c.title} + c.subtitles).join(QStringLiteral(", "));
    case Qt::AccessibleDescriptionRole: return accessibleDescription(index.row());
    case Qt::ToolTipRole: return {};
    }
    return {};
}

bool CardListModel::sync()
{
    // Before the first take there is nothing to replace. A source that leaves sourceRevision() at
    // its default 0 is not reloaded from here.
    if (m_count < 0 || sourceRevision() == m_revision)
        return false;
    reload();
    return true;
}

void CardListModel::reload()
{
    beginResetModel();
    // Cleared before resizing, because resize() alone would keep old cards in the surviving slots.
    m_cache.clear();
    m_count = sourceRowCount();
    m_revision = sourceRevision();
    m_cache.resize(size_t(m_count));
    endResetModel();
}

void CardListModel::represent(int row)
{
    // A row not built yet will be fresh when shown, and one past the end may belong to a longer,
    // earlier list: neither needs a signal.
    if (row < 0 || size_t(row) >= m_cache.size() || !m_cache[size_t(row)])
        return;
    m_cache[size_t(row)].reset();
    const QModelIndex at = index(row, 0);
    Q_EMIT dataChanged(at, at);
}

} // namespace tolvar
