#include "ui/widgets/dialog_card.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace tolvar;

Q_DECLARE_METATYPE(DialogCard::Look)

namespace {

bool drawsColour(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}

} // namespace

class TstDialogCard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    // The colours a card is given are the ones it paints: background inside the padding, the
    // border along the edge, the title text; the rounded corners stay unpainted.
    void paintsItsLook_data()
    {
        QTest::addColumn<DialogCard::Look>("look");
        QTest::addColumn<QColor>("edge"); // the top edge, midway

        const DialogCard::Look workLog;
        QTest::newRow("work-log default") << workLog << QColor();
        QTest::newRow("support: window background, accent border")
            << DialogCard::Look{.background = Theme::color(Theme::kWindow), .border = Theme::color(Theme::kAccent)}
            << Theme::color(Theme::kAccent);
        QTest::newRow("no border, white title, larger radius")
            << DialogCard::Look{.border = QColor(), .radius = 20, .titleColor = QColor(Qt::white)}
            << Theme::color(Theme::kCard);
    }

    void paintsItsLook()
    {
        QFETCH(DialogCard::Look, look);
        QFETCH(QColor, edge);
        DialogCard card(QStringLiteral("TITLE"), look);
        card.resize(320, 240);
        // Without the window background a top-level widget would get, so the corners show.
        QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        card.render(&image, {}, {}, QWidget::DrawChildren);

        QCOMPARE(image.pixelColor(10, 120).rgb(), look.background.rgb());
        if (edge.isValid())
            QCOMPARE(image.pixelColor(160, 0).rgb(), edge.rgb());
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(image.pixelColor(318, 238).alpha(), 0);
        auto *title = card.findChild<QLabel *>(QStringLiteral("dialogTitle"));
        QVERIFY(title);
        QVERIFY(drawsColour(title->grab().toImage(), look.titleColor));
    }

    // In a roomy window the overlay shows the whole card; in a cramped one the card keeps
    // its title and buttons and only the body scrolls.
    void fitsItsContentOrScrollsTheBody_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("roomy") << 900 << false;
        QTest::newRow("cramped") << 320 << true;
    }

    void fitsItsContentOrScrollsTheBody()
    {
        QFETCH(int, windowHeight);
        QFETCH(bool, scrolls);
        QWidget window;
        window.resize(600, windowHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto *card = new DialogCard(QStringLiteral("TITLE"));
        for (int i = 0; i < 8; ++i) {
            auto *line = new QWidget(card->bodyWidget());
            line->setFixedHeight(40);
            card->bodyLayout()->addWidget(line);
        }
        auto *footer = new QWidget;
        auto *footerLayout = new QHBoxLayout(footer);
        footerLayout->addStretch(1);
        QPushButton *ok = Ui::primaryButton(QStringLiteral("OK"), footer);
        footerLayout->addWidget(ok);
        card->setFooter(footer);
        ModalOverlay::open(&window, card);
        QCoreApplication::processEvents();

        QCOMPARE(card->scrollArea()->verticalScrollBar()->maximum() > 0, scrolls);
        QVERIFY(card->height() <= windowHeight * 0.9);
        if (!scrolls)
            QCOMPARE(card->height(), card->sizeHint().height());
        QVERIFY(ok->isVisible());
        QVERIFY(card->rect().contains(QRect(ok->mapTo(card, QPoint(0, 0)), ok->size())));
    }

    // Content that appears after the card opened (a picture decoded, a preview shown, a line
    // grown) makes the card grow, up to what the window allows, instead of scrolling in the
    // size it opened with.
    void growsWithItsBodyAfterOpening()
    {
        QWidget window;
        window.resize(600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *card = new DialogCard(QStringLiteral("TITLE"));
        auto *small = new QWidget(card->bodyWidget());
        small->setFixedHeight(20);
        card->bodyLayout()->addWidget(small);
        auto *late = new QWidget(card->bodyWidget());
        late->setFixedHeight(300);
        late->hide();
        card->bodyLayout()->addWidget(late);
        ModalOverlay::open(&window, card);
        QCoreApplication::processEvents();
        const int opened = card->height();

        late->show();
        QTRY_COMPARE(card->height(), card->sizeHint().height());
        QVERIFY(card->height() > opened);
        QCOMPARE(card->scrollArea()->verticalScrollBar()->maximum(), 0);

        small->setFixedHeight(800); // more than the window has room for
        QTRY_COMPARE(card->height(), int(900 * 0.9));
        QVERIFY(card->scrollArea()->verticalScrollBar()->maximum() > 0);
    }

    // A screen reader reaches only what a mouse can: while a dialog is open, the controls behind
    // the barrier are not in the window's tree (by walking it, by position), the dialog's are;
    // with a second dialog on top, only that one; once closed, everything is back.
    void screenReaderReachesOnlyTheTopDialog()
    {
        QWidget window;
        window.resize(600, 500);
        auto *behind = new QPushButton(QStringLiteral("Behind"), &window);
        behind->setGeometry(10, 10, 100, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(root);
        QVERIFY(reachableNames(root).contains(QStringLiteral("Behind")));

        auto openDialog = [&window](const QString &button) {
            auto *card = new DialogCard(QStringLiteral("TITLE"));
            auto *inside = new QPushButton(button, card->bodyWidget());
            card->bodyLayout()->addWidget(inside);
            return ModalOverlay::open(&window, card);
        };
        ModalOverlay *first = openDialog(QStringLiteral("Inside"));
        QCoreApplication::processEvents();
        QStringList names = reachableNames(root);
        QVERIFY2(!names.contains(QStringLiteral("Behind")), qPrintable(names.join(u',')));
        QVERIFY(names.contains(QStringLiteral("Inside")));
        QAccessibleInterface *hit = root->childAt(window.mapToGlobal(QPoint(20, 20)).x(), window.mapToGlobal(QPoint(20, 20)).y());
        QVERIFY(hit && hit->object() == first);

        ModalOverlay *second = openDialog(QStringLiteral("On top"));
        QCoreApplication::processEvents();
        names = reachableNames(root);
        QVERIFY(names.contains(QStringLiteral("On top")));
        QVERIFY(!names.contains(QStringLiteral("Inside")));

        second->closeOverlay();
        first->closeOverlay();
        QCoreApplication::processEvents();
        QVERIFY(reachableNames(root).contains(QStringLiteral("Behind")));
    }

private:
    static QStringList reachableNames(QAccessibleInterface *node, int depth = 0)
    {
        QStringList names;
        if (!node || depth > 30)
            return names;
        if (const QString name = node->text(QAccessible::Name); !name.isEmpty())
            names << name;
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (child && !child->state().invisible)
                names << reachableNames(child, depth + 1);
        }
        return names;
    }
};

QTEST_MAIN(TstDialogCard)
#include "tst_dialog_card.moc"
