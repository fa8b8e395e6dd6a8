// The real file picker opens where a user keeps pictures, never in the process's working folder,
// and never reads more of a file than the caller takes.
#include "hostile_images.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/platform/file_dialog_picker.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvar;

namespace {

// The picker's dialog, once it shows.
QFileDialog *shownDialog(QWidget &window)
{
    QFileDialog *dialog = nullptr;
    TestSupport::waitUntil([&] {
        dialog = window.findChild<QFileDialog *>();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (!dialog)
                dialog = qobject_cast<QFileDialog *>(top);
        return dialog && dialog->isVisible();
    });
    return dialog;
}

} // namespace

class TstFileDialogPicker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensInPicturesElseHome_data()
    {
        QTest::addColumn<bool>("picturesExists");
        QTest::newRow("pictures folder") << true;
        QTest::newRow("no pictures folder: home") << false;
    }
    void opensInPicturesElseHome()
    {
        QFETCH(bool, picturesExists);
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("work"));
        if (picturesExists)
            QDir(home.path()).mkpath(QStringLiteral("Pictures"));
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const QString savedWorking = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        QDir::setCurrent(home.filePath(QStringLiteral("work")));

        QWidget window;
        window.show();
        QApplication::setActiveWindow(&window);
        FileDialogPicker picker;
        auto picked = TestSupport::detail::settle(picker.pickImage({QStringLiteral("png")}, FilePicker::kNoLimit));
        QFileDialog *dialog = shownDialog(window);
        QVERIFY(dialog);
        const QString opened = dialog->directory().absolutePath();
        dialog->reject();
        const auto outcome = QCoro::waitFor(std::move(picked));

        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfig);
        QDir::setCurrent(savedWorking);
        QCOMPARE(opened, picturesExists ? home.filePath(QStringLiteral("Pictures")) : home.path());
        QVERIFY(!outcome.error);
        QVERIFY(outcome.value && !outcome.value->has_value()); // cancelled
    }

    // A file over the limit is refused with the size it has; one that fits is read whole. A
    // device that never ends (its size on disk is 0) is read one byte past the limit, no more.
    void limit_data()
    {
        QTest::addColumn<qint64>("size"); // -1: the endless device
        QTest::addColumn<QString>("refusal");
        constexpr qint64 kMiB = 1024 * 1024;
        QTest::newRow("under the limit") << qint64(1000) << QString();
        QTest::newRow("at the limit") << kMiB << QString();
        QTest::newRow("over the limit") << 3 * kMiB / 2 << "The file is too large (1.5 MB); the limit is 1.0 MB.";
        QTest::newRow("endless device") << qint64(-1) << "The file is too large (1.0 MB); the limit is 1.0 MB.";
    }
    void limit()
    {
        QFETCH(qint64, size);
        QFETCH(QString, refusal);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("picture.png"));
        if (size < 0) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            // A real picture's header, padded to the size.
            QByteArray bytes = HostileImages::picture(QSize(4, 4), "PNG");
            bytes += QByteArray(size - bytes.size(), 'x');
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(bytes) == size);
        }

        QWidget window;
        window.show();
        QApplication::setActiveWindow(&window);
        FileDialogPicker picker;
        auto picked = TestSupport::detail::settle(picker.pickImage({QStringLiteral("png")}, 1024 * 1024));
        QFileDialog *dialog = shownDialog(window);
        QVERIFY(dialog);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept"); // the Open button
        const auto outcome = QCoro::waitFor(std::move(picked));

        if (refusal.isEmpty()) {
            QVERIFY(!outcome.error);
            QVERIFY(outcome.value && outcome.value->has_value());
            QCOMPARE((*outcome.value)->name, QStringLiteral("picture.png"));
            QCOMPARE((*outcome.value)->bytes.size(), size);
        } else {
            QVERIFY(outcome.error);
            QCOMPARE(errorText(outcome.error), refusal);
        }
    }

    // What is picked is judged by its bytes, whatever its name: an SVG drawing named
    // "picture.png", a picture of too many pixels, and a file that is no picture are refused
    // with the reason; a picture within the limit is handed over as it is.
    void refusesWhatIsNoUsablePicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("picture") << HostileImages::picture(QSize(64, 48), "JPEG") << "";
        QTest::newRow("SVG named .png") << HostileImages::svgReferencingAFile()
                                        << "SVG drawings cannot be used; pick a PNG, JPEG, GIF, BMP or WebP picture.";
        QTest::newRow("20000 x 20000 PNG") << HostileImages::whiteSquarePng(20000)
                                           << "This picture has 400 megapixels; pictures up to 40 megapixels can be used.";
        QTest::newRow("not a picture") << QByteArray("just some text") << "The file is not an image this app can read.";
    }
    void refusesWhatIsNoUsablePicture()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("picture.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(bytes) == bytes.size());
        file.close();

        QWidget window;
        window.show();
        QApplication::setActiveWindow(&window);
        FileDialogPicker picker;
        auto picked = TestSupport::detail::settle(picker.pickImage({QStringLiteral("png")}, 25 * 1024 * 1024));
        QFileDialog *dialog = shownDialog(window);
        QVERIFY(dialog);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
        const auto outcome = QCoro::waitFor(std::move(picked));
        if (refusal.isEmpty()) {
            QVERIFY(!outcome.error);
            QVERIFY(outcome.value && outcome.value->has_value());
            QCOMPARE((*outcome.value)->bytes, bytes);
        } else {
            QVERIFY(outcome.error);
            QCOMPARE(errorText(outcome.error), refusal);
        }
    }
};

QTEST_MAIN(TstFileDialogPicker)
#include "tst_file_dialog_picker.moc"
