#pragma once

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace tolvar {

// A card of the business dashboard: the card colour, rounded corners, 20 units of padding
// and a bold title at the top. Content goes into layout() below the title.
class DashboardCard : public QFrame
{
    Q_OBJECT

public:
    explicit DashboardCard(const QString &title, QWidget *parent = nullptr);

    QVBoxLayout *content() const { return m_content; }
    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
    QVBoxLayout *m_content;
};

} // namespace tolvar
