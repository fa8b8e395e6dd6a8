#include "ui/widgets/busy_button.h"

#include "ui/widgets/form_widgets.h"

#include <QHBoxLayout>
#include <QPushButton>

BusyButton::BusyButton(QPushButton *button, const QString &busyName, QWidget *parent)
    : QStackedWidget(parent), m_button(button)
{
    addWidget(m_button);
    auto *busyPage = new QWidget;
    auto *busyLayout = new QHBoxLayout(busyPage);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    auto *indicator = new BusyIndicator(28);
    indicator->setAccessibleName(busyName);
    busyLayout->addWidget(indicator, 0, Qt::AlignCenter);
    addWidget(busyPage);
    setFixedHeight(m_button->sizeHint().height());
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_hadFocus = m_button->hasFocus();
    m_button->setEnabled(!busy);
    setCurrentIndex(busy ? 1 : 0);
    if (!busy && m_hadFocus)
        m_button->setFocus(Qt::OtherFocusReason);
}
