// The quick calculator as key sequences.
#include "core/business/calculator.h"

#include <QtTest>

using namespace tolvar;

// Feeds space-separated key sequences to a fresh Calculator per row and compares what it shows,
// and the operand it still holds, with the text worked out for that row. sequences_data() supplies
// the rows and sequences() plays them, so no state passes from one row to the next. keyLayout()
// needs no instance: it checks the static key table and how keys are sorted into kinds.
class TstCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sequences_data()
    {
        QTest::addColumn<QString>("keys"); // space-separated; "<" is Backspace
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("operand"); // "-" for none

        QTest::newRow("first digit replaces the placeholder") << "5" << "5" << "-";
        // A new calculator shows a placeholder: an operator uses it as a number, while a digit
        // typed first replaces it, as in the row above.
        QTest::newRow("an operator first takes the placeholder's value") << "+" << "7157.0" << "7157";
        QTest::newRow("percent of the placeholder") << "%" << "71.57" << "-";
        QTest::newRow("sum") << "2 + 3 =" << "5" << "-";
        // The result stays editable after =, so 5 followed by 4 reads 54 and does not start a new
        // number.
        QTest::newRow("a digit after = appends") << "2 + 3 = 4" << "54" << "-";
        QTest::newRow("fraction shows two decimals") << "7 / 2 =" << "3.50" << "-";
        QTest::newRow("whole quotient shows none") << "6 / 3 =" << "2" << "-";
        QTest::newRow("division by zero") << "5 / 0 =" << "0" << "-";
        // There is no chaining: the second + stores 3 in place of 2, and = then gives 3 + 4 = 7,
        // not 9.
        QTest::newRow("second operator replaces the operand") << "2 + 3 + 4 =" << "7" << "-";
        QTest::newRow("percent") << "5 0 %" << "0.5" << "-";
        QTest::newRow("percent of a whole hundred keeps a point") << "1 0 0 %" << "1.0" << "-";
        QTest::newRow("point alone stores no operand") << "C . +" << "." << "-";
        QTest::newRow("and = then does nothing") << "C . + =" << "." << "-";
        QTest::newRow("double zero") << "1 2 00" << "1200" << "-";
        QTest::newRow("C drops the pending addition") << "5 + C =" << "0" << "-";
        QTest::newRow("AC") << "9 x AC" << "0" << "-";
        QTest::newRow("memory keys change nothing") << "4 2 MR M- M+" << "42" << "-";
        // The pending 5 + survives MC, so 3 = gives 8; C in the row further up drops it.
        QTest::newRow("MC clears the display only") << "5 + MC 3 =" << "8" << "-";
        QTest::newRow("negative fraction") << "2 - 5 . 5 =" << "-3.50" << "-";
        QTest::newRow("negative whole") << "2 - 5 =" << "-3" << "-";
        QTest::newRow("multiply") << "1 2 x 1 2 =" << "144" << "-";
        QTest::newRow("pending after an operator") << "1 2 x" << "12" << "12";
        QTest::newRow("zero times negative is not -0") << "0 x 3 = - 5 =" << "-5" << "-";
        QTest::newRow("backspace") << "1 2 3 <" << "12" << "-";
        QTest::newRow("backspace to nothing") << "7 <" << "0" << "-";
        QTest::newRow("backspace on the placeholder") << "<" << "0" << "-";
    }

    void sequences()
    {
        QFETCH(QString, keys);
        Calculator calculator;
        for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (key == QLatin1String("<"))
                calculator.backspace();
            else
                calculator.press(key);
        }
        QTEST(calculator.display(), "display");
        // The operand is compared as a number, without the display's formatting: the placeholder
        // shows 7157.0 but is held as 7157.
        QTEST(calculator.operand() ? QString::number(*calculator.operand()) : QStringLiteral("-"), "operand");
    }

    void keyLayout()
    {
        const QList<QStringList> &rows = Calculator::keyRows();
        // A failed QCOMPARE leaves the function, so first() and last() are not reached on an empty
        // list.
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows.first(), (QStringList{"MC", "MR", "M-", "M+"}));
        QCOMPARE(rows.last(), (QStringList{"0", "00", ".", "="}));
        QCOMPARE(Calculator::kindOf("x"), Calculator::KeyKind::operation);
        QCOMPARE(Calculator::kindOf("="), Calculator::KeyKind::operation);
        QCOMPARE(Calculator::kindOf("%"), Calculator::KeyKind::function);
        QCOMPARE(Calculator::kindOf("AC"), Calculator::KeyKind::function);
        QCOMPARE(Calculator::kindOf("00"), Calculator::KeyKind::digit);
        QCOMPARE(Calculator::kindOf("."), Calculator::KeyKind::digit);
    }
};

QTEST_GUILESS_MAIN(TstCalculator)
#include "tst_calculator.moc"
