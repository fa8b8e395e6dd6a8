#include "ui/widgets/card_list_view.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvar;

namespace {

// Three cards; the second offers no "print".
class Cards : public CardListModel
{
public:
    Cards() { reload(); }
    mutable QList<int> presented;
    int count = 3;
    quint64 revision = 0;

protected:
    int sourceRowCount() const override { return count; }
    quint64 sourceRevision() const override { return revision; }
    CardRow present(int row) const override
    {
        presented << row;
        CardRow card;
        card.title = QStringLiteral("Card %1").arg(row);
        card.subtitles = {QStringLiteral("line %1").arg(row)};
        card.avatarIcon = QStringLiteral("business");
        card.trailingText = QStringLiteral("€%1.00").arg(row);
        card.hiddenActions = row == 1 ? 0b01 : 0;
        return card;
    }
};

struct Shown
{
    Cards model;
    CardListView view;
    QSignalSpy rows{&view, &CardListView::rowActivated};
    QSignalSpy actions{&view, &CardListView::actionTriggered};

    Shown()
    {
        view.cardDelegate()->setActions({{QStringLiteral("print"), QStringLiteral("print"), QStringLiteral("Print"), Qt::white, 0},
                                         {QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("Delete"), Qt::red,
                                          Qt::Key_Delete}});
        view.setModel(&model);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    void clickAt(int row, int slot)
    {
        const QRect item = view.visualRect(model.index(row, 0));
        const QPoint at = slot < 0 ? QPoint(item.left() + 80, item.center().y())
                                   : view.cardDelegate()->actionRect(item, slot).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    }

    QString lastAction() const { return actions.isEmpty() ? QString() : actions.last().at(1).toString(); }
    int lastRow() const { return rows.isEmpty() ? -1 : rows.last().at(0).toModelIndex().row(); }
};

} // namespace

class TstCardList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    // A click on an icon triggers that action only; elsewhere it activates the row. Where a
    // row hides an action, its place belongs to the card.
    void clicks()
    {
        Shown s;
        s.clickAt(0, 0); // rightmost: delete
        QCOMPARE(s.lastAction(), QStringLiteral("delete"));
        s.clickAt(0, 1);
        QCOMPARE(s.lastAction(), QStringLiteral("print"));
        QCOMPARE(s.rows.count(), 0);
        s.clickAt(2, -1);
        QCOMPARE(s.lastRow(), 2);
        s.clickAt(1, 1); // no print on this card
        QCOMPARE(s.actions.count(), 2);
        QCOMPARE(s.lastRow(), 1);
        // A press on one card and a release on another is no click.
        QTest::mousePress(s.view.viewport(), Qt::LeftButton, {}, s.view.visualRect(s.model.index(0, 0)).center());
        QTest::mouseRelease(s.view.viewport(), Qt::LeftButton, {}, s.view.visualRect(s.model.index(2, 0)).center());
        QCOMPARE(s.rows.count(), 2);
    }

    // Left/Right move between the card and its icons; Enter activates what has focus; an
    // action's own key works on the current card.
    void keyboard()
    {
        Shown s;
        s.view.setFocus(Qt::TabFocusReason);
        s.view.setCurrentIndex(s.model.index(0, 0));
        QTest::keyClick(&s.view, Qt::Key_Return);
        QCOMPARE(s.lastRow(), 0);
        QTest::keyClick(&s.view, Qt::Key_Right);
        QCOMPARE(s.view.focusedAction(), 0);
        QTest::keyClick(&s.view, Qt::Key_Right);
        QTest::keyClick(&s.view, Qt::Key_Right); // stays on the last icon
        QTest::keyClick(&s.view, Qt::Key_Enter);
        QCOMPARE(s.lastAction(), QStringLiteral("delete"));
        QTest::keyClick(&s.view, Qt::Key_Left);
        QTest::keyClick(&s.view, Qt::Key_Left);
        QCOMPARE(s.view.focusedAction(), -1);
        QTest::keyClick(&s.view, Qt::Key_Down); // the next card starts on the card itself
        QCOMPARE(s.view.currentIndex().row(), 1);
        QTest::keyClick(&s.view, Qt::Key_Right); // its only icon is delete
        QCOMPARE(s.view.focusedAction(), 1);
        QTest::keyClick(&s.view, Qt::Key_Down);
        QTest::keyClick(&s.view, Qt::Key_Delete);
        QCOMPARE(s.actions.count(), 2);
        QCOMPARE(s.actions.last().at(0).toModelIndex().row(), 2);
        QCOMPARE(s.rows.count(), 1);
    }

    // Rows are presented when first asked for and once per reload; screen readers get the
    // title and subtitle.
    void presentsOnDemand()
    {
        Cards model;
        QVERIFY(model.presented.isEmpty());
        QCOMPARE(model.index(2, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Card 2, line 2"));
        model.index(2, 0).data(CardRole::Subtitles);
        model.index(2, 0).data(CardRole::TrailingText);
        QCOMPARE(model.presented, QList<int>{2});
        QCOMPARE(model.index(1, 0).data(CardRole::HiddenActions).toInt(), 1);
        QVERIFY(!model.index(5, 0).data().isValid());
    }

    // sync() resets the rows only when the source replaced its list: a notification about a
    // loading flag keeps the presented rows (and the view's place); a new revision takes the
    // new size and presents again.
    void syncFollowsRevisions()
    {
        Cards model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.index(0, 0).data();
        QVERIFY(!model.sync());
        QCOMPARE(resets.count(), 0);
        QCOMPARE(model.presented, QList<int>{0});

        model.count = 5;
        QVERIFY(!model.sync()); // same revision: the old list is still the one shown
        QCOMPARE(model.rowCount(), 3);
        model.revision = 1;
        QVERIFY(model.sync());
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rowCount(), 5);
        model.index(0, 0).data();
        QCOMPARE(model.presented, (QList<int>{0, 0}));
        QVERIFY(!model.sync());
    }
};

QTEST_MAIN(TstCardList)
#include "tst_card_list.moc"
