#pragma once

#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/data/data_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace tolvar {

class AppControllers;
class CardListModel;
class CardListView;
class ProfileController;

// The frame the clients, expenses and invoices panels share: the heading and the panel's
// button at the two ends of the top row, below them the cards of the list, or a centred text
// while the list is empty. The list follows the controller: a reload replaces its rows and
// keeps the reader's place (scroll position, current card, keyboard focus).
class BookkeepingPanel : public QWidget
{
    Q_OBJECT

public:
    struct Texts
    {
        QString heading;    // "CLIENTS DIRECTORY (CRM)"
        QString button;     // "ADD CLIENT"
        QString buttonIcon; // icon-font name
        QString empty;      // the text of an empty list
        QString listName;   // the list's accessible name
    };

    // Takes `model` over.
    BookkeepingPanel(AppControllers &controllers, CardListModel *model, const Texts &texts, QWidget *parent = nullptr);

    QPushButton *addButton() const { return m_button; }
    CardListView *list() const { return m_list; }
    QLabel *emptyLabel() const { return m_empty; }
    bool isShowingEmptyText() const;

protected:
    // Takes the controller's lists again; subclasses add what else they follow (the currency).
    virtual void refresh();
    // Runs a delete without waiting for it. When it went through, "Deleted <name>" offers
    // "UNDO", which creates the record again as it was; a failed delete or restore says why.
    // Both go on when the panel is gone: the bar belongs to the window.
    void deleteWithUndo(QCoro::Task<BookkeepingController::Outcome> change);
    // "EXPORT CSV" beside the panel's button: the whole list of that kind as a CSV file.
    void addExportButton(DataExport::Kind kind);
    void resizeEvent(QResizeEvent *event) override;

    AppControllers &m_controllers;
    BookkeepingController &m_bookkeeping;
    ProfileController &m_profile;

private:
    CardListModel *m_model;
    QPushButton *m_button;
    QLabel *m_empty;
    CardListView *m_list;
    QStackedWidget *m_body;
    QGridLayout *m_top;
    QLabel *m_heading;
    QWidget *m_actionBox;
    QHBoxLayout *m_actions;
    bool m_stacked = false;

    int topRowWidth() const;
    void arrangeTop(bool stacked);
};

} // namespace tolvar
