#include "core/documents/documents.h"

#include "core/money_text.h"
#include "core/platform/image_limits.h"
#include "core/platform/print_share.h"
#include "core/style/fonts.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tolvar {

namespace Documents {

QString fileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out = name;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c))
            c = QLatin1Char('_');
    return out;
}

QImage image(const std::optional<QString> &base64)
{
    if (!base64)
        return {};
    const QString text = base64->trimmed();
    if (text.isEmpty())
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    // A document shows a logo a few centimetres wide: decoded no larger than print needs,
    // however large the stored picture.
    return ImageLimits::decode(decoded.decoded, QSize(1600, 1600));
}

QString decimals(double value) { return moneyText(QString(), std::isfinite(value) ? value : 0); }

QString amount(const QString &symbol, double value) { return symbol + decimals(value); }

QCoro::Task<QByteArray> renderInBackground(std::vector<PdfFlow::Block> content, PdfFlow::Page page, QString title)
{
    // Fonts are registered on this thread before the worker draws with them.
    Style::loadFonts();
    struct Outcome
    {
        QByteArray bytes;
        std::exception_ptr error;
    };
    // Named before the wait: a lambda built inside a co_await expression is not safe with
    // every compiler this builds with.
    auto work = [content = std::move(content), page, title]() {
        Outcome out;
        try {
            out.bytes = PdfFlow::render(content, page, title);
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(work));
    const Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.bytes;
}

QCoro::Task<> handOver(PrintShareService &service, QString name, std::vector<PdfFlow::Block> content,
                       PdfFlow::Page page)
{
    const QString file = fileName(name);
    QString title = file;
    if (title.endsWith(QLatin1String(".pdf")))
        title.chop(4);
    PrintShareService::Build build = [content = std::move(content), page, title](QPageSize) {
        return renderInBackground(content, page, title);
    };
    co_await service.layoutPdf(file, std::move(build));
}

} // namespace Documents

} // namespace tolvar
