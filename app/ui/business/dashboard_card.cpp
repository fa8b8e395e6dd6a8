/*
 * Builds a styled frame with a title on top and an empty inner layout beneath it, which the
 * dashboard fills through content().
 */
#include "ui/business/dashboard_card.h"

#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvar {

DashboardCard::DashboardCard(const QString &title, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("dashboardCard"));
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this frame's object, so the border and background do not spread to labels
    // and frames inside the card.
    setStyleSheet(QStringLiteral("QFrame#dashboardCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                      .arg(Theme::css(Theme::kCard), Theme::css(0xFFFFFFFF, 0.06)));
    setAccessibleName(title);
    // The dashboard's columns share the width by their flex alone, whatever the content asks.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    m_title = Ui::label(title, Theme::font(16, QFont::Bold), Qt::white, this);
    layout->addWidget(m_title);
    // A layout of its own, so rows keep 10 units between them while the title stays 12 above.
    m_content = new QVBoxLayout;
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(10);
    layout->addLayout(m_content);
}

} // namespace tolvar
