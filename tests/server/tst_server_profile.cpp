#include <QtTest>
class ServerProfile : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(ServerProfile)
#include "tst_server_profile.moc"
