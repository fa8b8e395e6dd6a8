#pragma once

#include "core/bookkeeping/bookkeeping_controller.h"
#include "signed_in_fixture.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/message_bar.h"

#include <QAccessible>
#include <QPushButton>
#include <QToolButton>
#include <QBuffer>
#include <QImage>

namespace tolvar {

// A signed-in user whose bookkeeping lists the fake backend answers, with a panel of the
// business screen shown in the window. Creates are stored with a new id and echoed back.
struct BookkeepingFixture
{
    using Reply = FakeBackend::Reply;

    SignedInFixture f;

    explicit BookkeepingFixture(const Json &profile = Json{{"company", "ACME"}}, const Json &logs = Json::array())
        : f(logs, profile)
    {
        for (const char *list : {"/clients", "/expenses", "/invoices"})
            f.backend.handle("POST", QString::fromLatin1(list), [](const FakeBackend::Request &request) {
                Json stored = request.json();
                stored["id"] = "new-id";
                return Reply::json(stored, 201);
            });
    }

    BookkeepingController &bookkeeping() { return f.controllers->get<BookkeepingController>(); }
    void load() { QCoro::waitFor(bookkeeping().loadData()); }

    // Loads the lists, then shows the panel.
    template <typename Panel>
    Panel *show()
    {
        load();
        return f.show<Panel>();
    }

    // The dialog on top as its type, or nullptr.
    template <typename Dialog>
    Dialog *dialog() const
    {
        return qobject_cast<Dialog *>(f.dialog());
    }

    // The text of the message bar shown, or "" once it appeared within the wait.
    QString bar(int timeoutMs = 5000)
    {
        TestSupport::waitUntil([this]() { return MessageBar::current(&f.window) != nullptr; }, timeoutMs);
        const MessageBar *shown = MessageBar::current(&f.window);
        return shown ? shown->text() : QString();
    }
    MessageBar::Tone barTone() { return MessageBar::current(&f.window)->tone(); }

    // The raw bodies sent with `method` to `path`, as text.
    QStringList bodies(const QByteArray &method, const QString &path) const
    {
        QStringList out;
        for (const FakeBackend::Request &request : f.backend.requestsTo(method, path))
            out << QString::fromUtf8(request.body);
        return out;
    }

    // Waits until the dialog is gone and no reload runs.
    bool settled(int timeoutMs = 5000)
    {
        return TestSupport::waitUntil([this]() { return !f.dialog() && !bookkeeping().isLoading(); }, timeoutMs);
    }
};

// Field labels and the texts typed into them.
using FieldValues = QList<QPair<QString, QString>>;

// The accessible names of the action buttons of one card, as a screen reader finds them.
inline QStringList accessibleActions(CardListView *list, int row)
{
    QStringList out;
    QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->child(row);
    for (int i = 0; item && i < item->childCount(); ++i)
        out << item->child(i)->text(QAccessible::Name);
    return out;
}

// Presses the action named `name` of one card the way a screen reader does.
inline bool pressAccessible(CardListView *list, int row, const QString &name)
{
    return Lookup::pressRowAction(list, row, name);
}

// The bytes of a small PNG picture.
inline QByteArray pngBytes(QSize size = QSize(24, 16), QColor color = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // Fixed, so the bytes do not depend on the screen the test runs on.
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace tolvar
