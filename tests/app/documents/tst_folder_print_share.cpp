// The folder sink that headless runs hand their documents to.
#include "core/backend/api_exception.h"
#include "core/platform/folder_print_share.h"

#include "settle.h"

#include <QtTest>

namespace {

PrintShareService::Build bytes(QByteArray content)
{
    return [content](QPageSize) -> QCoro::Task<QByteArray> { co_return content; };
}

} // namespace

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
        QTest::newRow("Windows separators") << "..\\..\\x.pdf" << "x.pdf";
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
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/outside.pdf"))));
    }

    void replacesAnOlderDocument()
    {
        QTemporaryDir dir;
        FolderPrintShare sink(dir.path());
        TestSupport::await(sink.layoutPdf(QStringLiteral("r.pdf"), bytes("older and longer")));
        TestSupport::await(sink.layoutPdf(QStringLiteral("r.pdf"), bytes("newer")));
        QFile written(dir.filePath(QStringLiteral("r.pdf")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("newer"));
    }

    // A failure says why, and a failed build writes nothing.
    void failuresReachTheCaller()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FolderPrintShare blocked(blocker.fileName() + QStringLiteral("/inside"));
        const auto error = TestSupport::errorAs<TolvarError>(
            TestSupport::failureOf(blocked.layoutPdf(QStringLiteral("a.pdf"), bytes("x"))));
        QVERIFY(error);
        QVERIFY2(error->text().startsWith(QStringLiteral("Could not create the folder")), qPrintable(error->text()));

        FolderPrintShare sink(dir.path());
        const auto failing = [](QPageSize) -> QCoro::Task<QByteArray> {
            throw TolvarError(QStringLiteral("layout failed"));
            co_return QByteArray();
        };
        const auto buildError =
            TestSupport::errorAs<TolvarError>(TestSupport::failureOf(sink.layoutPdf(QStringLiteral("b.pdf"), failing)));
        QVERIFY(buildError);
        QCOMPARE(buildError->text(), QStringLiteral("layout failed"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b.pdf"))));
    }
};

QTEST_GUILESS_MAIN(TstFolderPrintShare)
#include "tst_folder_print_share.moc"
