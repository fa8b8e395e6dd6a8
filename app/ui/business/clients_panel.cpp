/*
 * Shows the clients as cards and leads from the cards and the add button to a dialog or a
 * deletion. The constructor hands the base panel the model and the texts, then adds the card
 * actions and the handlers. A card handler gets just a row, so it asks the model for the client at
 * that moment and does nothing if there is none.
 */
#include "ui/business/clients_panel.h"

#include "core/app_controllers.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/client_dialog.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/theme.h"

#include <QPushButton>

namespace tolvar {

ClientsPanel::ClientsPanel(AppControllers &controllers, QWidget *parent)
    : BookkeepingPanel(controllers, new ClientListModel(controllers.get<BookkeepingController>()),
                       {QStringLiteral("CLIENTS DIRECTORY (CRM)"), QStringLiteral("ADD CLIENT"),
                        QStringLiteral("person_add"),
                        QStringLiteral("No clients saved. Add your first client to start quick billing!"),
                        QStringLiteral("Clients")},
                       parent)
{
    setObjectName(QStringLiteral("clientsPanel"));
    addExportButton(DataExport::Kind::clients);
    // The cast holds because the initialiser above created exactly this model for the base; a
    // proxy model set on the list would break it.
    m_model = static_cast<ClientListModel *>(list()->model());
    list()->cardDelegate()->setSubtitleLines(2);
    list()->cardDelegate()->setActions(
        {CardAction{QStringLiteral("edit"), QStringLiteral("edit"), QStringLiteral("Edit"), Theme::color(Theme::kAccent)},
         CardAction{QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("Delete"),
                    Theme::color(Theme::kRedAccent), Qt::Key_Delete}});

    connect(addButton(), &QPushButton::clicked, this, &ClientsPanel::_showClientCreator);
    connect(list(), &CardListView::rowActivated, this, [this](const QModelIndex &index) {
        if (const Client *client = m_model->client(index.row()))
            _showClientEditor(*client);
    });
    // The action strings must match the ids given to setActions() above; an unknown one is
    // ignored.
    connect(list(), &CardListView::actionTriggered, this, [this](const QModelIndex &index, const QString &action) {
        if (action == QLatin1String("edit")) {
            if (const Client *client = m_model->client(index.row()))
                _showClientEditor(*client);
        } else if (action == QLatin1String("delete")) {
            deleteClient(index.row());
        }
    });
    refresh();
}

ModalOverlay *ClientsPanel::_showClientCreator()
{
    return BookkeepingDialog::open(this, new ClientDialog(m_controllers, std::nullopt), 520);
}

// The dialog takes the client by value, so the form keeps its own copy while it is open.
ModalOverlay *ClientsPanel::_showClientEditor(const Client &client)
{
    return BookkeepingDialog::open(this, new ClientDialog(m_controllers, client), 520);
}

void ClientsPanel::deleteClient(int row)
{
    const Client *client = m_model->client(row);
    if (!client)
        return;
    deleteWithUndo(m_bookkeeping.deleteClient(client->id));
}

} // namespace tolvar
