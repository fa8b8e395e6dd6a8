#include <QtTest>
class ServerRules : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(ServerRules)
#include "tst_server_rules.moc"
