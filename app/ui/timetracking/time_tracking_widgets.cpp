/*
 * Provides the controls that time entry is built from: a check box and a pressable row that paint
 * themselves, a project dropdown, and modal pickers for a date and a time. Both pickers follow one
 * path: they fill a card, let openPicker add the footer and open the overlay, then connect OK and
 * the keyboard to a confirm step. That step reads the value, closes the overlay and passes the
 * value to the caller if the asking widget still exists. CANCEL closes the overlay without calling
 * back.
 */
#include "ui/timetracking/time_tracking_widgets.h"

#include "core/backend/date_time.h"
#include "ui/widgets/dialog_card.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QToolButton>

#include <tuple>
#include <QVBoxLayout>

namespace tolvar {

namespace TimeTracking {
namespace {

// Enter or Return inside the watched widget runs `action`.
class EnterKey : public QObject
{
public:
    // The filter is a child of the widget it watches, so it is deleted together with it and the
    // caller doesn't have to keep a pointer.
    EnterKey(QObject *watched, std::function<void()> action) : QObject(watched), m_action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_action();
                // The press is swallowed here, so the field doesn't handle the same key a second
                // time.
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

// Left and right step between the hour, minute and AM/PM sections of a time field, as the
// picker's hint says; on their own they would only move the text cursor inside a section.
class SectionKeys : public QObject
{
public:
    explicit SectionKeys(QDateTimeEdit *edit) : QObject(edit), m_edit(edit)
    {
        edit->installEventFilter(this);
        // The time field keeps its text in an inner QLineEdit. Both are watched, so the arrows
        // work whichever of the two receives the key press; the first filter call swallows it, so
        // one press moves one section.
        if (auto *text = edit->findChild<QLineEdit *>())
            text->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Arrow keys carry the keypad modifier on macOS, so that one is ignored. With Shift, Ctrl
        // or another modifier the key keeps its usual meaning in the field.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        const int step = key->key() == Qt::Key_Left ? -1 : key->key() == Qt::Key_Right ? 1 : 0;
        if (step == 0)
            return false;
        // The index stops at both ends instead of wrapping. "HH:mm" has sections 0 and 1, so Right
        // on the minutes asks for 2 and stays at 1; the key is swallowed all the same.
        m_edit->setCurrentSectionIndex(qBound(0, m_edit->currentSectionIndex() + step, m_edit->sectionCount() - 1));
        // Selects the whole section, so the next typed digit replaces its value instead of being
        // inserted beside it.
        m_edit->setSelectedSection(m_edit->currentSection());
        return true;
    }

private:
    QDateTimeEdit *m_edit;
};

// CANCEL and OK at the trailing edge of a picker.
struct OpenPicker
{
    ModalOverlay *overlay;
    QPushButton *ok;
};

// Gives a picker card its CANCEL/OK footer and opens it over the context; CANCEL closes it.
OpenPicker openPicker(QWidget *context, DialogCard *card, int maxWidth)
{
    auto *row = new QWidget(card);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto *cancel = Ui::textButton(QStringLiteral("CANCEL"), row);
    auto *ok = Ui::primaryButton(QStringLiteral("OK"), row);
    layout->addWidget(cancel);
    layout->addWidget(ok);
    card->setFooter(row);
    ModalOverlay::Options options;
    options.maxWidth = maxWidth;
    ModalOverlay *overlay = ModalOverlay::open(context, card, options);
    QObject::connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::closeOverlay);
    // OK is handed back unconnected, because what it confirms differs: pickDate and pickTime each
    // connect it to their own confirm step.
    return {overlay, ok};
}

// Days outside the selectable range look disabled.
class RangeCalendar : public QCalendarWidget
{
public:
    using QCalendarWidget::QCalendarWidget;

protected:
    // Both limits belong to the range. With a range of March 3 to 20, the 3rd and the 20th are
    // painted by the base class, while the 2nd and the 21st get just a faint number without
    // background or selection.
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override
    {
        if (date >= minimumDate() && date <= maximumDate()) {
            QCalendarWidget::paintCell(painter, rect, date);
            return;
        }
        // The same painter goes on to other cells, so the faint pen must not stay set on it.
        painter->save();
        painter->setPen(Theme::color(0xFFFFFFFF, 0.22));
        painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
        painter->restore();
    }
};

} // namespace

// ---------------------------------------------------------------- AccentCheckBox

AccentCheckBox::AccentCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setFont(Theme::font(14));
}

QSize AccentCheckBox::sizeHint() const
{
    // Adds up what paintEvent uses: box, gap, text and a little spare. A text 60 wide gives 18 +
    // 10 + 60 + 4 = 92; it is drawn from 29.5 to 89.5. The 8 extra pixels of height leave room for
    // the focus ring above and below the box.
    const QFontMetrics fm(font());
    return {kBox + 10 + fm.horizontalAdvance(text()) + 4, qMax(kBox + 8, fm.height() + 8)};
}

// The label is drawn without being shortened, so a layout must not squeeze the box below its full
// width.
QSize AccentCheckBox::minimumSizeHint() const { return sizeHint(); }

// The whole widget reacts to a click. The base class would ask the style where the box and label
// are, and the painting here doesn't follow the style.
bool AccentCheckBox::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void AccentCheckBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1.5, (height() - kBox) / 2.0, kBox, kBox);
    const QColor accent = Theme::color(Theme::kAccent);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(box, 3, 3);
        QPen tick(Theme::color(Theme::kCard), 2.4);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        // The corners of the tick are fractions of the box, so it keeps its shape if kBox changes.
        // In a box of 18 they lie about 4, 7.6 and 14 from the left and 9.4, 13 and 5.4 from the
        // top.
        const QPointF a(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        const QPointF b(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        const QPointF c(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        p.drawPolyline(QList<QPointF>{a, b, c});
    } else {
        p.setPen(QPen(Theme::color(0xFFFFFFFF, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on the line it draws. Moving the outline in by 1 puts its outer
        // edge where the filled box ends, so ticking doesn't change the visible size.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
    if (hasFocus()) {
        p.setPen(QPen(Qt::white, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 5, 5);
    }
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(box.right() + 10, 0, width() - box.right() - 10, height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

// ---------------------------------------------------------------- PickerRow

PickerRow::PickerRow(const QString &iconName, const QColor &iconColor, QWidget *parent)
    : QAbstractButton(parent), m_iconName(iconName), m_iconColor(iconColor)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PickerRow::setTexts(const QString &title, const QString &subtitle)
{
    m_title = title;
    m_subtitle = subtitle;
    setText(title);
    // The accessible name joins both texts: "Date" with "Mar 5" reads "Date, Mar 5", and without a
    // subtitle just "Date".
    setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    // The row is taller with a subtitle than without one, so the layout has to ask for the size
    // again.
    updateGeometry();
    update();
}

QSize PickerRow::sizeHint() const
{
    const QFontMetrics title(Theme::font(15));
    const QFontMetrics subtitle(Theme::font(13));
    // With line heights of 18 and 16 a full row is 24 + 18 + 2 + 16 = 60 high. A title alone would
    // give 42 and is raised to 52. The width follows the title only, so a longer subtitle may be
    // shortened when painted.
    const int h = 24 + title.height() + (m_subtitle.isEmpty() ? 0 : 2 + subtitle.height());
    return {title.horizontalAdvance(m_title) + 70, qMax(h, 52)};
}

void PickerRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset keeps the thin border on whole pixels and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(hasFocus() ? QPen(Theme::color(Theme::kAccent), 1.5) : QPen(Theme::color(0xFFFFFFFF, 0.12), 1));
    p.setBrush(underMouse() || isDown() ? QColor(0x31, 0x36, 0x3B) : Theme::color(Theme::kField));
    p.drawRoundedRect(r, 8, 8);

    const int iconSize = 22;
    const QRect iconRect(width() - 14 - iconSize, (height() - iconSize) / 2, iconSize, iconSize);
    Theme::icon(m_iconName, m_iconColor).paint(&p, iconRect);

    const QFont titleFont = Theme::font(15);
    const QFont subtitleFont = Theme::font(13);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(subtitleFont);
    // What is left between the margin of 14 and the icon, less a gap of 8. In a row 300 wide the
    // icon starts at 264, so the text gets 242 and ends at 256; longer text is cut with an
    // ellipsis.
    const int textWidth = iconRect.left() - 14 - 8;
    const int block = tm.height() + (m_subtitle.isEmpty() ? 0 : 2 + sm.height());
    int y = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRect(14, y, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(m_title, Qt::ElideRight, textWidth));
    if (!m_subtitle.isEmpty()) {
        y += tm.height() + 2;
        p.setFont(subtitleFont);
        p.setPen(Theme::color(0xFFFFFFFF, 0.7));
        p.drawText(QRect(14, y, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(m_subtitle, Qt::ElideRight, textWidth));
    }
}

void PickerRow::keyPressEvent(QKeyEvent *event)
{
    // The base class handles Space but not these two keys. click() emits the same signals as a
    // mouse press, so whoever uses the row needs just one connection.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---------------------------------------------------------------- helpers

QComboBox *projectDropdown(const QStringList &names, const std::optional<QString> &selected, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setAccessibleName(QStringLiteral("Project"));
    combo->setPlaceholderText(QStringLiteral("Select Project"));
    combo->setFont(Theme::font(12));
    combo->view()->setFont(Theme::font(12));
    // The preferred width follows the 8 characters set below and not the longest name, so one long
    // project name can't widen the dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // As tall as the text fields beside and below it.
    QLineEdit probe;
    probe.setFont(Theme::font(15));
    combo->setFixedHeight(probe.sizeHint().height());
    combo->addItems(names);
    if (selected) {
        int index = combo->findText(*selected, Qt::MatchExactly);
        if (index < 0) {
            // The project of the remembered choice or of the edited log may be gone from the
            // list meanwhile; it stays visible and selected.
            combo->addItem(*selected);
            // The added name is the last item. With the names A and B and a selected C, the search
            // gives -1, the list grows to 3 and index 2 is chosen.
            index = combo->count() - 1;
        }
        combo->setCurrentIndex(index);
    } else {
        // An index of -1 means that no project is chosen, and it is what makes the placeholder
        // text appear.
        combo->setCurrentIndex(-1);
    }
    return combo;
}

QCheckBox *paidBreakBox(QWidget *parent) { return new AccentCheckBox(QStringLiteral("Paid Break"), parent); }

QString timeText(QTime time, bool is24h)
{
    // Both numbers are padded to two digits. Midnight comes out as "00:00" here and as "12:00 AM"
    // in the branch below.
    if (is24h)
        return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
    return TolvarDates::usLocale().toString(time, QStringLiteral("h:mm AP"));
}

void pickDate(QWidget *context, QDate initial, QDate first, QDate last, std::function<void(QDate)> chosen)
{
    auto *card = new DialogCard(QStringLiteral("SELECT DATE"));
    card->scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *calendar = new RangeCalendar(card->bodyWidget());
    calendar->setObjectName(QStringLiteral("datePicker"));
    calendar->setAccessibleName(QStringLiteral("Date"));
    calendar->setLocale(TolvarDates::usLocale());
    calendar->setFirstDayOfWeek(Qt::Sunday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    calendar->setGridVisible(false);
    calendar->setDateRange(first, last);
    // An initial date outside the range opens on the nearest limit: with March 1 to 20, March 25
    // becomes March 20. The caller must pass a first date that isn't after the last, or the
    // clamping has no meaning.
    calendar->setSelectedDate(qBound(first, initial, last));
    calendar->setMinimumSize(320, 260);
    QTextCharFormat weekday;
    weekday.setForeground(Theme::color(0xFFFFFFFF, 0.87));
    // QCalendarWidget paints weekends in red by default; both days get the colour of ordinary
    // weekdays instead.
    calendar->setWeekdayTextFormat(Qt::Saturday, weekday);
    calendar->setWeekdayTextFormat(Qt::Sunday, weekday);
    QTextCharFormat header;
    header.setForeground(Theme::color(0xFFFFFFFF, 0.54));
    header.setFontPointSize(9);
    calendar->setHeaderTextFormat(header);
    calendar->setStyleSheet(QStringLiteral(
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; border-radius: 6px; }"
        "QCalendarWidget QToolButton { color: white; background: transparent; font-weight: bold; padding: 4px 8px; border: none; }"
        "QCalendarWidget QToolButton:hover { background: %2; border-radius: 4px; }"
        "QCalendarWidget QToolButton::menu-indicator { image: none; }"
        "QCalendarWidget QAbstractItemView { background: %3; color: white; selection-background-color: %4;"
        "  selection-color: black; outline: none; }"
        "QCalendarWidget QAbstractItemView:disabled { color: %5; }"
        "QCalendarWidget QSpinBox { background: %1; color: white; border: 1px solid %4; padding: 2px; }")
                                .arg(Theme::css(Theme::kField), Theme::css(0xFFFFFFFF, 0.08), Theme::css(Theme::kCard),
                                     Theme::css(Theme::kAccent), Theme::css(0xFFFFFFFF, 0.3)));
    // The two month buttons are internal children of QCalendarWidget and can be reached only by
    // their object names. If Qt doesn't provide a button under that name, the test below skips it
    // and the stock arrow stays.
    for (const auto &[name, icon, tip] : {std::tuple{"qt_calendar_prevmonth", "chevron_left", "Previous month"},
                                          std::tuple{"qt_calendar_nextmonth", "chevron_right", "Next month"}}) {
        if (auto *button = calendar->findChild<QToolButton *>(QLatin1String(name))) {
            button->setIcon(Theme::icon(QLatin1String(icon), Qt::white));
            button->setIconSize(QSize(22, 22));
            button->setAccessibleName(QLatin1String(tip));
            button->setToolTip(QLatin1String(tip));
        }
    }
    card->bodyLayout()->addWidget(calendar);

    const auto [overlay, ok] = openPicker(context, card, 420);
    calendar->setFocus();
    auto confirm = [overlay, calendar, chosen, context = QPointer<QWidget>(context)]() {
        // The date is read before the overlay closes, because the calendar is part of the
        // overlay's card and must not be relied on afterwards.
        const QDate date = calendar->selectedDate();
        overlay->closeOverlay();
        if (context)
            chosen(date);
    };
    QObject::connect(ok, &QPushButton::clicked, overlay, confirm);
    // The calendar emits activated on Enter or a double click on a day, so both confirm just as OK
    // does.
    QObject::connect(calendar, &QCalendarWidget::activated, overlay, confirm);
}

void pickTime(QWidget *context, const QString &title, QTime initial, bool is24h, std::function<void(QTime)> chosen)
{
    auto *card = new DialogCard(title);
    card->scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *edit = new QTimeEdit(card->bodyWidget());
    edit->setObjectName(QStringLiteral("timePicker"));
    edit->setAccessibleName(title);
    // The clock follows the setting, whatever the system's own preference is.
    edit->setLocale(TolvarDates::usLocale());
    edit->setDisplayFormat(is24h ? QStringLiteral("HH:mm") : QStringLiteral("h:mm AP"));
    edit->setTime(initial);
    edit->setFont(Theme::monoFont(34, QFont::Bold));
    edit->setAlignment(Qt::AlignCenter);
    edit->setMinimumHeight(72);
    // A section starts over when it is stepped past its end, so one step up from hour 23 gives 0.
    edit->setWrapping(true);
    edit->setCurrentSection(QDateTimeEdit::HourSection);
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The field is the parent of this filter and deletes it, so the pointer isn't kept.
    new SectionKeys(edit);
    // Steps for the mouse: the section the cursor is in goes up or down.
    auto *steps = new QWidget(card->bodyWidget());
    auto *stepsLayout = new QVBoxLayout(steps);
    stepsLayout->setContentsMargins(0, 0, 0, 0);
    stepsLayout->setSpacing(2);
    auto *up = Ui::iconButton(QStringLiteral("expand_less"), Qt::white, 26, QStringLiteral("Later"), steps);
    auto *down = Ui::iconButton(QStringLiteral("expand_more"), Qt::white, 26, QStringLiteral("Earlier"), steps);
    // If the step buttons took the focus, a click on one would pull the keyboard away from the
    // time field in the middle of typing.
    up->setFocusPolicy(Qt::NoFocus);
    down->setFocusPolicy(Qt::NoFocus);
    stepsLayout->addWidget(up);
    stepsLayout->addWidget(down);
    QObject::connect(up, &QToolButton::clicked, edit, [edit]() { edit->stepBy(1); });
    QObject::connect(down, &QToolButton::clicked, edit, [edit]() { edit->stepBy(-1); });
    auto *editRow = new QWidget(card->bodyWidget());
    auto *editLayout = new QHBoxLayout(editRow);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->setSpacing(8);
    editLayout->addWidget(edit, 1);
    editLayout->addWidget(steps);
    card->bodyLayout()->addWidget(editRow);
    auto *hint = Ui::label(is24h ? QStringLiteral("24-hour clock · type, or ↑/↓ to change, ←/→ to move")
                                 : QStringLiteral("12-hour clock · type, or ↑/↓ to change, ←/→ to move"),
                           Theme::font(11), Theme::color(0xFFFFFFFF, 0.38), card->bodyWidget());
    hint->setAlignment(Qt::AlignCenter);
    card->bodyLayout()->addWidget(hint);

    const auto [overlay, ok] = openPicker(context, card, 340);
    edit->setFocus();
    // This comes after setFocus, since gaining focus can change the selection by itself. With the
    // hour selected, the user can type over it at once.
    edit->setSelectedSection(QDateTimeEdit::HourSection);
    auto confirm = [overlay, edit, chosen, context = QPointer<QWidget>(context)]() {
        // Read before closing, as in pickDate. The field shows no seconds but may still carry
        // those of `initial`, so the result is rebuilt from hour and minute: 14:05:37 is handed on
        // as 14:05:00.
        const QTime time = edit->time();
        overlay->closeOverlay();
        if (context)
            chosen(QTime(time.hour(), time.minute()));
    };
    QObject::connect(ok, &QPushButton::clicked, overlay, confirm);
    // This filter and SectionKeys watch the same field but take different keys, so it doesn't
    // matter which of them sees an event first.
    new EnterKey(edit, confirm);
}

} // namespace TimeTracking

} // namespace tolvar
