/*
 * Swaps a button for a progress indicator and back by switching between two stacked pages, with
 * setBusy() changing the page, the enabled state and the focus together.
 */
#include "ui/widgets/busy_button.h"

#include "ui/widgets/form_widgets.h"

#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tolvar {

BusyButton::BusyButton(QPushButton *button, const QString &busyName, QWidget *parent)
    : QStackedWidget(parent), m_button(button), m_busyName(busyName)
{
    addWidget(m_button);
    auto *busyPage = new QWidget;
    auto *busyLayout = new QHBoxLayout(busyPage);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->addStretch(1);
    auto *indicator = new BusyIndicator(28);
    indicator->setAccessibleName(busyName);
    m_indicator = indicator;
    busyLayout->addWidget(indicator, 0, Qt::AlignCenter);
    m_progress = new QLabel;
    m_progress->setFont(Theme::font(12));
    m_progress->hide();
    busyLayout->addWidget(m_progress, 0, Qt::AlignVCenter);
    busyLayout->addStretch(1);
    addWidget(busyPage);
    // The height is fixed to the button's, so switching pages does not shift the layout around it.
    setFixedHeight(m_button->sizeHint().height());
}

void BusyButton::setBusy(bool busy)
{
    // A repeated call must stop here: a second setBusy(true) would find the button disabled and
    // overwrite the remembered focus.
    if (busy == m_busy)
        return;
    m_busy = busy;
    setProgress(QString());
    // Read before the button is disabled, because disabling it takes the focus away.
    if (busy)
        m_hadFocus = m_button->hasFocus();
    m_button->setEnabled(!busy);
    setCurrentIndex(busy ? 1 : 0);
    if (!busy && m_hadFocus)
        m_button->setFocus(Qt::OtherFocusReason);
}

void BusyButton::setProgress(const QString &text)
{
    m_progress->setText(text);
    m_progress->setVisible(!text.isEmpty());
    m_indicator->setAccessibleName(text.isEmpty() ? m_busyName : m_busyName + QLatin1Char(' ') + text);
}

} // namespace tolvar
