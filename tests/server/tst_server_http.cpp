#include <QtTest>
class ServerHttp : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(ServerHttp)
#include "tst_server_http.moc"
