// Pictures the app did not make itself: which picked files are refused and why, which stored
// pictures are never decoded (or only at a fraction of their size), and the record pictures
// of the bookkeeping screens, decoded off the calling thread and fetched with their one record
// when the list came without them.
#include "core/backend/api_client.h"
#include "core/bookkeeping/record_image.h"
#include "core/bookkeeping/record_images.h"
#include "core/platform/image_limits.h"
#include "fake_backend.h"
#include "hostile_images.h"
#include "test_helpers.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tolvar;

using Reply = FakeBackend::Reply;

namespace {

const QString kSvgRefusal = QStringLiteral("SVG drawings cannot be used; pick a PNG, JPEG, GIF, BMP or WebP picture.");
const QString kNotAnImage = QStringLiteral("The file is not an image this app can read.");

// The 20000 × 20000 PNG is made once: half a second of compressing.
const QByteArray &hugePng()
{
    static const QByteArray bytes = HostileImages::whiteSquarePng(20000);
    return bytes;
}

QString base64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

QString refusalOf(const QByteArray &bytes)
{
    try {
        ImageLimits::checkPicked(bytes);
        return {};
    } catch (const ImageLimits::Refused &refused) {
        return refused.text();
    }
}

} // namespace

class TstRecordImages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The check made when a file is picked, from the bytes alone (a name says nothing).
    void pickedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal"); // "" when the file is taken

        QTest::newRow("small PNG") << HostileImages::picture(QSize(40, 30), "PNG") << "";
        QTest::newRow("20000 x 20000 PNG") << hugePng()
                                           << "This picture has 400 megapixels; pictures up to 40 megapixels can be used.";
        QTest::newRow("JPEG header of 60000 x 60000")
            << HostileImages::jpegClaiming(60000, 60000)
            << "This picture has 3600 megapixels; pictures up to 40 megapixels can be used.";
        QTest::newRow("exactly 40 megapixels") << HostileImages::jpegClaiming(6400, 6250) << "";
        QTest::newRow("just above 40 megapixels")
            << HostileImages::jpegClaiming(6400, 6251)
            << "This picture has 40.1 megapixels; pictures up to 40 megapixels can be used.";
        QTest::newRow("SVG") << HostileImages::svgReferencingAFile() << kSvgRefusal;
        QTest::newRow("SVG after white space and a byte-order mark")
            << QByteArray("\xef\xbb\xbf \n") + HostileImages::svgReferencingAFile() << kSvgRefusal;
        QTest::newRow("compressed SVG") << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + QByteArray(64, 'x')
                                        << kSvgRefusal;
        QTest::newRow("not an image") << QByteArray("%PDF-1.4 not a picture") << kNotAnImage;
        QTest::newRow("empty file, left to the caller") << QByteArray() << "";
        // Its header is whole: the decode that follows the pick refuses it.
        QTest::newRow("torn PNG") << HostileImages::tornPng() << "";
    }
    void pickedFiles()
    {
        QFETCH(QByteArray, bytes);
        QTEST(refusalOf(bytes), "refusal");
    }

    // What a record may hold: nothing above the limit is decoded whole, SVG never, and a
    // picture comes out no larger than it is shown.
    void decodedWithinLimits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("decoded"); // empty: refused

        QTest::newRow("photo, scaled to what is shown") << HostileImages::picture(QSize(1600, 1200), "JPEG")
                                                        << QSize(320, 240);
        QTest::newRow("small picture, as it is") << HostileImages::picture(QSize(40, 30), "PNG") << QSize(40, 30);
        QTest::newRow("20000 x 20000 PNG") << hugePng() << QSize();
        QTest::newRow("JPEG header of 60000 x 60000") << HostileImages::jpegClaiming(60000, 60000) << QSize();
        QTest::newRow("SVG") << HostileImages::svgReferencingAFile() << QSize();
        QTest::newRow("torn PNG") << HostileImages::tornPng() << QSize();
        QTest::newRow("not an image") << QByteArray("%PDF-1.4 not a picture") << QSize();
    }
    void decodedWithinLimits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, decoded);
        const QImage image = RecordImage::decode(base64(bytes), QSize(320, 320));
        QCOMPARE(image.isNull(), decoded.isEmpty());
        if (!decoded.isEmpty())
            QCOMPARE(image.size(), decoded);
    }

    // The picked file of a record goes through the same check and decode.
    void pickedFileForARecord()
    {
        for (const QByteArray &bytes : {hugePng(), HostileImages::svgReferencingAFile()}) {
            QVERIFY_THROWS_EXCEPTION(ImageLimits::Refused, RecordImage::fromPickedBytesNow(bytes, QSize(320, 320)));
        }
        QVERIFY_THROWS_EXCEPTION(RecordImageError,
                                 RecordImage::fromPickedBytesNow(HostileImages::tornPng(), QSize(320, 320)));
    }

    // A card asks for its picture: the answer comes at once without decoding (loading), the
    // decode runs on a worker, ready() follows and the picture is kept for the next ask. A
    // stored text that is no picture ends as broken; a record without one needs no work.
    void peekDecodesOffTheCallingThread_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("state");
        QTest::newRow("picture") << base64(HostileImages::picture(QSize(800, 400), "PNG"))
                                 << int(RecordImages::State::image);
        QTest::newRow("20000 x 20000 PNG") << base64(hugePng()) << int(RecordImages::State::broken);
        QTest::newRow("SVG") << base64(HostileImages::svgReferencingAFile()) << int(RecordImages::State::broken);
        QTest::newRow("not base64") << "not base64!" << int(RecordImages::State::broken);
    }
    void peekDecodesOffTheCallingThread()
    {
        QFETCH(QString, stored);
        QFETCH(int, state);
        RecordImages images;
        QSignalSpy ready(&images, &RecordImages::ready);
        const QSize within(320, 320);
        const auto first = images.peek(RecordImages::Kind::clientLogo, "c1", stored, false, within);
        QCOMPARE(first.state, RecordImages::State::loading);
        QVERIFY(first.image.isNull());
        // Never from within the call, however fast the decode: the caller notes that it waits
        // only after peek() returns, and a ready() sent before that would leave its card blank.
        QCOMPARE(ready.size(), 0);
        QVERIFY(ready.wait());
        QCOMPARE(ready.first().at(1).toString(), QStringLiteral("c1"));
        const auto kept = images.peek(RecordImages::Kind::clientLogo, "c1", stored, false, within);
        QCOMPARE(int(kept.state), state);
        if (kept.state == RecordImages::State::image)
            QCOMPARE(kept.image.size(), QSize(320, 160));
        QCOMPARE(ready.size(), 1); // kept: no second decode

        const auto none = images.peek(RecordImages::Kind::clientLogo, "c2", std::nullopt, false, within);
        QCOMPARE(none.state, RecordImages::State::none);
    }

    // A record that came without its picture is fetched on its own (once, however often the
    // card asks meanwhile). A fetch that fails shows as broken, writes its line, and is tried
    // again after the next reload of the list.
    void withheldPictureIsFetchedWithItsRecord()
    {
        FakeBackend backend;
        TestSupport::useFakeBackend(backend);
        TestSupport::signIn();
        const QString logo = base64(HostileImages::picture(QSize(64, 64), "PNG"));
        backend.enqueue("GET", "/clients/c%2F1", Reply::error(503, QStringLiteral("busy")));
        backend.on("GET", "/clients/c%2F1", Reply::json(Json{{"id", "c/1"}, {"logo", logo.toStdString()}}));
        backend.on("GET", "/expenses/e1", Reply::json(Json{{"id", "e1"}, {"receipt_url", nullptr}}));

        RecordImages images;
        QSignalSpy ready(&images, &RecordImages::ready);
        const QSize within(80, 80);
        TestSupport::LogCapture log;
        QCOMPARE(images.peek(RecordImages::Kind::clientLogo, "c/1", std::nullopt, true, within).state,
                 RecordImages::State::loading);
        QCOMPARE(images.peek(RecordImages::Kind::clientLogo, "c/1", std::nullopt, true, within).state,
                 RecordImages::State::loading);
        QVERIFY(ready.wait());
        QCOMPARE(backend.count("GET", "/clients/c%2F1"), 1);
        QCOMPARE(images.peek(RecordImages::Kind::clientLogo, "c/1", std::nullopt, true, within).state,
                 RecordImages::State::broken);
        QVERIFY(log.contains(QStringLiteral("Client logo load failed: busy")));

        images.retryFailed();
        QCOMPARE(images.peek(RecordImages::Kind::clientLogo, "c/1", std::nullopt, true, within).state,
                 RecordImages::State::loading);
        QVERIFY(ready.wait());
        const auto shown = images.peek(RecordImages::Kind::clientLogo, "c/1", std::nullopt, true, within);
        QCOMPARE(shown.state, RecordImages::State::image);
        QCOMPARE(shown.image.size(), QSize(64, 64));
        QCOMPARE(backend.count("GET", "/clients/c%2F1"), 2);

        // The receipt was removed since the list was read: nothing to show.
        const auto receipt =
            QCoro::waitFor(images.load(RecordImages::Kind::expenseReceipt, "e1", std::nullopt, true, within));
        QCOMPARE(receipt.state, RecordImages::State::none);
        for (const auto &request : backend.requests())
            QVERIFY2(request.query.isEmpty(), qPrintable(request.path)); // the one record comes whole
    }

    // An ended account: nothing of it is kept, and work that was running for it is not kept
    // when it ends.
    void clearDropsEverything()
    {
        RecordImages images;
        QSignalSpy ready(&images, &RecordImages::ready);
        const QString stored = base64(HostileImages::picture(QSize(64, 64), "PNG"));
        images.peek(RecordImages::Kind::clientLogo, "c1", stored, false, QSize(80, 80));
        images.clear();
        QTest::qWait(200);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(images.peek(RecordImages::Kind::clientLogo, "c1", stored, false, QSize(80, 80)).state,
                 RecordImages::State::loading);
        QVERIFY(ready.wait());
    }
};

QTEST_MAIN(TstRecordImages)
#include "tst_record_images.moc"
