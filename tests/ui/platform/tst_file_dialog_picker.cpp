// The real file picker opens where a user keeps pictures, never in the process's working folder.
#include "settle.h"
#include "test_helpers.h"
#include "ui/platform/file_dialog_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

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
        auto picked = TestSupport::detail::settle(picker.pickImage({QStringLiteral("png")}));
        QFileDialog *dialog = nullptr;
        QVERIFY(TestSupport::waitUntil([&] {
            dialog = window.findChild<QFileDialog *>();
            for (QWidget *top : QApplication::topLevelWidgets())
                if (!dialog)
                    dialog = qobject_cast<QFileDialog *>(top);
            return dialog && dialog->isVisible();
        }));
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
};

QTEST_MAIN(TstFileDialogPicker)
#include "tst_file_dialog_picker.moc"
