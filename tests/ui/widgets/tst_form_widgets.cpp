// The shared form widgets as a user and a screen reader meet them.
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace tolvar;

class TstFormWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    // A text with "&" is shown and named as written: a field's label (which has a buddy) and
    // a button read "&" as a shortcut marker unless it is written twice.
    void ampersandsAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("between words") << "Payment Info & Notes";
        QTest::newRow("before a letter") << "Terms &Conditions";
        QTest::newRow("twice") << "R&&D";
        QTest::newRow("at the end") << "Parts &";
        QTest::newRow("none") << "Client Name";
    }

    void ampersandsAsWritten()
    {
        QFETCH(QString, text);
        TextField field(text);
        auto *label = field.findChild<QLabel *>();
        QVERIFY(label && label->buddy() == field.edit());
        QCOMPARE(field.labelText(), text);
        QCOMPARE(field.edit()->accessibleName(), text);
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), text);
        QVERIFY(QKeySequence::mnemonic(label->text()).isEmpty());

        field.setLabelText(text + QStringLiteral(" & more"));
        QCOMPARE(field.labelText(), text + QStringLiteral(" & more"));
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), text + QStringLiteral(" & more"));

        QPushButton *button = Ui::outlinedButton(Ui::literal(text));
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), text);
        QVERIFY(QKeySequence::mnemonic(button->text()).isEmpty());
        delete button;
    }
};

QTEST_MAIN(TstFormWidgets)
#include "tst_form_widgets.moc"
