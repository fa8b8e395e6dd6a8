// The folder sink that headless runs hand their documents to.
#include "core/backend/api_exception.h"
#include "core/platform/folder_print_share.h"

#include "settle.h"

#include <QtTest>

using namespace tolvar;

namespace {

// Wraps fixed content as a build function that ignores the page size, so what lands in the folder
// can be compared byte for byte.
PrintShareService::Build bytes(QByteArray content)
{
    // The captured content lives in the closure, not in the coroutine's frame, so the Build has to
    // outlive the task it returns.
    return [content](QPageSize) -> QCoro::Task<QByteArray> { co_return content; };
}

} // namespace

// The tests point a sink at a temporary directory, await layoutPdf or its failure, and then judge
// by what is on the disk.
class TstFolderPrintShare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever the name holds, the file lands inside the folder, under the name's last part.
    void writesInsideTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Invoice_A_17.pdf" << "Invoice_A_17.pdf";
        QTest::newRow("parent folder") << "../outside.pdf" << "outside.pdf";
        QTest::newRow("absolute path") << "/tmp/elsewhere.pdf" << "elsewhere.pdf";
        // A backslash has to count as a separator on every platform, although Unix allows it
        // inside a file name.
        QTest::newRow("Windows separators") << "..\\..\\x.pdf" << "x.pdf";
        // ".." names a folder and leaves nothing usable as a file name, so the fallback applies,
        // as it does for an empty name.
        QTest::newRow("only dots") << ".." << "document.pdf";
        QTest::newRow("empty") << "" << "document.pdf";
    }

    void writesInsideTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out/documents")); // made when missing
        FolderPrintShare sink(folder);
        TestSupport::await(sink.layoutPdf(name, bytes("%PDF-1.4 first")));
        QFile written(QDir(folder).filePath(file));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("%PDF-1.4 first"));
        // Exactly one file, so no second copy under another name. Hidden entries are not counted,
        // as the filter lacks QDir::Hidden.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
        // Only the "parent folder" row can trip this: out/documents/../outside.pdf is
        // out/outside.pdf.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/outside.pdf"))));
    }

    // A document never replaces another: a second one of a name gets " (2)", and so on.
    void neverReplacesAnotherDocument_data()
    {
        QTest::addColumn<QStringList>("present"); // a trailing "/": a folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("free") << QStringList{"other.pdf"} << "r.pdf" << "r.pdf";
        QTest::newRow("second of a name") << QStringList{"r.pdf"} << "r.pdf" << "r (2).pdf";
        QTest::newRow("third of a name") << QStringList{"r.pdf", "r (2).pdf"} << "r.pdf" << "r (3).pdf";
        // Numbers are tried from 2 upwards and the first gap is taken, not the highest number plus
        // one.
        QTest::newRow("the first free number") << QStringList{"r.pdf", "r (3).pdf"} << "r.pdf" << "r (2).pdf";
        QTest::newRow("same period twice")
            << QStringList{"Profit_Loss_Report_Jan_5,_2025_-_Feb_4,_2025.pdf"}
            << "Profit_Loss_Report_Jan_5,_2025_-_Feb_4,_2025.pdf" << "Profit_Loss_Report_Jan_5,_2025_-_Feb_4,_2025 (2).pdf";
        // A folder occupies the name as well; a check for files alone would choose r.pdf, which
        // could then not be opened for writing.
        QTest::newRow("a folder of that name") << QStringList{"r.pdf/"} << "r.pdf" << "r (2).pdf";
        QTest::newRow("no extension") << QStringList{"notes"} << "notes" << "notes (2)";
    }

    void neverReplacesAnotherDocument()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, name);
        QFETCH(QString, file);
        QTemporaryDir dir;
        for (const QString &entry : present) {
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir(dir.path()).mkdir(entry.chopped(1)));
                continue;
            }
            QFile older(dir.filePath(entry));
            QVERIFY(older.open(QIODevice::WriteOnly));
            // The content carries the file's own name, so an overwritten or swapped file shows up
            // when it is read again below.
            older.write("older " + entry.toUtf8());
        }
        // Asked before the sink writes: once r.pdf is there, the same question is answered with "r
        // (2).pdf".
        QCOMPARE(FolderPrintShare::freeName(dir.path(), name), file);

        FolderPrintShare sink(dir.path());
        TestSupport::await(sink.layoutPdf(name, bytes("newer")));
        QFile written(dir.filePath(file));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("newer"));
        for (const QString &entry : present) {
            if (entry.endsWith(QLatin1Char('/')))
                continue;
            QFile older(dir.filePath(entry));
            QVERIFY(older.open(QIODevice::ReadOnly));
            QCOMPARE(older.readAll(), "older " + entry.toUtf8());
        }
        // Folders count too, so one new entry is the only change allowed. For the folder row that
        // is r.pdf/ and "r (2).pdf", two in all.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), present.size() + 1);
    }

    // A failure says why, and a failed build writes nothing.
    void failuresReachTheCaller()
    {
        QTemporaryDir dir;
        // A plain file stands where a parent folder is needed. Unlike missing write permission,
        // this stops the sink even when the tests run as root.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FolderPrintShare blocked(blocker.fileName() + QStringLiteral("/inside"));
        const auto error = TestSupport::errorAs<TolvarError>(
            TestSupport::failureOf(blocked.layoutPdf(QStringLiteral("a.pdf"), bytes("x"))));
        QVERIFY(error);
        QVERIFY2(error->text().startsWith(QStringLiteral("Could not create the folder")), qPrintable(error->text()));

        FolderPrintShare sink(dir.path());
        // The unreachable co_return makes this lambda a coroutine. Without it the exception would
        // leave the call itself instead of travelling through the task.
        const auto failing = [](QPageSize) -> QCoro::Task<QByteArray> {
            throw TolvarError(QStringLiteral("layout failed"));
            co_return QByteArray();
        };
        const auto buildError =
            TestSupport::errorAs<TolvarError>(TestSupport::failureOf(sink.layoutPdf(QStringLiteral("b.pdf"), failing)));
        QVERIFY(buildError);
        QCOMPARE(buildError->text(), QStringLiteral("layout failed"));
        // Not even an empty b.pdf may remain after the build has thrown.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b.pdf"))));
    }
};

// A QCoreApplication is enough here, as the documents are plain bytes and nothing is drawn.
QTEST_GUILESS_MAIN(TstFolderPrintShare)
#include "tst_folder_print_share.moc"
