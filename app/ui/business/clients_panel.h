#pragma once

#include "core/bookkeeping/records.h"
#include "ui/business/bookkeeping_panel.h"

namespace tolvar {

class ClientListModel;
class ModalOverlay;

// "Clients": the customer directory, whose entries the invoice dialog offers for billing.
// One card per client in the controller's order, each with "Edit" and "Delete"; "ADD CLIENT"
// opens the add dialog. Delete takes effect at once, without a question.
class ClientsPanel : public BookkeepingPanel
{
    Q_OBJECT

public:
    explicit ClientsPanel(AppControllers &controllers, QWidget *parent = nullptr);

    ClientListModel *model() const { return m_model; }

    ModalOverlay *_showClientCreator();
    ModalOverlay *_showClientEditor(const Client &client);

private:
    void deleteClient(int row);

    ClientListModel *m_model;
};

} // namespace tolvar
