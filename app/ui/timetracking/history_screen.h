#pragma once

#include <QWidget>

class QStackedWidget;

namespace tolvar {

class AppControllers;
class CardListView;
class WorkLogsController;
class WorkLogListModel;

// "Logs History": every work log as a card, in the backend's order. A click on a card opens
// the editor; its delete icon deletes the log at once, and the bar that follows offers it back
// ("UNDO") for a few seconds. A progress indicator shows only while
// the first load runs; a reload keeps the old cards until the new list arrives.
class HistoryScreen : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryScreen(AppControllers &controllers, QWidget *parent = nullptr);

    void refresh();

    CardListView *list() const { return m_list; }
    WorkLogListModel *model() const { return m_model; }
    bool isShowingProgress() const;

private:
    void openEditor(int row);
    void deleteLog(int row);

    AppControllers &m_controllers;
    WorkLogsController &m_logs;
    WorkLogListModel *m_model;
    CardListView *m_list;
    QStackedWidget *m_body;
};

} // namespace tolvar
