#include "pdf_reader.h"

#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>

#include <algorithm>

namespace {

struct Glyph
{
    QChar c;
    QRectF box;
};

} // namespace

PdfReader::PdfReader(const QByteArray &bytes)
    : m_dir(std::make_unique<QTemporaryDir>()), m_document(std::make_unique<QPdfDocument>())
{
    // Loading from a file is synchronous; a device would load in the background.
    const QString path = m_dir->filePath(QStringLiteral("read.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return;
    file.close();
    m_valid = m_document->load(path) == QPdfDocument::Error::None && m_document->pageCount() > 0;
}

PdfReader::~PdfReader() = default;

int PdfReader::pageCount() const { return m_valid ? m_document->pageCount() : 0; }

QSizeF PdfReader::pagePointSize(int page) const { return m_document->pagePointSize(page); }

const PdfReader::PageText &PdfReader::pageText(int page) const
{
    auto found = m_pages.find(page);
    if (found != m_pages.end())
        return found->second;

    // QtPdf gives one box per drawn character in one call (Qt writes every glyph on its own);
    // should the counts ever differ, each character is asked for on its own.
    std::vector<Glyph> glyphs;
    const QPdfSelection all = m_document->getAllText(page);
    const QString raw = all.text();
    QString drawn;
    for (const QChar c : raw)
        if (!c.isSpace())
            drawn += c;
    const QList<QPolygonF> bounds = all.bounds();
    if (bounds.size() == drawn.size()) {
        for (qsizetype i = 0; i < drawn.size(); ++i)
            glyphs.push_back(Glyph{drawn.at(i), bounds.at(i).boundingRect()});
    } else {
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i).isSpace())
                continue;
            const QRectF box = m_document->getSelectionAtIndex(page, i, 1).boundingRectangle();
            if (!box.isEmpty())
                glyphs.push_back(Glyph{raw.at(i), box});
        }
    }

    // Lines: glyphs whose middle lies within the height of the line so far.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const Glyph &a, const Glyph &b) { return a.box.center().y() < b.box.center().y(); });
    std::vector<std::vector<Glyph>> lines;
    qreal top = 0, bottom = -1;
    for (const Glyph &glyph : glyphs) {
        const qreal middle = glyph.box.center().y();
        if (lines.empty() || middle > bottom) {
            lines.emplace_back();
            top = glyph.box.top();
            bottom = glyph.box.bottom();
        }
        lines.back().push_back(glyph);
        top = std::min(top, glyph.box.top());
        bottom = std::max(bottom, glyph.box.bottom());
    }

    PageText out;
    for (std::vector<Glyph> &line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const Glyph &a, const Glyph &b) { return a.box.left() < b.box.left(); });
        qreal tallest = 0;
        for (const Glyph &glyph : line)
            tallest = std::max(tallest, glyph.box.height());
        if (!out.text.isEmpty()) {
            out.text += QLatin1Char('\n');
            out.boxes.emplace_back();
        }
        // A gap wider than about a space of the line's type separates two words.
        for (size_t i = 0; i < line.size(); ++i) {
            if (i > 0 && line[i].box.left() - line[i - 1].box.right() > 0.3 * tallest) {
                out.text += QLatin1Char(' ');
                out.boxes.emplace_back();
            }
            out.text += line[i].c;
            out.boxes.push_back(line[i].box);
        }
    }
    return m_pages.emplace(page, std::move(out)).first->second;
}

QString PdfReader::text(int page) const { return pageText(page).text; }

QString PdfReader::allText() const
{
    QStringList pages;
    for (int page = 0; page < pageCount(); ++page)
        pages << text(page);
    return pages.join(QLatin1Char('\n'));
}

QStringList PdfReader::lines(int page) const { return text(page).split(QLatin1Char('\n')); }

std::optional<QRectF> PdfReader::find(int page, const QString &needle, int occurrence) const
{
    const PageText &content = pageText(page);
    qsizetype at = -1;
    for (int i = 0; i <= occurrence; ++i) {
        at = content.text.indexOf(needle, at + 1);
        if (at < 0)
            return std::nullopt;
    }
    QRectF box;
    for (qsizetype i = at; i < at + needle.size(); ++i)
        box |= content.boxes[size_t(i)];
    return box;
}

QImage PdfReader::render(int page, qreal scale) const
{
    const QSizeF points = m_document->pagePointSize(page);
    QImage image = m_document->render(page, (points * scale).toSize());
    return image.convertToFormat(QImage::Format_ARGB32);
}

QColor colourAt(const PdfReader &pdf, int page, QPointF point)
{
    constexpr qreal scale = 4;
    const QImage image = pdf.render(page, scale);
    return image.pixelColor((point * scale).toPoint());
}

QRectF areaOf(const PdfReader &pdf, int page, QColor colour, int tolerance)
{
    constexpr qreal scale = 4;
    const QImage image = pdf.render(page, scale);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAbs(qRed(p) - colour.red()) <= tolerance && qAbs(qGreen(p) - colour.green()) <= tolerance
                && qAbs(qBlue(p) - colour.blue()) <= tolerance && qAlpha(p) > 200) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    return QRectF(left / scale, top / scale, (right - left + 1) / scale, (bottom - top + 1) / scale);
}
