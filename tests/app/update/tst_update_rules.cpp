// The update's pure rules: version comparison, the size label, plain file names, the record
// reader, the product version and the two installer scripts.
#include "core/backend/api_exception.h"
#include "core/platform/app_version.h"
#include "core/update/update_info.h"
#include "core/update/update_service.h"
#include "settle.h"

#include <QtTest>

using Route = UpdateEnvironment::Route;

class TstUpdateRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versions_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "1.0.0" << "1.0.1" << true;
        QTest::newRow("two pieces equal") << "1.0.0" << "1.0" << false;
        QTest::newRow("fourth piece ignored") << "1.0.0" << "1.0.0.9" << false;
        QTest::newRow("numbers, not text") << "1.2.3" << "1.10.0" << true;
        QTest::newRow("older major") << "2.0.0" << "1.9.9" << false;
        QTest::newRow("same") << "1.4.2" << "1.4.2" << false;
        QTest::newRow("no product version") << "" << "0.0.1" << true;
        QTest::newRow("no product version, zero offered") << "" << "0.0.0" << false;
        QTest::newRow("build number in the offer counts as 0") << "1.0.0" << "1.0.1+45" << false;
        QTest::newRow("letters count as 0") << "1.2.0" << "1.x.5" << false;
        QTest::newRow("older minor") << "1.5.0" << "1.4.9" << false;
    }
    void versions()
    {
        QFETCH(QString, current);
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        QCOMPARE(UpdateRules::_isUpdateAvailable(current, offered), newer);
    }

    // The build number after "+" is not part of the version that is compared.
    void productVersion()
    {
        QCOMPARE(FixedVersion(QStringLiteral("1.4.2+318")).version(), QStringLiteral("1.4.2"));
        QCOMPARE(FixedVersion(QStringLiteral("1.4.2")).version(), QStringLiteral("1.4.2"));
        QCOMPARE(FixedVersion(QString()).version(), QString());
        // This build's own version is the project's, never empty.
        QCOMPARE(ExecutableVersion().version(), QStringLiteral(TOLVAR_PROJECT_VERSION));
    }

    void sizeLabel_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("label");
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
        QTest::newRow("rounded to one decimal") << qint64(1572864 + 52429) << "1.6 MB";
        QTest::newRow("small") << qint64(1) << "0.0 MB";
        QTest::newRow("large") << qint64(250) * 1048576 << "250.0 MB";
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-5) << "";
    }
    void sizeLabel()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, label);
        QCOMPARE(UpdateRules::_sizeLabel(bytes), label);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "https://cdn.example/releases/app-2.1.zip" << "app-2.1.zip";
        QTest::newRow("empty path") << "https://cdn.example" << "update.zip";
        QTest::newRow("only a slash") << "https://cdn.example/" << "update.zip";
        QTest::newRow("query is not the name") << "https://cdn.example/app-2.1.zip?token=abc&x=1" << "app-2.1.zip";
        QTest::newRow("trailing slashes dropped") << "https://cdn.example/dl/app.zip//" << "app.zip";
        QTest::newRow("percent escapes stay") << "https://cdn.example/my%20app%2Fx.zip" << "my%20app%2Fx.zip";
        QTest::newRow("dot dot") << "https://cdn.example/a/..%2F/.." << "update.zip";
        QTest::newRow("encoded backslash stays plain") << "https://cdn.example/..%5C..%5Cevil.zip" << "..%5C..%5Cevil.zip";
        QTest::newRow("colon") << "https://cdn.example/C:evil.zip" << "update.zip";
        QTest::newRow("device name") << "https://cdn.example/CON" << "update.zip";
        QTest::newRow("device name with extension") << "https://cdn.example/nul.zip" << "update.zip";
        QTest::newRow("numbered device") << "https://cdn.example/com1.zip" << "update.zip";
        QTest::newRow("not a device") << "https://cdn.example/console.zip" << "console.zip";
        QTest::newRow("the Windows script") << "https://cdn.example/tolvar_hours_update.ps1" << "update.zip";
        QTest::newRow("the Linux script, other case") << "https://cdn.example/TOLVAR_HOURS_UPDATE.SH" << "update.zip";
        QTest::newRow("the staging folder") << "https://cdn.example/tolvar_hours_update_files" << "update.zip";
        QTest::newRow("trailing dot") << "https://cdn.example/app.zip." << "update.zip";
    }
    void fileNames()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(UpdateService::_fileNameFor(QUrl(address)), name);
    }

    void installableArchive_data()
    {
        QTest::addColumn<QVariant>("archive"); // a null variant: none
        QTest::addColumn<bool>("direct");
        QTest::newRow("https") << QVariant(QStringLiteral("https://cdn.example/a.zip")) << true;
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        QTest::newRow("http") << QVariant(QStringLiteral("http://cdn.example/a.zip")) << false;
        QTest::newRow("file") << QVariant(QStringLiteral("file:///tmp/a.zip")) << false;
        QTest::newRow("no host") << QVariant(QStringLiteral("https:///a.zip")) << false;
    }
    void installableArchive()
    {
        QFETCH(QVariant, archive);
        QFETCH(bool, direct);
        const std::optional<QString> value = archive.isNull() ? std::nullopt : std::optional<QString>(archive.toString());
        QCOMPARE(UpdateRules::_canInstallDirectly(value), direct);
    }

    void recordReader_data()
    {
        QTest::addColumn<QByteArray>("record"); // JSON with single quotes for double
        QTest::addColumn<QString>("read"); // what was read, or "TypeError"
        QTest::newRow("full") << QByteArray("{'latest_version':'1.2.0','update_url':'https://t.example/1.2','release_notes':'Faster',"
                                            "'is_mandatory':true,'download_url':'https://t.example/a.zip','signature':'sig','x':1}")
                              << "1.2.0|https://t.example/1.2|Faster|true|https://t.example/a.zip|sig";
        QTest::newRow("nulls") << QByteArray("{'latest_version':'1.2.0','update_url':'u','release_notes':null,'is_mandatory':null,"
                                             "'download_url':null,'signature':null}")
                               << "1.2.0|u|-|false|-|-";
        QTest::newRow("only the required") << QByteArray("{'latest_version':'1.2.0','update_url':'u'}") << "1.2.0|u|-|false|-|-";
        QTest::newRow("no update_url") << QByteArray("{'latest_version':'1.2.0','download_url':'https://t.example/a.zip'}")
                                       << "TypeError";
        QTest::newRow("version not a text") << QByteArray("{'latest_version':1.2,'update_url':'u'}") << "TypeError";
        QTest::newRow("mandatory as text") << QByteArray("{'latest_version':'1','update_url':'u','is_mandatory':'yes'}")
                                           << "TypeError";
        QTest::newRow("signature not a text") << QByteArray("{'latest_version':'1','update_url':'u','signature':[1]}")
                                              << "TypeError";
        QTest::newRow("not an object") << QByteArray("['1.2.0']") << "TypeError";
    }
    void recordReader()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, read);
        const auto shown = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("-")); };
        QString got;
        try {
            const UpdateInfo info = UpdateInfo::fromJson(Json::parse(QByteArray(record).replace('\'', '"').constData()));
            got = QStringList{info.latestVersion, info.updateUrl, shown(info.releaseNotes),
                              info.mandatory ? QStringLiteral("true") : QStringLiteral("false"), shown(info.downloadUrl),
                              shown(info.signature)}
                      .join(QLatin1Char('|'));
        } catch (...) {
            got = TestSupport::errorKind(std::current_exception());
        }
        QCOMPARE(got, read);
    }

    void installFolder()
    {
        QCOMPARE(UpdateService::_installFolder(QStringLiteral("/opt/tolvar/bin/tolvar-hours"), Route::posixShell),
                 QStringLiteral("/opt/tolvar"));
        QCOMPARE(UpdateService::_installFolder(QStringLiteral("/opt/tolvar/tolvar-hours"), Route::posixShell),
                 QStringLiteral("/opt/tolvar"));
        QCOMPARE(UpdateService::_installFolder(QStringLiteral("/opt/tolvar/bin/tolvar-hours"), Route::powerShell),
                 QStringLiteral("/opt/tolvar/bin"));
    }

    // Line by line, as the installer must read it; every kind of single quote PowerShell knows
    // is written twice inside the quoted values.
    void windowsScript_data()
    {
        QTest::addColumn<QString>("installFolder");
        QTest::addColumn<QString>("quotedFolder");
        QTest::newRow("plain") << QStringLiteral("C:\\Program Files\\Tolvar") << QStringLiteral("C:\\Program Files\\Tolvar");
        QTest::newRow("single quote") << QStringLiteral("C:\\Users\\O'Brien\\Tolvar") << QStringLiteral("C:\\Users\\O''Brien\\Tolvar");
        QTest::newRow("typographic quotes") << QString::fromUtf8("C:\\Users\\Jos\xC3\xA9\\D\xE2\x80\x99" "Arcy\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B")
                                            << QString::fromUtf8("C:\\Users\\Jos\xC3\xA9\\D\xE2\x80\x99\xE2\x80\x99" "Arcy"
                                                                 "\xE2\x80\x98\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B");
    }
    void windowsScript()
    {
        QFETCH(QString, installFolder);
        QFETCH(QString, quotedFolder);
        const QByteArray script = UpdateService::_windowsScript(QStringLiteral("C:\\Temp\\app-2.1.zip"), installFolder,
                                                                installFolder + QStringLiteral("\\tolvar-hours.exe"));
        QVERIFY2(script.startsWith("\xEF\xBB\xBF"), "written with a UTF-8 byte-order mark");
        QVERIFY(script.endsWith("Start-Process -FilePath $exePath\n"));
        QVERIFY(!script.contains('\r'));
        const QStringList lines = QString::fromUtf8(script.mid(3)).split(QLatin1Char('\n'));
        const QStringList expected{
            QStringLiteral("# Auto-generated by Tolvar Hours. Replaces the installed files with the"),
            QStringLiteral("# downloaded update once the app has closed, then starts it again."),
            QStringLiteral("$ErrorActionPreference = 'SilentlyContinue'"),
            QStringLiteral("$zip        = 'C:\\Temp\\app-2.1.zip'"),
            QStringLiteral("$installDir = '") + quotedFolder + QStringLiteral("'"),
            QStringLiteral("$exePath    = '") + quotedFolder + QStringLiteral("\\tolvar-hours.exe'"),
            QStringLiteral("$procName   = [System.IO.Path]::GetFileNameWithoutExtension($exePath)"),
            QString(),
            QStringLiteral("# Wait (up to 30s) for the app to exit so its files are no longer locked."),
            QStringLiteral("for ($i = 0; $i -lt 60; $i++) {"),
            QStringLiteral("    if (-not (Get-Process -Name $procName -ErrorAction SilentlyContinue)) { break }"),
            QStringLiteral("    Start-Sleep -Milliseconds 500"),
            QStringLiteral("}"),
            QStringLiteral("Start-Sleep -Milliseconds 500"),
            QString(),
            QStringLiteral("$staging = Join-Path $env:TEMP 'tolvar_hours_update_files'"),
            QStringLiteral("if (Test-Path $staging) { Remove-Item $staging -Recurse -Force }"),
            QStringLiteral("Expand-Archive -Path $zip -DestinationPath $staging -Force"),
            QString(),
            QStringLiteral("# Some archives wrap everything in a single top-level folder; step into it."),
            QStringLiteral("$items = Get-ChildItem $staging"),
            QStringLiteral("if ($items.Count -eq 1 -and $items[0].PSIsContainer) { $staging = $items[0].FullName }"),
            QString(),
            QStringLiteral("Copy-Item -Path (Join-Path $staging '*') -Destination $installDir -Recurse -Force"),
            QString(),
            QStringLiteral("Remove-Item $zip -Force"),
            QStringLiteral("Start-Process -FilePath $exePath"),
            QString(), // after the last line feed
        };
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(lines[i], expected[i]);
    }

    // The restarted program keeps the backend it was started with, never a one-time link.
    void restartArguments()
    {
        QCOMPARE(UpdateService::_settingsArguments({QStringLiteral("--api-base-url"), QStringLiteral("https://a.example/api"),
                                                    QStringLiteral("tolvar-hours://reset-password?token=x"),
                                                    QStringLiteral("--ca-file=/etc/ca.pem")}),
                 (QStringList{QStringLiteral("--api-base-url"), QStringLiteral("https://a.example/api"),
                              QStringLiteral("--ca-file=/etc/ca.pem")}));
        const QByteArray script = UpdateService::_linuxScript(QStringLiteral("/a.zip"), QStringLiteral("/i"), QStringLiteral("/i/bin/t"), 1,
                                                              QStringLiteral("/s"), {QStringLiteral("--ca-file"), QStringLiteral("/o'k.pem")});
        QVERIFY(script.contains("setsid \"$exePath\" '--ca-file' '/o'\\''k.pem' </dev/null >/dev/null 2>&1 &\n"));
    }

    // Every inserted value is one single-quoted word for sh, whatever it holds.
    void linuxScriptQuotesValues()
    {
        const QString folder = QStringLiteral("/home/o'brien/$(touch pwned) `x` \"y\"");
        const QByteArray script = UpdateService::_linuxScript(folder + QStringLiteral("/a.zip"), folder,
                                                              folder + QStringLiteral("/bin/tolvar-hours"), 4242,
                                                              folder + QStringLiteral("/staging"));
        QVERIFY(script.startsWith("#!/bin/sh\n"));
        QVERIFY(script.contains("installDir='/home/o'\\''brien/$(touch pwned) `x` \"y\"'\n"));
        QVERIFY(script.contains("pid='4242'\n"));
        QVERIFY(script.contains("setsid \"$exePath\" </dev/null"));
        QVERIFY(script.endsWith("\n"));
    }
};

QTEST_GUILESS_MAIN(TstUpdateRules)
#include "tst_update_rules.moc"
