/*
 * Reads a PDF back for tests, as text with positions and as pixels. For text, pageText() takes the
 * glyph boxes of a page, groups them into runs and the runs into lines, and caches the result,
 * which text(), lines(), find() and findLast() draw on. For pixels, colourAt(), areaOf() and
 * drawsIn() go through render() at a scale of 4. Check isValid() before asking for a page, since
 * the constructor reports failure in no other way.
 */
#include "pdf_reader.h"

#include <QBuffer>

#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>

#include <algorithm>

namespace tolvar {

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
    // Closing flushes the buffered bytes; load() opens the file by its path and must find all of
    // them.
    file.close();
    m_valid = m_document->load(path) == QPdfDocument::Error::None && m_document->pageCount() > 0;
}

// Defaulted here, where QTemporaryDir and QPdfDocument are complete types; the header only
// declares them. By member order the document goes first, then the directory that holds its file.
PdfReader::~PdfReader() = default;

int PdfReader::pageCount() const { return m_valid ? m_document->pageCount() : 0; }

QSizeF PdfReader::pagePointSize(int page) const { return m_document->pagePointSize(page); }

// Built on first use and kept. A std::map does not move its entries, so a returned reference
// survives the adding of other pages.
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
    // Whitespace is dropped here and in the fallback below; spaces come back later from the gaps
    // between boxes.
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

    // Runs: what one call drew, a line of text. Qt writes a line's glyphs one after the other,
    // left to right, so a run continues while the next glyph lies further right at the run's
    // height.
    struct Run
    {
        std::vector<Glyph> glyphs;
        QRectF extent;
        qreal baseline = 0;
    };
    std::vector<Run> runs;
    for (const Glyph &glyph : glyphs) {
        if (!runs.empty()) {
            Run &run = runs.back();
            const Glyph &last = run.glyphs.back();
            // Positive when the two share some height: a run from 100 to 110 and a glyph from 104
            // to 114 overlap by 6, while a glyph from 120 to 130 gives -10 and starts a new run.
            const qreal overlap = std::min(run.extent.bottom(), glyph.box.bottom()) - std::max(run.extent.top(), glyph.box.top());
            if (glyph.box.left() >= last.box.left() - 0.5 && overlap > 0) {
                run.glyphs.push_back(glyph);
                run.extent |= glyph.box;
                continue;
            }
        }
        runs.push_back(Run{{glyph}, glyph.box});
    }
    // A run's baseline: where most of its glyphs end (descenders are the few).
    for (Run &run : runs) {
        std::vector<qreal> bottoms;
        for (const Glyph &glyph : run.glyphs)
            bottoms.push_back(glyph.box.bottom());
        // The median, without a full sort: bottoms of 100, 103, 100 and 100 give 100, so one
        // descender does not shift it.
        std::nth_element(bottoms.begin(), bottoms.begin() + qsizetype(bottoms.size() / 2), bottoms.end());
        run.baseline = bottoms[bottoms.size() / 2];
    }

    // Lines: runs on one baseline, left to right; lines top to bottom.
    std::stable_sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.baseline < b.baseline; });
    // Points into runs, which must not grow or be reordered from here on.
    std::vector<std::vector<const Run *>> lines;
    qreal lineBaseline = 0;
    qreal lineHeight = 0;
    for (const Run &run : runs) {
        const qreal height = run.extent.height();
        // The slack is a quarter of the smaller height: with heights 8 and 6, baselines up to 1.5
        // apart share a line. The distance is measured from the line's first run, so small steps
        // cannot add up.
        if (lines.empty() || run.baseline - lineBaseline > 0.25 * std::min(height, lineHeight)) {
            lines.emplace_back();
            lineBaseline = run.baseline;
            lineHeight = height;
        }
        lines.back().push_back(&run);
        lineHeight = std::min(lineHeight, height);
    }

    // text and boxes must grow in step, because find() uses a position in one as an index into the
    // other.
    PageText out;
    for (std::vector<const Run *> &line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const Run *a, const Run *b) { return a->extent.left() < b->extent.left(); });
        if (!out.text.isEmpty()) {
            out.text += QLatin1Char('\n');
            out.boxes.emplace_back();
        }
        for (size_t r = 0; r < line.size(); ++r) {
            if (r > 0) {
                out.text += QLatin1Char(' ');
                out.boxes.emplace_back();
            }
            // A gap wider than about a space of the run's type separates two words; the type's
            // size is read from its tallest glyph (an ascender is about 3/4 of it).
            const std::vector<Glyph> &run = line[r]->glyphs;
            qreal tallest = 0;
            for (const Glyph &glyph : run)
                tallest = std::max(tallest, glyph.box.height());
            // A tallest glyph of 7.6 points means type of size 10 and a threshold of 2.5.
            const qreal space = 0.25 * tallest / 0.76;
            for (size_t i = 0; i < run.size(); ++i) {
                if (i > 0 && run[i].box.left() - run[i - 1].box.right() > space) {
                    out.text += QLatin1Char(' ');
                    out.boxes.emplace_back();
                }
                out.text += run[i].c;
                out.boxes.push_back(run[i].box);
            }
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

// A page without text gives one empty line, not an empty list.
QStringList PdfReader::lines(int page) const { return text(page).split(QLatin1Char('\n')); }

std::optional<QRectF> PdfReader::find(int page, const QString &needle, int occurrence) const
{
    const PageText &content = pageText(page);
    qsizetype at = -1;
    // occurrence counts from 0. Each search starts one character after the last hit, so
    // overlapping hits count: in "aaa", "aa" is found at 0 and at 1.
    for (int i = 0; i <= occurrence; ++i) {
        at = content.text.indexOf(needle, at + 1);
        if (at < 0)
            return std::nullopt;
    }
    QRectF box;
    // Uniting with a null box changes nothing, so added spaces inside the needle do not stretch
    // the result.
    for (qsizetype i = at; i < at + needle.size(); ++i)
        box |= content.boxes[size_t(i)];
    return box;
}

std::optional<QRectF> PdfReader::findLast(int page, const QString &needle) const
{
    // count() includes overlapping hits, as find() does, so count - 1 is the index of the last
    // one.
    const int count = int(pageText(page).text.count(needle));
    return count > 0 ? find(page, needle, count - 1) : std::nullopt;
}

QImage PdfReader::render(int page, qreal scale) const
{
    const QSizeF points = m_document->pagePointSize(page);
    QImage image = m_document->render(page, (points * scale).toSize());
    // areaOf() reads scan lines as QRgb values, which needs this 32-bit layout without
    // premultiplied alpha.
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
    // The edges start inside out, so the first match sets all four, and right stays -1 when
    // nothing matches.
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
    // right and bottom are the last matching pixels, hence the + 1: a single pixel at x = 40 gives
    // a left edge of 10 and a width of 0.25.
    return QRectF(left / scale, top / scale, (right - left + 1) / scale, (bottom - top + 1) / scale);
}

bool drawsIn(const PdfReader &pdf, int page, const QRectF &area, QColor colour, int tolerance)
{
    constexpr qreal scale = 4;
    const QImage image = pdf.render(page, scale);
    // Grown to whole pixels, then cut to the page: an area from 10.1 to 15.1 points across covers
    // pixels 40 to 60. An area wholly off the page leaves no pixels, and the answer is false.
    const QRect pixels = QRectF(area.topLeft() * scale, area.size() * scale).toAlignedRect().intersected(image.rect());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (qAbs(p.red() - colour.red()) <= tolerance && qAbs(p.green() - colour.green()) <= tolerance
                && qAbs(p.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

QString pngBase64(QColor colour, QSize size)
{
    // RGB32 has no alpha channel, so the picture is opaque whatever alpha the colour has.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

} // namespace tolvar
